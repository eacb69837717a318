#include "framework/db/Session.h"

#include <errmsg.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/db/Catalogue.h"
#include "framework/db/RowCursor.h"
#include "framework/db/SqlScan.h"
#include "framework/db/Transaction.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

namespace {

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

// What every statement of a transaction whose session was lost fails with,
// its commit included.
constexpr const char* kLostInTransactionText = "the session was lost in its transaction, which was rolled back";

}  // namespace

Session::Session(SettingsProvider provider, SessionHome* home, bool placeTaken)
    : provider_(std::move(provider)), home_(home), holdsPlace_(home && placeTaken) {
  EnsureConnectorLibrary();
}

Session::~Session() { disconnect(); }

void Session::disconnect() {
  int socket;
  SessionIdentity who;
  bool shutDown;
  {
    std::lock_guard lock(cutMu_);
    socket = std::exchange(cutSocket_, -1);
    who = std::exchange(identity_, {});
    shutDown = state_.shutDown();
    state_.End();
  }
  cutCv_.notify_all();
  const bool open = mysql_ != nullptr;
  if (mysql_) {
    mysql_close(mysql_);  // the database is told to end the session (COM_QUIT)
    mysql_ = nullptr;
  }
  transaction_.SessionClosed();
  streaming_ = false;
  // Its place is free once the database has ended it: the server closes the
  // connection when it has. One that does not (a statement still runs
  // there, the database stopped answering) holds its place as an orphan.
  bool ended = true;
  if (holdsPlace_ && home_ && open && socket >= 0 && !shutDown) ended = home_->HeardTheEnd(socket);
  if (socket >= 0) ::close(socket);
  if (std::exchange(holdsPlace_, false) && home_) {
    if (ended)
      home_->GivePlace();
    else
      home_->AddOrphan(who);
  }
}

bool Session::cut() const {
  std::lock_guard lock(cutMu_);
  return state_.cut();
}

bool Session::cancelled() const {
  std::lock_guard lock(cutMu_);
  return state_.cancelled();
}

void Session::failCut() const { throw DbError(kErQueryInterrupted, cancelled() ? kStoppingText : kGivenUpText); }

void Session::connect() { connect(Clock::now() + requestWaitLeft_.value_or(kConnectAgainWithin)); }

void Session::ServeRequest(Clock::time_point waitEnds) {
  requestWaitLeft_ = std::max<Clock::duration>(Clock::duration::zero(), waitEnds - Clock::now());
}

bool Session::PauseUnlessCut(std::chrono::milliseconds pause) {
  std::unique_lock lock(cutMu_);
  return !cutCv_.wait_for(lock, pause, [&] { return state_.cut(); });
}

