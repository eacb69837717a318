#include "framework/db/Connection.h"
#include "framework/db/SqlScan.h"
#include "framework/util/TemolabsVAR.h"

#include <errmsg.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace lumora {
namespace {

std::once_flag g_libraryInit;

void EnsureLibrary() {
  std::call_once(g_libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
}

constexpr unsigned kErLockWaitTimeout = 1205;
constexpr unsigned kErLockDeadlock = 1213;

// What work cut off for the server stopping fails with. A statement that was
// never sent carries the code of an interrupted query, not of a lost session:
// it cannot have taken effect, and nothing may run it again as a lost read.
constexpr const char* kStoppingText = "the server is stopping";
constexpr const char* kGivenUpText = "the request was given up";
constexpr unsigned kErQueryInterrupted = 1317;
constexpr unsigned kErNoSuchThread = 1094;

using Clock = std::chrono::steady_clock;

// What a server says of itself, read on a fresh session; a server that
// answers none of these is of unknown identity, and work cut off there is cut
// off at this end only.
ServerIdentity ReadServerIdentity(MYSQL* m) {
  static constexpr std::string_view kAsked[] = {
      // MariaDB: an id made of the server's network address and port.
      "SELECT @@server_uid, UNIX_TIMESTAMP() - VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME = 'UPTIME'",
      // MySQL.
      "SELECT @@server_uuid, UNIX_TIMESTAMP() - VARIABLE_VALUE FROM performance_schema.global_status "
      "WHERE VARIABLE_NAME = 'Uptime'",
  };
  for (std::string_view sql : kAsked) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) continue;
    MYSQL_RES* res = mysql_store_result(m);
    if (!res) continue;
    ServerIdentity id;
    if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0] && row[1] && *row[0]) {
      id.uid = row[0];
      id.startedAt = std::strtoll(row[1], nullptr, 10);
    }
    mysql_free_result(res);
    if (id.known()) return id;
  }
  return {};
}

// Every user variable any statement of the catalogue (queries and the
// functions and views of the schema) names: cleared together with those a
// request named itself, since a function may set one its caller never names.
const std::vector<std::string>& CatalogueUserVariables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    auto add = [&](std::string_view sql) {
      for (auto& n : UserVariablesOf(sql))
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    };
    const Catalogue& c = Catalogue::Get();
    for (const auto& q : c.queries()) add(q.sql);
    for (const auto& d : c.ddl()) add(d.text);
    return out;
  }();
  return names;
}

// Connects step by step, through the connector's non-blocking calls, so that
// a connect can be given up at once: when `givenUp` says so (looked at every
// tenth of a second) or at `by`. The connector's connect timeout still bounds
// every step (the login exchange included). False when it failed or was given
// up; `*gaveUp` tells which.
bool ConnectStepwise(MYSQL* m, const ConnectSettings& s, const char* database, Clock::time_point by,
                     const std::function<bool()>& givenUp, bool* gaveUp) {
  *gaveUp = false;
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
  MYSQL* connected = nullptr;
  int waits = mysql_real_connect_start(&connected, m, s.host.c_str(), s.user.c_str(), s.password.c_str(), database,
                                       s.port, nullptr, 0);
  while (waits != 0) {
    // This step's own timeout, when the connector set one.
    const auto stepEnds = (waits & MYSQL_WAIT_TIMEOUT) != 0
                              ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m))
                              : Clock::time_point::max();
    pollfd p{static_cast<int>(mysql_get_socket(m)), 0, 0};
    if (waits & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (waits & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (waits & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    int happened = 0;
    for (;;) {
      const auto now = Clock::now();
      if ((givenUp && givenUp()) || now >= by) {
        *gaveUp = true;
        return false;
      }
      if (now >= stepEnds) {
        happened = MYSQL_WAIT_TIMEOUT;
        break;
      }
      const auto slice = std::min({stepEnds, by, now + std::chrono::milliseconds(100)}) - now;
      const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      const int n = ::poll(&p, 1, std::max(ms, 1));
      if (n < 0 && errno != EINTR) {
        happened = MYSQL_WAIT_EXCEPT;
        break;
      }
      if (n > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
        happened &= waits | MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
        if (happened) break;
      }
    }
    waits = mysql_real_connect_cont(&connected, m, happened);
  }
  return connected != nullptr;
}

}  // namespace

bool IsConnectionLost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case 2055:  // lost connection to server at '...'
    case 1927:  // connection was killed (server shutting down)
    case 1053:  // server shutdown in progress
    case 4031:  // disconnected by the server because of inactivity
      return true;
    default:
      return false;
  }
}