void Session::connect(Clock::time_point waitEnds) {
  // Whatever it comes to, the request it serves has spent this connect's
  // time of its wait.
  struct Spent {
    Session& session;
    Clock::time_point waitEnds;
    ~Spent() {
      if (session.requestWaitLeft_)
        session.requestWaitLeft_ = std::max<Clock::duration>(Clock::duration::zero(), waitEnds - Clock::now());
    }
  } spent{*this, waitEnds};
  if (mysql_) disconnect();
  if (cut()) failCut();
  // The one way onto a fresh session, so the one place a transaction that
  // went with its session is kept off it: there a statement of it would run
  // on its own, in autocommit, and be stored though the rest was rolled back.
  if (transaction_.lost()) throw DbError(CR_SERVER_LOST, kLostInTransactionText);
  // Its request's wait for sessions is spent: no attempt would end in time.
  if (WaitSpent(Clock::now(), waitEnds))
    throw DbError(CR_SERVER_LOST, "the request's wait for a database session is spent", false, /*atConnect=*/true);
  // A place of the pool's first: the pool never has more sessions in the
  // database than it has places (a lease's first session has one already).
  if (home_ && !holdsPlace_) {
    home_->TakePlace(*this, waitEnds);
    holdsPlace_ = true;
  }
  try {
    // The number first: a change of settings that comes between the two
    // leaves the session with an older number than its settings, so it is
    // closed as stale, never kept as current on the settings of before.
    if (home_) settingsGeneration_ = home_->SettingsGeneration();
    current_ = provider_();
  } catch (...) {
    disconnect();
    throw;
  }
  ConnectOptions options;
  options.connectTimeoutSeconds = current_.connectTimeoutSeconds;
  options.bound.by = waitEnds;  // an attempt never runs past the wait, whatever its connect timeout
  ConnectAttempt c;
  bool madeAgainForItsWay = false;
  auto pause = kConnectAgainFirst;
  for (;;) {
    const auto began = Clock::now();
    bool wayGone = false;
    // A host that stopped answering would hold the connect (and Stop, which
    // waits for it) to the connect timeout: a cut gives it up at once, and so
    // does its way found gone, once.
    options.bound.givenUp = [&] {
      if (cut()) return true;
      if (!madeAgainForItsWay && home_ && home_->WayGone(began)) wayGone = true;
      return wayGone;
    };
    c = ConnectSession(current_, options);
    if (c.ok || cut()) break;
    if (wayGone) {
      madeAgainForItsWay = true;
    } else if (c.endedBeforeLogin && Clock::now() + pause < waitEnds && PauseUnlessCut(pause)) {
      // Taken in and ended before the database accepted the login (a proxy
      // whose server went down meanwhile): nothing ran, and the next
      // connect may well get through, as a connection pool tries again.
      pause = std::min<std::chrono::milliseconds>(pause * 2, kConnectAgainAtMost);
    } else {
      break;
    }
    mysql_close(c.handle);
  }
  if (!c.ok) {
    // Cut off while it connected or paused: it fails as any cut work does,
    // whatever the connector last said.
    const bool wasCut = cut();
    DbError err = wasCut ? DbError(kErQueryInterrupted, cancelled() ? kStoppingText : kGivenUpText)
                         : DbError(c.code, c.message, false, /*atConnect=*/true);
    mysql_close(c.handle);
    disconnect();
    throw err;
  }
  MYSQL* m = c.handle;
  const int socket = ::fcntl(static_cast<int>(mysql_get_socket(m)), F_DUPFD_CLOEXEC, 0);
  if (socket < 0) {
    const int err = errno;
    mysql_close(m);
    disconnect();
    throw DbError(CR_SOCKET_CREATE_ERROR, std::string("no descriptor left for a database session: ") +
                                              std::strerror(err), false, /*atConnect=*/true);
  }
  {
    std::lock_guard lock(cutMu_);
    if (!state_.cut()) {
      cutSocket_ = socket;
      mysql_ = m;
      identity_ = std::move(c.who);
      idleLimit_ = c.idleLimit;
      state_.Connected();
      lastUsed_ = Clock::now();
      return;
    }
  }
  // Cut off while it was connecting: the pool must not get a session that
  // connected after the cut and would serve a request as if nothing happened.
  ::close(socket);
  mysql_close(m);
  disconnect();
  failCut();
}

Session::Handed Session::HandOver() {
  Handed out;
  out.handle = std::exchange(mysql_, nullptr);
  {
    std::lock_guard lock(cutMu_);
    out.socket = std::exchange(cutSocket_, -1);
    out.who = std::exchange(identity_, {});
    out.idleLimit = idleLimit_;
  }
  out.lastUsed = lastUsed_;
  holdsPlace_ = false;
  return out;
}

bool Session::Adoptable() const {
  if (!mysql_ || streaming_ || transaction_.begun()) return false;
  std::lock_guard lock(cutMu_);
  return !state_.running() && !state_.killInFlight() && !state_.spent() && !state_.shutDown() && !state_.cut();
}

CheckOutcome Session::Check(Clock::time_point answerBy, const CallBound& patience,
                            const std::function<bool(Clock::time_point)>& answeredElsewhere) {
  if (!mysql_) return CheckOutcome::kFailed;
  const CheckOutcome outcome = CheckSession(mysql_, answerBy, patience, answeredElsewhere);
  if (outcome == CheckOutcome::kAnswers) lastUsed_ = Clock::now();
  return outcome;
}

bool Session::ComeBack() {
  servesBounded_ = false;
  requestWaitLeft_.reset();
  // A kill still on its way may land while the next request runs on the
  // session: its first statement waits for it (BeginStatement).
  bool goesOn;
  {
    std::lock_guard lock(cutMu_);
    goesOn = state_.Release();
  }
  if (!goesOn) disconnect();  // the server rolls back what it left open
  // The request is over, and so is its transaction, lost with its session or not.
  if (transaction_.begun()) {
    try {
      rollback();
    } catch (...) {
      return false;  // closed by the rollback that failed
    }
  }
  if (!goesOn || !mysql_) return false;
  ResetUserState();
  return mysql_ != nullptr;
}