bool IsRolledBackByServer(unsigned code) {
  return code == kErLockDeadlock || code == kErLockWaitTimeout;
}

bool IsReadOnlyStatement(std::string_view statement) {
  std::string_view word;
  ScanCode(statement, [&](std::size_t i) -> std::size_t {
    if (!word.empty() || std::isspace(static_cast<unsigned char>(statement[i]))) return i + 1;
    std::size_t j = i;
    while (j < statement.size() && IsSqlNameChar(statement[j])) ++j;
    word = statement.substr(i, std::max<std::size_t>(j - i, 1));
    return statement.size();  // only the first word counts
  });
  // SET changes only the session (a user variable, an isolation level for
  // the next transaction), which a fresh session needs set again anyway.
  for (std::string_view w : {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "SET", "START", "BEGIN"})
    if (IEquals(word, w)) return true;
  return false;
}

std::vector<std::string> UserVariablesOf(std::string_view sql) {
  std::vector<std::string> names;
  ScanCode(sql, [&](std::size_t i) -> std::size_t {
    if (sql[i] != '@') return i + 1;
    if (i + 1 < sql.size() && sql[i + 1] == '@') {  // a system variable: skip its name
      std::size_t j = i + 2;
      while (j < sql.size() && (IsSqlNameChar(sql[j]) || sql[j] == '.')) ++j;
      return j;
    }
    std::string name;
    std::size_t j = i + 1;
    if (j < sql.size() && (sql[j] == '`' || sql[j] == '\'' || sql[j] == '"')) {  // @`a name`
      const char q = sql[j];
      for (++j; j < sql.size() && sql[j] != q; ++j) name += sql[j];
      if (j < sql.size()) ++j;
    } else {
      while (j < sql.size() && (IsSqlNameChar(sql[j]) || sql[j] == '$' || sql[j] == '.')) name += sql[j++];
    }
    // Names compare without regard to case; one holding a backquote cannot
    // be written back quoted and is left alone.
    name = Lower(name);
    if (!name.empty() && name.find('`') == std::string::npos &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
    return j;
  });
  return names;
}

void RetryPause(int attempt) {
  thread_local std::minstd_rand jitter(static_cast<unsigned>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  const int ceiling = 1 << std::clamp(attempt, 1, 6);  // up to 64 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(jitter() % ceiling)));
}

std::string ExpandMacros(std::string_view sql, const Macros& macros) {
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t copied = 0;
  ScanCode(sql, [&](std::size_t i) {
    const std::string_view name = MacroAt(sql, i);
    if (name.empty()) return i + 1;
    const auto it = std::find_if(macros.begin(), macros.end(),
                                 [&](const Macro& m) { return IEquals(m.name, name); });
    if (it == macros.end()) return i + 1 + name.size();  // an unknown name stays as written
    out.append(sql.substr(copied, i - copied));
    out += it->text;
    copied = i + 1 + name.size();
    return copied;
  });
  out.append(sql.substr(copied));
  return out;
}

std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool hasCode = false;  // a piece of only blanks and comments is no statement
  auto push = [&](std::size_t end) {
    if (hasCode) parts.emplace_back(sql.substr(start, end - start));
    hasCode = false;
  };
  ScanCode(sql, [&](std::size_t i) {
    if (sql[i] == ';') {
      push(i);
      start = i + 1;
    } else if (!std::isspace(static_cast<unsigned char>(sql[i]))) {
      hasCode = true;
    }
    return i + 1;
  });
  if (start < sql.size()) push(sql.size());
  return parts;
}

// ---------------------------------------------------------------- RowCursor

RowCursor::RowCursor(Session& session, MYSQL_RES* res)
    : session_(&session), res_(res), unwinding_(std::uncaught_exceptions()) {
  if (res_) {
    columns_ = mysql_num_fields(res_);
    fields_ = mysql_fetch_fields(res_);
  }
  session_->streaming_ = true;
}

RowCursor::RowCursor(RowCursor&& o) noexcept
    : session_(o.session_), res_(o.res_), unwinding_(o.unwinding_), ended_(o.ended_), columns_(o.columns_),
      fields_(o.fields_), row_(o.row_), lengths_(o.lengths_) {
  o.res_ = nullptr;
  o.session_ = nullptr;
}

RowCursor::~RowCursor() {
  if (!session_) return;  // moved from
  if (res_ && !ended_ && std::uncaught_exceptions() > unwinding_) {
    // Left in the middle of its rows by an exception: nobody will read the
    // rest. Its statement is ended in the database first; then only the rows
    // already on their way are read and dropped, up to the end the kill
    // brings, and the session is as good as before.
    if (session_->pool_ && session_->mysql_) {
      try {
        session_->pool_->EndStatement(*session_);
      } catch (...) {
        session_->shutDownSocket();  // no kill to be had: cut off at this end
      }
      mysql_free_result(res_);
      session_->streaming_ = false;
      if (session_->mysql_ && IsConnectionLost(mysql_errno(session_->mysql_))) session_->abandon();
      return;
    }
    // A session of no pool: with the socket shut down the connector's skip
    // of the remaining rows fails at once instead of reading them all.
    session_->shutDownSocket();
    mysql_free_result(res_);
    session_->streaming_ = false;
    session_->abandon();
    return;
  }
  if (res_) mysql_free_result(res_);  // reads and drops what is left of the stream
  session_->streaming_ = false;
}

bool RowCursor::next() {
  if (!res_) return false;
  row_ = mysql_fetch_row(res_);
  if (!row_) {
    ended_ = true;  // by its last row or by an error: nothing is left to read
    if (session_->mysql_ && mysql_errno(session_->mysql_) != 0) session_->fail();
    return false;
  }
  lengths_ = mysql_fetch_lengths(res_);
  return true;
}

int RowCursor::columnIndex(std::string_view name) const {
  for (unsigned i = 0; i < columns_; ++i) {
    if (IEquals(std::string_view(fields_[i].name, fields_[i].name_length), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string_view RowCursor::columnName(unsigned i) const {
  return std::string_view(fields_[i].name, fields_[i].name_length);
}

// ------------------------------------------------------------------ Session

bool ServerIdentity::Same(const ServerIdentity& o) const {
  return known() && uid == o.uid && std::llabs(startedAt - o.startedAt) <= 2;
}

bool ServerIdentity::Restarted(const ServerIdentity& o) const {
  return known() && uid == o.uid && std::llabs(startedAt - o.startedAt) > 2;
}

Session::Session(SettingsProvider provider, ConnectionPool* pool) : provider_(std::move(provider)), pool_(pool) {
  EnsureLibrary();
}

Session::~Session() { disconnect(); }

void Session::disconnect() {
  int socket;
  {
    std::lock_guard lock(cutMu_);
    socket = std::exchange(cutSocket_, -1);
    threadId_ = 0;
  }
  if (socket >= 0) ::close(socket);
  if (mysql_) {
    mysql_close(mysql_);
    mysql_ = nullptr;
  }
  inTransaction_ = false;
}

// Statement texts are the program's own: an '@' in one (outside a bound value,
// which is not in the text yet) names a user variable.
void Session::noteUserState(std::string_view statement) {
  if (statement.find('@') == std::string_view::npos) return;
  for (auto& n : UserVariablesOf(statement))
    if (std::find(userVariables_.begin(), userVariables_.end(), n) == userVariables_.end())
      userVariables_.push_back(std::move(n));
}

// Only the variables are cleared, by name: resetting the whole session would
// also drop what the deployment set on it when it connected (a cluster
// node's causal reads among them), while the server still reports them on.
void Session::ResetUserState() {
  if (userVariables_.empty()) return;
  std::vector<std::string> names = std::move(userVariables_);
  userVariables_.clear();
  if (!mysql_) return;
  if (streaming_) return disconnect();
  for (const auto& n : CatalogueUserVariables())
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  std::string sql = "SET ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "@`" + names[i] + "` = NULL";
  }
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) disconnect();
}

void Session::shutDownSocket() {
  std::lock_guard lock(cutMu_);
  if (cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
}

void Session::abandon() {
  {
    std::lock_guard lock(cutMu_);
    if (mysql_ && threadId_ != 0 && server_.known()) orphan_ = Orphan{threadId_, server_};
  }
  disconnect();
}

bool Session::settle() {
  if (!mysql_) return true;
  for (int tries = 0; tries < 2; ++tries) {
    if (mysql_real_query(mysql_, "DO 0", 4) == 0) return true;
    if (mysql_errno(mysql_) != kErQueryInterrupted) return false;
  }
  return false;
}

void Session::failCut() const {
  throw DbError(kErQueryInterrupted, cancelled_ ? kStoppingText : kGivenUpText);
}

void Session::connect() {
  disconnect();
  if (cut()) failCut();
  // The thread this session lost may still be running in the database: it
  // ends there before this place connects again, so the pool never has more
  // sessions there than it has places.
  if (orphan_) {
    if (pool_) pool_->EndOrphan(*orphan_);
    orphan_.reset();
  }
  current_ = provider_();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError(CR_OUT_OF_MEMORY, "out of memory for a database session");
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // the profile names a host and a port
  const unsigned timeout = current_.connectTimeoutSeconds;
  const unsigned ioTimeout = 600;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const my_bool noInfile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  const char* db = current_.database.empty() ? nullptr : current_.database.c_str();
  // A host that stopped answering would hold the connect (and Stop, which
  // waits for it) to the connect timeout: a cut gives it up at once.
  bool gaveUp = false;
  if (!ConnectStepwise(m, current_, db, Clock::time_point::max(), [this] { return cut(); }, &gaveUp)) {
    if (gaveUp) {
      mysql_close(m);
      failCut();
    }
    DbError err(mysql_errno(m), mysql_error(m), false, /*atConnect=*/true);
    mysql_close(m);
    throw err;
  }
  const int socket = ::fcntl(static_cast<int>(mysql_get_socket(m)), F_DUPFD_CLOEXEC, 0);
  if (socket < 0) {
    const int err = errno;
    mysql_close(m);
    throw DbError(CR_SOCKET_CREATE_ERROR, std::string("no descriptor left for a database session: ") +
                                              std::strerror(err), false, /*atConnect=*/true);
  }
  ServerIdentity server = ReadServerIdentity(m);
  {
    std::lock_guard lock(cutMu_);
    if (!cut()) {
      cutSocket_ = socket;
      mysql_ = m;
      threadId_ = mysql_thread_id(m);
      server_ = std::move(server);
      return;
    }
  }
  // Cut off while it was connecting: the pool must not get a session that
  // connected after the cut and would serve a request as if nothing happened.
  ::close(socket);
  mysql_close(m);
  throw DbError(kErQueryInterrupted, kStoppingText);
}

std::string ClientText(const DbError& e) {
  if (e.atConnect()) return "Cannot connect to the database (error " + std::to_string(e.code()) + ")";
  // The server names an account as 'user'@'host' (a command or a database
  // denied to it); the account goes, the rest of the message stays.
  std::string text = e.what();
  for (std::size_t at = text.find("'@'"); at != std::string::npos; at = text.find("'@'", at)) {
    const std::size_t open = text.rfind('\'', at - 1);
    const std::size_t close = text.find('\'', at + 3);
    if (open == std::string::npos || close == std::string::npos) break;
    std::size_t from = open, to = close + 1;
    if (from > 0 && text[from - 1] == ' ') --from;  // "to user 'u'@'h' for" keeps one blank
    text.erase(from, to - from);
    at = from;
  }
  return text;
}

void Session::fail(bool outcomeUnknown) {
  const unsigned code = mysql_ ? mysql_errno(mysql_) : CR_SERVER_GONE_ERROR;
  std::string message = mysql_ ? mysql_error(mysql_) : "not connected";
  const bool lost = IsConnectionLost(code);
  if (lost) abandon();
  // Ended because the pool cut the work off: say why, not what the
  // connector saw.
  if (cut() && (lost || code == kErQueryInterrupted)) message = cancelled_ ? kStoppingText : kGivenUpText;
  throw DbError(code, message, lost && outcomeUnknown);
}

bool Session::droppedWhileIdle() const {
  if (!mysql_ || streaming_) return false;
  pollfd p{static_cast<int>(mysql_get_socket(mysql_)), POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

std::string Session::bind(std::string_view sql, const Params& params) {
  if (!mysql_) connect();
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t copied = 0;
  ScanCode(sql, [&](std::size_t i) -> std::size_t {
    const std::string_view name = ParameterAt(sql, i);
    if (name.empty()) return i + 1;
    const std::size_t j = i + 1 + name.size();
    const auto it = std::find_if(params.begin(), params.end(),
                                 [&](const Param& p) { return IEquals(p.name, name); });
    if (it == params.end())
      throw DbError(0, "Parameter '" + std::string(name) + "' not found");
    out.append(sql.substr(copied, i - copied));
    if (!it->value) {
      out += "NULL";
    } else {
      const std::string& v = *it->value;
      std::string buf(v.size() * 2 + 1, '\0');
      const unsigned long n = mysql_real_escape_string(mysql_, buf.data(), v.data(), v.size());
      out += '\'';
      out.append(buf.data(), n);
      out += '\'';
    }
    copied = j;
    return j;
  });
  out.append(sql.substr(copied));
  return out;
}

void Session::runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry) {
  if (streaming_) throw DbError(CR_COMMANDS_OUT_OF_SYNC, "a result is still being read");
  // A session the server closed while it sat in the pool (killed, timed out,
  // the server restarted) is replaced before anything is sent on it: nothing
  // can have run there. Not inside a transaction, which went with it, and not
  // for a later statement of a text, which may need what the earlier ones
  // left on the session (@pv_flag, @pv_per_tgl).
  if (mayRetry && !inTransaction_ && droppedWhileIdle()) disconnect();
  const bool readOnly = IsReadOnlyStatement(statement);
  int rolledBack = 0;
  for (int attempt = 0;; ++attempt) {
    // A session cut off sends nothing more, a try again included: whatever
    // it was doing has been abandoned.
    if (cut()) failCut();
    if (!mysql_) connect();
    if (mysql_real_query(mysql_, statement.data(), statement.size()) == 0) {
      if (wantRows) {
        *res = mysql_use_result(mysql_);
        if (!*res && mysql_field_count(mysql_) != 0) fail();
        return;
      }
      if (mysql_field_count(mysql_) == 0) return;
      // Rows nobody asked for are read and dropped; a session lost while they
      // come (a SELECT whose only row is still computing) is a failure like
      // any other, not a success.
      if (MYSQL_RES* r = mysql_store_result(mysql_)) {
        mysql_free_result(r);
        return;
      }
    }
    const unsigned code = mysql_errno(mysql_);
    // Outside a transaction a statement the server rolled back left nothing
    // behind and runs again; inside one the whole transaction must (see
    // RunTransaction), so the failure goes up.
    if (IsRolledBackByServer(code) && !inTransaction_) {
      const int limit = code == 1205 ? kRetryLimits.lockWaitTries : kRetryLimits.deadlockTries;
      if (++rolledBack < limit) {
        RetryPause(rolledBack);
        continue;
      }
    }
    // A lost session is reopened (settings read afresh) and a read run once
    // more. A write may have taken effect before the loss, so it is never run
    // again: it fails as of unknown outcome. Inside a transaction the loss
    // rolled everything back, which only a run of the whole can repair.
    if (IsConnectionLost(code) && attempt == 0 && mayRetry && !inTransaction_ && readOnly) {
      abandon();  // ended in the database before it runs again (see connect)
      continue;
    }
    fail(!inTransaction_ && !readOnly);
  }
}

std::uint64_t Session::execute(std::string_view sql, const Params& params) {
  std::uint64_t affected = 0;
  bool first = true;
  for (const auto& piece : SplitStatements(sql)) {
    noteUserState(piece);
    std::string stmt = bind(piece, params);
    runOne(stmt, false, nullptr, first);
    first = false;
    affected = mysql_affected_rows(mysql_);
  }
  return affected;
}

RowCursor Session::open(std::string_view sql, const Params& params) {
  auto pieces = SplitStatements(sql);
  if (pieces.empty()) throw DbError(0, "empty query text");
  for (const auto& piece : pieces) noteUserState(piece);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    runOne(bind(pieces[i], params), false, nullptr, i == 0);
  MYSQL_RES* res = nullptr;
  runOne(bind(pieces.back(), params), true, &res, pieces.size() == 1);
  return RowCursor(*this, res);
}

std::optional<std::string> Session::selectValue(std::string_view sql, const Params& params) {
  RowCursor c = open(sql, params);
  if (!c.next() || c.columnCount() == 0) return std::nullopt;
  return c.text(0);
}

void Session::begin() {
  execute("START TRANSACTION");
  inTransaction_ = true;
}

void Session::commit() {
  // Still marked as in a transaction: a COMMIT that meets a lost session must
  // fail, not be run again on a fresh session that never saw the writes; and
  // whether it took effect is unknown.
  try {
    execute("COMMIT");
  } catch (const DbError& e) {
    inTransaction_ = false;
    if (IsConnectionLost(e.code())) throw DbError(e.code(), e.what(), true);
    throw;
  } catch (...) {
    inTransaction_ = false;
    throw;
  }
  inTransaction_ = false;
}

void Session::rollback() {
  const bool open = mysql_ != nullptr;
  if (open) {
    try {
      execute("ROLLBACK");
    } catch (...) {
      inTransaction_ = false;
      disconnect();  // a session whose state is unknown is not handed out again
      throw;
    }
  }
  inTransaction_ = false;
}

// --------------------------------------------------------- RunTransaction

void RunTransaction(Session& session, const std::function<void()>& work, std::string_view isolation,
                    const std::function<bool(const std::exception&)>& again) {
  int deadlocks = 0, lockWaits = 0, losses = 0, others = 0;
  for (;;) {
    try {
      if (!isolation.empty()) session.execute("SET TRANSACTION ISOLATION LEVEL " + std::string(isolation));
      session.begin();
      work();
      session.commit();
      return;
    } catch (const std::exception& e) {
      if (session.inTransaction()) {
        try {
          session.rollback();
        } catch (...) {
          session.disconnect();  // gone or unknown: the transaction goes with it
        }
      }
      if (session.cut()) throw;  // its work was cut off: nothing runs again
      const auto* db = dynamic_cast<const DbError*>(&e);
      bool runAgain = false;
      if (db && db->outcomeUnknown()) {
        runAgain = false;
      } else if (db && db->code() == 1213) {
        runAgain = ++deadlocks < kRetryLimits.deadlockTries;
      } else if (db && db->code() == 1205) {
        runAgain = ++lockWaits < kRetryLimits.lockWaitTries;
      } else if (db && IsConnectionLost(db->code())) {
        runAgain = ++losses < kRetryLimits.lostSessionTries;
      } else if (again && again(e)) {
        runAgain = ++others < kRetryLimits.deadlockTries;
      }
      if (!runAgain) throw;
      RetryPause(deadlocks + lockWaits + losses + others);
    }
  }
}

// ----------------------------------------------------------- ConnectionPool

// The pool's control session: it ends statements and lost sessions of the
// pool's own in the database, by their thread ids, on the server that runs
// them. The pool's thread alone uses it. Its timeouts are short: a kill is
// one round trip, and a control session that cannot be had soon is of no use
// to a request that was cut off now.
class ConnectionPool::Control {
 public:
  explicit Control(const Session::SettingsProvider& provider) : provider_(provider) {}
  ~Control() { Close(); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  enum class Reach { kReached, kRestarted, kUnreachable };
  // On `server` by the deadline (connecting again while a load balancer
  // sends it elsewhere), or that server has restarted since (every session
  // it had is gone), or neither could be told.
  Reach ReachServer(const ServerIdentity& server, Clock::time_point by) {
    for (;;) {
      if (m_ && server_.Same(server)) return Reach::kReached;
      if (m_ && server_.Restarted(server)) return Reach::kRestarted;
      Close();  // another node, or none: the next connect may reach it
      if (Clock::now() >= by) return Reach::kUnreachable;
      if (!Connect(by)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // KILL QUERY (the statement) or KILL CONNECTION (the whole session) of a
  // thread on the server reached; true when sent, or the thread is gone.
  bool Kill(unsigned long threadId, bool wholeSession) {
    const std::string sql = (wholeSession ? "KILL CONNECTION " : "KILL QUERY ") + std::to_string(threadId);
    if (mysql_real_query(m_, sql.data(), sql.size()) == 0) return true;
    if (mysql_errno(m_) == kErNoSuchThread) return true;
    Close();
    return false;
  }
  // Whether the thread is still on the server reached; nullopt when that
  // could not be told.
  std::optional<bool> Alive(unsigned long threadId) {
    const std::string sql =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(threadId);
    std::optional<bool> alive;
    if (mysql_real_query(m_, sql.data(), sql.size()) == 0) {
      if (MYSQL_RES* res = mysql_store_result(m_)) {
        if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) alive = std::string_view(row[0]) != "0";
        mysql_free_result(res);
      }
    }
    if (!alive) Close();
    return alive;
  }

 private:
  bool Connect(Clock::time_point by) {
    ConnectSettings settings;
    try {
      settings = provider_();
    } catch (...) {
      return false;
    }
    MYSQL* m = mysql_init(nullptr);
    if (!m) return false;
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned timeout = 1;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    const my_bool noInfile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    bool gaveUp = false;
    if (!ConnectStepwise(m, settings, nullptr, by, nullptr, &gaveUp)) {
      mysql_close(m);
      return false;
    }
    m_ = m;
    server_ = ReadServerIdentity(m);
    return true;
  }
  void Close() {
    if (m_) mysql_close(m_);
    m_ = nullptr;
    server_ = {};
  }

  const Session::SettingsProvider& provider_;
  MYSQL* m_ = nullptr;
  ServerIdentity server_;
};

ConnectionPool::ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions)
    : provider_(std::move(provider)), max_(maxSessions), control_(std::make_unique<Control>(provider_)) {
  EnsureLibrary();
  thread_ = std::thread([this] { Watch(); });
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (pool_ && session_) pool_->release(std::move(session_), gen_);
    pool_ = o.pool_;
    session_ = std::move(o.session_);
    gen_ = o.gen_;
    o.pool_ = nullptr;
  }
  return *this;
}

ConnectionPool::Lease::~Lease() {
  if (pool_ && session_) pool_->release(std::move(session_), gen_);
}

ConnectionPool::Lease ConnectionPool::acquire(std::function<bool()> abandoned) {
  std::unique_ptr<Session> s;
  std::uint64_t gen;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return cancelling_ || !idle_.empty() || out_ < max_; }))
      throw DbError(CR_CONNECTION_ERROR, "no free database session");
    if (cancelling_) throw DbError(kErQueryInterrupted, kStoppingText);
    if (!idle_.empty()) {
      s = std::move(idle_.back());
      idle_.pop_back();
    } else {
      s = std::make_unique<Session>(provider_, this);
    }
    leased_.reserve(leased_.size() + 1);  // nothing below may throw once it is counted
    ++out_;
    gen = generation_;
    leased_.push_back(s.get());  // from here CancelWork reaches it, also while it connects
    if (abandoned) {
      s->abandoned_ = std::move(abandoned);
      ++watched_;
      // Requests come one after another: the pool's thread goes on looking
      // for a while after the last, and is woken only once it has stopped.
      if (resting_) wake_.notify_one();
    }
  }
  Lease lease(this, std::move(s), gen);
  if (!lease->connected()) lease->connect();
  return lease;
}

void ConnectionPool::release(std::unique_ptr<Session> s, std::uint64_t gen) {
  bool wasCut;
  {
    // A kill on its way lands before the session goes on: handed to the next
    // request first, it would end that request's statement.
    std::unique_lock lock(mu_);
    if (s->abandoned_) {
      s->abandoned_ = nullptr;
      --watched_;
    }
    settled_.wait(lock, [&] { return !s->killPending_; });
    wasCut = s->cut_.exchange(false);
  }
  if (s->cancelled()) {
    s->disconnect();  // the server rolls back what it left open
  } else {
    if (wasCut && !s->settle()) s->abandon();
    if (s->inTransaction()) {
      try {
        s->rollback();
      } catch (...) {
        s->disconnect();
      }
    }
    s->ResetUserState();
  }
  std::optional<Session::Orphan> orphan = std::exchange(s->orphan_, std::nullopt);
  std::lock_guard lock(mu_);
  leased_.erase(std::find(leased_.begin(), leased_.end(), s.get()));
  if (orphan) {
    // Its place stays taken until its thread has ended in the database.
    try {
      orphans_.push_back(OrphanEnd{std::move(*orphan), true, Clock::now() + kOrphanWithin, nullptr});
      wake_.notify_one();
    } catch (...) {
      --out_;
    }
  } else {
    --out_;
  }
  // A session cut off while it rolled back is not handed out again: this
  // check and the cut both hold mu_, so it sees every cut made while the
  // session was leased. What is not kept is closed after the lock is given
  // back, when `s` goes.
  if (gen == generation_ && s->connected() && !s->cancelled()) idle_.push_back(std::move(s));
  cv_.notify_one();
}

void ConnectionPool::CutLocked(Session& s) {
  s.cut_ = true;
  if (s.killPending_) return;
  s.killPending_ = true;
  kills_.push_back(Kill{&s, Clock::now() + kKillWithin});
  wake_.notify_one();
}

void ConnectionPool::EndStatement(Session& s) {
  std::unique_lock lock(mu_);
  // Cut off already: the kill sent then ended the statement it found, and
  // no statement has begun since.
  if (!s.cut_ && !s.killPending_) {
    s.killPending_ = true;
    kills_.push_back(Kill{&s, Clock::now() + kKillWithin});
    wake_.notify_one();
  }
  settled_.wait(lock, [&] { return !s.killPending_; });
}

void ConnectionPool::EndOrphan(const Session::Orphan& orphan) {
  auto ended = std::make_shared<bool>(false);
  std::unique_lock lock(mu_);
  orphans_.push_back(OrphanEnd{orphan, false, Clock::now() + kOrphanWithin, ended});
  wake_.notify_one();
  settled_.wait(lock, [&] { return *ended; });
}

void ConnectionPool::SendKill(const Kill& kill) {
  Session& s = *kill.session;
  unsigned long threadId;
  ServerIdentity server;
  {
    std::lock_guard lock(s.cutMu_);
    threadId = s.threadId_;  // 0 once it is closed
    server = s.server_;
  }
  if (threadId == 0) return;  // not connected: nothing runs there
  if (server.known()) {
    switch (control_->ReachServer(server, kill.by)) {
      case Control::Reach::kReached:
        if (control_->Kill(threadId, false)) return;
        // The control session was lost meanwhile: once more, by the deadline.
        if (control_->ReachServer(server, kill.by) == Control::Reach::kReached && control_->Kill(threadId, false))
          return;
        break;
      case Control::Reach::kRestarted:
        return;  // the session went with the server's last run
      case Control::Reach::kUnreachable:
        break;
    }
  }
  // No kill could be sent: the session is cut off at this end, and the pool
  // has its thread ended once it can (an orphan).
  s.shutDownSocket();
}

bool ConnectionPool::EndInDatabase(OrphanEnd& o) {
  const auto now = Clock::now();
  if (now >= o.by) return true;  // given up: its place comes back
  const auto step = std::min(o.by, now + std::chrono::milliseconds(1000));
  switch (control_->ReachServer(o.orphan.server, step)) {
    case Control::Reach::kRestarted:
      return true;
    case Control::Reach::kUnreachable:
      return false;
    case Control::Reach::kReached:
      break;
  }
  if (!o.killed) o.killed = control_->Kill(o.orphan.threadId, true);
  if (!o.killed) return false;
  // KILL comes back once the thread has been told; it ends a moment later,
  // after rolling back what it had begun.
  const std::optional<bool> alive = control_->Alive(o.orphan.threadId);
  return alive && !*alive;
}

void ConnectionPool::Watch() {
  std::unique_lock lock(mu_);
  auto nextLook = Clock::now();
  auto lastWatched = Clock::now();  // a lease was looked at then
  std::vector<OrphanEnd> ending;  // the pool's thread's own
  while (!closing_) {
    if (kills_.empty() && orphans_.empty() && ending.empty()) {
      if (watched_ == 0 && Clock::now() - lastWatched >= kRestAfter) {
        resting_ = true;
        wake_.wait(lock);
        resting_ = false;
        continue;
      }
      if (Clock::now() < nextLook) {
        wake_.wait_until(lock, nextLook);
        continue;
      }
    }
    if (Clock::now() >= nextLook) {
      nextLook = Clock::now() + kWatchEvery;
      if (watched_ > 0) lastWatched = nextLook;
      for (Session* s : leased_) {
        if (!s->abandoned_ || s->cut_) continue;
        bool gone = false;
        try {
          gone = s->abandoned_();
        } catch (...) {
        }
        if (gone) CutLocked(*s);
      }
    }
    if (kills_.empty() && orphans_.empty() && ending.empty()) continue;
    std::vector<Kill> kills;
    kills.swap(kills_);
    for (auto& o : orphans_) ending.push_back(std::move(o));
    orphans_.clear();
    lock.unlock();
    // Kills first: a request cut off waits for its kill, and so does Stop.
    for (const Kill& kill : kills) {
      try {
        SendKill(kill);
      } catch (...) {
        kill.session->shutDownSocket();
      }
    }
    std::vector<OrphanEnd> ended;
    for (auto it = ending.begin(); it != ending.end();) {
      bool done = true;
      try {
        done = EndInDatabase(*it);
      } catch (...) {
      }
      if (done) {
        ended.push_back(std::move(*it));
        it = ending.erase(it);
      } else {
        ++it;
      }
    }
    lock.lock();
    for (const Kill& kill : kills) kill.session->killPending_ = false;
    for (const auto& o : ended) {
      if (o.holdsPlace) {
        --out_;
        cv_.notify_one();
      }
      if (o.ended) *o.ended = true;
    }
    if (!kills.empty() || !ended.empty()) settled_.notify_all();
    // A thread still running there is looked at again in a moment.
    if (!ending.empty() && kills_.empty() && orphans_.empty())
      wake_.wait_for(lock, std::chrono::milliseconds(50));
  }
  // Closing: nobody waits for what was not done.
  for (auto& o : ending)
    if (o.ended) *o.ended = true;
  for (auto& o : orphans_)
    if (o.ended) *o.ended = true;
  for (const Kill& kill : kills_) kill.session->killPending_ = false;
  settled_.notify_all();
}

void ConnectionPool::CancelWork() {
  std::lock_guard lock(mu_);
  cancelling_ = true;
  for (Session* s : leased_) {
    {
      std::lock_guard cut(s->cutMu_);
      s->cancelled_ = true;
    }
    CutLocked(*s);
  }
  cv_.notify_all();  // callers waiting for a free session fail now
}

void ConnectionPool::ResumeWork() {
  std::lock_guard lock(mu_);
  cancelling_ = false;
}

void ConnectionPool::invalidate() {
  std::vector<std::unique_ptr<Session>> drop;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    drop.swap(idle_);
  }
}

bool ConnectionPool::anyConnected() const {
  std::lock_guard lock(mu_);
  return std::any_of(idle_.begin(), idle_.end(), [](const auto& s) { return s->connected(); }) ||
         out_ > 0;
}

std::size_t ConnectionPool::leased() const {
  std::lock_guard lock(mu_);
  return out_;
}

}  // namespace lumora