StatementCut::Act Session::CutWork(Clock::time_point by, bool forStop) {
  StatementCut::Act act;
  {
    std::lock_guard lock(cutMu_);
    act = state_.Cut(by, identity_.known(), forStop);
    // Nothing can name it to the database: cut off at this end.
    if (act == StatementCut::Act::kShutDown && cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
  }
  cutCv_.notify_all();  // a connect pausing before it is made again gives up at once
  return act;
}

StatementCut::Act Session::AskEnd(Clock::time_point by, std::uint64_t* statement) {
  std::lock_guard lock(cutMu_);
  const StatementCut::Act act = state_.WantEnd(by, identity_.known());
  *statement = state_.statement();
  if (act == StatementCut::Act::kShutDown && cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
  return act;
}

void Session::WaitForEnd(std::uint64_t statement) {
  std::unique_lock lock(cutMu_);
  cutCv_.wait(lock, [&] { return state_.EndDone(statement); });
}

std::optional<KillOrder> Session::TakeKill(Clock::time_point now) {
  std::lock_guard lock(cutMu_);
  const auto statement = state_.TakeKill(now);
  if (!statement) return std::nullopt;
  return KillOrder{identity_, *statement, state_.Deadline()};
}

void Session::KillDone(std::uint64_t statement, StatementCut::KillOutcome outcome, Clock::time_point now) {
  {
    std::lock_guard lock(cutMu_);
    state_.KillDone(statement, outcome, now);
  }
  cutCv_.notify_all();
}

Session::Clock::time_point Session::NextKillAt() const {
  std::lock_guard lock(cutMu_);
  return state_.NextKillAt();
}

bool Session::KillsServed() const {
  std::lock_guard lock(cutMu_);
  return state_.Served();
}

std::optional<LookUp> Session::TakeLookUp(Clock::time_point now) {
  std::lock_guard lock(cutMu_);
  if (cutSocket_ < 0 || !identity_.known() || !state_.running()) return std::nullopt;
  // Its age first: a statement younger than the quiet it takes costs no
  // system call.
  const Clock::duration age = now - statementBegan_;
  if (age < StatementCut::kQuietFor) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(cutSocket_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // Nothing heard since the statement began, nor for as long on the socket
  // (rows of a long answer keep coming, a slow client reading them).
  const Clock::duration quiet = std::min<Clock::duration>(age, std::chrono::milliseconds(info.tcpi_last_data_recv));
  const auto statement = state_.TakeLookUp(now, quiet);
  if (!statement) return std::nullopt;
  return LookUp{identity_, *statement};
}

void Session::FoundGone(std::uint64_t statement) {
  {
    std::lock_guard lock(cutMu_);
    if (!state_.FoundGone(statement)) return;
    if (cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
  }
  cutCv_.notify_all();
}

bool Session::CutOffIfPast(Clock::time_point now, Clock::time_point* deadline) {
  {
    std::lock_guard lock(cutMu_);
    if (!state_.ShutDownIfPast(now)) {
      *deadline = state_.Deadline();
      return false;
    }
    if (cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
  }
  cutCv_.notify_all();
  return true;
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
  try {
    if (!BeginStatement(/*read=*/false, sql)) return disconnect();
  } catch (const DbError&) {
    return disconnect();
  }
  const bool failed = mysql_real_query(mysql_, sql.data(), sql.size()) != 0;
  EndOfStatement();
  if (failed) disconnect();
}

bool Session::BeginStatement(bool read, std::string_view text) {
  std::unique_lock lock(cutMu_);
  for (;;) {
    switch (state_.TryBegin()) {
      case StatementCut::Begin::kGo:
        statementBegan_ = Clock::now();
        statementReads_ = read;
        statementText_ = text;
        return true;
      case StatementCut::Begin::kWait:
        cutCv_.wait(lock);  // a kill on its way for the last statement would end this one
        continue;
      case StatementCut::Begin::kRefuse:
        lock.unlock();
        failCut();
      case StatementCut::Begin::kSpent:
        return false;
    }
  }
}

void Session::EndOfStatement() {
  {
    std::lock_guard lock(cutMu_);
    state_.End();
  }
  cutCv_.notify_all();
  lastUsed_ = Clock::now();
  // A read the request was judged bounded for should take moments: one that
  // ran long says the database may have lost an index it was judged by, or
  // that it waited for a lock; its pool asks the database which.
  if (servesBounded_ && statementReads_ && home_ && lastUsed_ - statementBegan_ > kBoundedReadAtMost)
    home_->BoundedReadRanLong(statementText_);
}

void Session::shutDownSocket() {
  std::lock_guard lock(cutMu_);
  if (cutSocket_ >= 0) ::shutdown(cutSocket_, SHUT_RDWR);
}

std::shared_ptr<const bool> Session::abandon() {
  std::shared_ptr<const bool> ended;
  SessionIdentity who;
  {
    std::lock_guard lock(cutMu_);
    who = identity_;
  }
  if (home_ && holdsPlace_ && mysql_) {
    ended = home_->AddOrphan(who);
    holdsPlace_ = false;  // the orphan holds it now
  }
  disconnect();
  return ended;
}

void Session::fail(bool outcomeUnknown) {
  const unsigned code = mysql_ ? mysql_errno(mysql_) : CR_SERVER_GONE_ERROR;
  std::string message = mysql_ ? mysql_error(mysql_) : "not connected";
  const bool lost = IsConnectionLost(code);
  if (lost) abandon();
  // Ended because the pool cut the work off: say why, not what the
  // connector saw.
  if (cut() && (lost || code == kErQueryInterrupted)) message = cancelled() ? kStoppingText : kGivenUpText;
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

void Session::runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry, bool* sent) {
  if (streaming_) throw DbError(CR_COMMANDS_OUT_OF_SYNC, "a result is still being read");
  // A session the server closed while it sat in the pool (killed, timed out,
  // the server restarted) is replaced before anything is sent on it: nothing
  // can have run there. Not inside a transaction, which went with it, and not
  // for a later statement of a text, which may need what the earlier ones
  // left on the session (@pv_flag, @pv_per_tgl).
  if (mayRetry && !transaction_.begun() && droppedWhileIdle()) disconnect();
  const bool readOnly = IsReadOnlyStatement(statement);
  int rolledBack = 0;
  for (int attempt = 0;; ++attempt) {
    // A session cut off sends nothing more, a try again included: whatever
    // it was doing has been abandoned.
    if (cut()) failCut();
    if (!mysql_) connect();
    if (!BeginStatement(readOnly || wantRows, statement)) {
      // A kill of unknown outcome may still land on this session, and end
      // whatever it runs then: it is closed (the database rolls back what
      // it holds open) and this statement runs on a fresh one, unless it
      // belongs to a transaction, which went with it, or needs what the
      // statements before it left on this session.
      const bool inTransaction = transaction_.begun();
      disconnect();
      if (inTransaction) throw DbError(CR_SERVER_LOST, "the session was closed in its transaction: a kill of unknown outcome could still reach it");
      if (!mayRetry) throw DbError(CR_SERVER_LOST, "the session was closed: a kill of unknown outcome could still reach it");
      --attempt;
      continue;
    }
    if (sent) *sent = true;
    if (mysql_real_query(mysql_, statement.data(), statement.size()) == 0) {
      if (wantRows) {
        *res = mysql_use_result(mysql_);
        if (!*res && mysql_field_count(mysql_) != 0) {
          EndOfStatement();
          fail();
        }
        if (!*res) EndOfStatement();
        return;  // a cursor's statement ends with its rows
      }
      if (mysql_field_count(mysql_) == 0) {
        EndOfStatement();
        return;
      }
      // Rows nobody asked for are read and dropped; a session lost while they
      // come (a SELECT whose only row is still computing) is a failure like
      // any other, not a success.
      if (MYSQL_RES* r = mysql_store_result(mysql_)) {
        mysql_free_result(r);
        EndOfStatement();
        return;
      }
    }
    EndOfStatement();
    const unsigned code = mysql_errno(mysql_);
    // Outside a transaction a statement the server rolled back left nothing
    // behind and runs again; inside one the whole transaction must (see
    // RunTransaction), so the failure goes up.
    if (IsRolledBackByServer(code) && !transaction_.begun()) {
      const int limit = code == 1205 ? kRetryLimits.lockWaitTries : kRetryLimits.deadlockTries;
      if (++rolledBack < limit) {
        RetryPause(rolledBack);
        continue;
      }
    }
    // A lost session is reopened (settings read afresh) and a read run once
    // more, once the lost one has ended in the database. A write may have
    // taken effect before the loss, so it is never run again: it fails as of
    // unknown outcome. Inside a transaction the loss rolled everything back,
    // which only a run of the whole can repair (see begin).
    if (IsConnectionLost(code) && attempt == 0 && mayRetry && !transaction_.begun() && readOnly && !cut()) {
      const std::string message = mysql_error(mysql_);
      const std::shared_ptr<const bool> ended = abandon();
      if (ended && !home_->WaitUntilEnded(ended, *this)) {
        if (cut()) failCut();
        throw DbError(code, message);
      }
      // Its request has spent its wait for sessions: it cannot connect
      // again, and fails as lost.
      if (RequestWaitSpent(requestWaitLeft_)) throw DbError(code, message);
      continue;
    }
    fail(!transaction_.begun() && !readOnly);
  }
}

std::uint64_t Session::runText(const std::vector<std::string>& statements, const Params& params) {
  std::uint64_t affected = 0;
  bool first = true;
  for (const auto& piece : statements) {
    noteUserState(piece);
    std::string stmt = bind(piece, params);
    runOne(stmt, false, nullptr, first);
    first = false;
    affected = mysql_affected_rows(mysql_);
  }
  return affected;
}

std::uint64_t Session::execute(std::string_view sql, const Params& params) {
  const std::vector<std::string> statements = SplitStatements(sql);
  // A write in autocommit is stored the moment it gets its locks, whether or
  // not anybody still waits for it; in a transaction it is stored only by the
  // COMMIT this session sends, which does not go once its work is cut off or
  // its request is no longer wanted (see commit): a session closed (or lost)
  // before then is rolled back by the database.
  // START TRANSACTION waits for its answer before the write is sent: sent
  // together, a kill landing on START TRANSACTION would leave the write
  // behind it to run, and commit, in autocommit.
  if (!transaction_.begun() && std::any_of(statements.begin(), statements.end(), [](const std::string& s) {
        return ChangesRows(s);
      })) {
    std::uint64_t affected = 0;
    RunTransaction(*this, [&] { affected = runText(statements, params); });
    return affected;
  }
  return runText(statements, params);
}

RowCursor Session::open(std::string_view sql, const Params& params) {
  auto pieces = SplitStatements(sql);
  if (pieces.empty()) throw DbError(0, "empty query text");
  for (const auto& piece : pieces) noteUserState(piece);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    runOne(bind(pieces[i], params), false, nullptr, i == 0);
  MYSQL_RES* res = nullptr;
  // Kept while its rows stream: the statement ends with them. While another
  // statement's rows stream, its text stays, and this one is refused.
  if (streaming_) throw DbError(CR_COMMANDS_OUT_OF_SYNC, "a result is still being read");
  cursorText_ = bind(pieces.back(), params);
  runOne(cursorText_, true, &res, pieces.size() == 1);
  return RowCursor(*this, res);
}

std::optional<std::string> Session::selectValue(std::string_view sql, const Params& params) {
  RowCursor c = open(sql, params);
  if (!c.next() || c.columnCount() == 0) return std::nullopt;
  return c.text(0);
}

void Session::begin(std::string_view isolation) {
  if (isolation.empty()) {
    execute("START TRANSACTION");
  } else {
    // The level holds for the next transaction of this session only: START
    // TRANSACTION goes on the same session or fails, never alone on a fresh
    // one that never heard the level.
    execute("SET TRANSACTION ISOLATION LEVEL " + std::string(isolation));
    runOne("START TRANSACTION", false, nullptr, /*mayRetry=*/false);
  }
  transaction_.Began();
}

void Session::commit() {
  // Work cut off is never committed, nor work whose request is no longer
  // wanted now: it fails here, still in its transaction, which the caller's
  // rollback (or the session's coming back to its pool) ends.
  if (cut() || (home_ && !home_->StillWanted(*this))) failCut();
  // Where the session holds no transaction (none was begun, or it went with
  // its session), a COMMIT would be answered as done with nothing stored: it
  // is not sent, and the commit fails as the loss it is; a lost transaction
  // ends here.
  if (!transaction_.open()) {
    transaction_.Ended();
    throw DbError(CR_SERVER_LOST, kLostInTransactionText);
  }
  // A COMMIT that fails leaves the session in a state nobody knows (a kill
  // may have ended it half way): it is closed, and the database rolls back
  // whatever it still held open.
  bool sent = false;
  try {
    runOne("COMMIT", false, nullptr, /*mayRetry=*/false, &sent);
  } catch (const DbError& e) {
    transaction_.Ended();
    disconnect();
    // Sent and failed: unless the database says it rolled the transaction
    // back, it may have taken effect (a session lost on the way, a cluster
    // node failing the COMMIT late, a kill landing on it).
    if (sent && CommitMayHaveTakenEffect(e.code())) throw DbError(e.code(), e.what(), /*outcomeUnknown=*/true);
    throw;
  } catch (...) {
    transaction_.Ended();
    disconnect();
    throw;
  }
  transaction_.Ended();
}

void Session::rollback() {
  // A transaction lost with its session was rolled back by the database:
  // nothing is left to send, and no session to send it on.
  if (mysql_) {
    try {
      execute("ROLLBACK");
    } catch (...) {
      transaction_.Ended();
      disconnect();  // a session whose state is unknown is not handed out again
      throw;
    }
  }
  transaction_.Ended();
}

}  // namespace lumora
