/*
 * Helpers that the database tests stand on. Each SQL helper opens its own short connection with
 * the settings from the environment, runs its statement and closes the connection, turning a
 * server error into a DbError that keeps the server's code. StoppedDatabase freezes the shared
 * database behind a watcher process that outlives this program. The remaining helpers write
 * expected JSON answers byte for byte, send raw HTTP requests over loopback, pick free ports, poll
 * for conditions, and wire a TestServer whose web module sits on the test database.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <mysql.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "framework/request/MyTemLib.h"
#include "tests/support/DbRelay.h"

namespace lumora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Each variable that is set overrides one default and an unset one keeps it. A port that is not a
// number makes stoul throw. LUMORA_SOURCE_DIR is a build-time macro.
DbConfig DbConfig::FromEnv() {
  DbConfig c;
  auto env = [](const char* n) -> const char* { return std::getenv(n); };
  if (env("LUMORA_TEST_DB_HOST")) c.host = env("LUMORA_TEST_DB_HOST");
  if (env("LUMORA_TEST_DB_PORT")) c.port = std::stoul(env("LUMORA_TEST_DB_PORT"));
  if (env("LUMORA_TEST_DB2_PORT")) c.port2 = std::stoul(env("LUMORA_TEST_DB2_PORT"));
  if (env("LUMORA_TEST_DB_USER")) c.user = env("LUMORA_TEST_DB_USER");
  if (env("LUMORA_TEST_DB_PASSWORD")) c.password = env("LUMORA_TEST_DB_PASSWORD");
  if (env("LUMORA_TEST_SCRIPTS_DIR")) c.scriptsDir = env("LUMORA_TEST_SCRIPTS_DIR");
  else c.scriptsDir = std::string(LUMORA_SOURCE_DIR) + "/scripts";
  return c;
}

// `second` only picks port2 over port; host, account and schema are the same.
ConnectSettings DbConfig::Settings(const std::string& database, bool second) const {
  ConnectSettings s;
  s.host = host;
  s.port = second ? port2 : port;
  s.user = user;
  s.password = password;
  s.database = database;
  return s;
}

namespace {

// A failure of the test's own SQL is the database's error, its code kept,
// as the server's sessions report theirs: so a test can let be the one it
// expects (a KILL of a session that ended meanwhile) with ErrorOf.
[[noreturn]] void Fail(MYSQL* m, const std::string& what) {
  throw DbError(mysql_errno(m), what + mysql_error(m));
}

// The environment is read anew for each connection. The protocol is forced to TCP, so even a host
// named localhost is reached at the port rather than through a socket file.
struct Conn {
  MYSQL* m = nullptr;
  Conn(const std::string& database, bool second) {
    const DbConfig c = DbConfig::FromEnv();
    m = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // An empty database connects with no default schema. CLIENT_MULTI_STATEMENTS is what lets
    // RunSql send several statements at once.
    if (!mysql_real_connect(m, c.host.c_str(), c.user.c_str(), c.password.c_str(),
                            database.empty() ? nullptr : database.c_str(), second ? c.port2 : c.port,
                            nullptr, CLIENT_MULTI_STATEMENTS)) {
      // The code and text are read before mysql_close, which frees the handle they come from.
      const DbError e(mysql_errno(m), std::string("test database: ") + mysql_error(m));
      mysql_close(m);
      throw e;
    }
  }
  ~Conn() { mysql_close(m); }
};

}  // namespace

void RunSql(const std::string& sql, const std::string& database, bool second) {
  Conn c(database, second);
  if (mysql_real_query(c.m, sql.data(), sql.size()) != 0)
    Fail(c.m, "test SQL: ");
  // Every result set has to be consumed before the next one. mysql_next_result gives 0 while more
  // follow, so the loop ends after the last one or at an error.
  do {
    if (MYSQL_RES* r = mysql_store_result(c.m)) mysql_free_result(r);
  } while (mysql_next_result(c.m) == 0);
  // Catches an error in a later statement, which the first query call does not report.
  if (mysql_errno(c.m)) Fail(c.m, "test SQL: ");
}

void LoadSchema(const std::string& schema, bool second) {
  // The script runs with no default schema, so it must name the schemas it makes.
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/db/" + schema + ".sql");
  if (!in) throw std::runtime_error("no schema script for " + schema);
  std::stringstream ss;
  ss << in.rdbuf();
  RunSql(ss.str(), "", second);
}

void LoadSchemaForCutOffWork() {
  LoadSchema("vzq_online");
  RunSql("INSERT INTO kredit (no_rekening) VALUES ('K001');"
         "INSERT INTO sync_tabel (id, nama_tabel, keterangan, flag_data) VALUES (1, 'kredit', 'as stored', 0);",
         "vzq_online");
}

void MakeAccount(const std::string& user, const std::string& grants) {
  for (const char* host : {"%", "127.0.0.1"}) {
    const std::string account = "'" + user + "'@'" + host + "'";
    RunSql("DROP USER IF EXISTS " + account + "; CREATE USER " + account + " IDENTIFIED BY '" + user + "-pw'");
    if (!grants.empty()) RunSql("GRANT " + grants + " ON vzq_online.* TO " + account);
  }
}

ConnectSettings As(const std::string& user, const std::string& database) {
  ConnectSettings s = DbConfig::FromEnv().Settings(database);
  s.user = user;
  s.password = user + "-pw";
  return s;
}

void EndSessionsOf(const std::string& user) {
  Conn c("", false);
  const std::string ids = "SELECT id FROM information_schema.PROCESSLIST WHERE user = '" + user + "'";
  // When the process list cannot be read, nothing is ended and no error is raised.
  if (mysql_real_query(c.m, ids.data(), ids.size()) != 0) return;
  MYSQL_RES* r = mysql_store_result(c.m);
  // The ids are all collected and the result freed before any KILL, since the same connection
  // cannot run another query while a result is still open.
  std::vector<std::string> found;
  while (MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr) found.push_back(row[0]);
  if (r) mysql_free_result(r);
  for (const auto& id : found) {
    const std::string kill = "KILL CONNECTION " + id;
    mysql_real_query(c.m, kill.data(), kill.size());  // one gone meanwhile is no matter
  }
}

// A first column that is NULL gives "". No row, or a statement that returns no result set, gives
// nullopt.
std::optional<std::string> QueryValue(const std::string& sql, const std::string& database, bool second) {
  Conn c(database, second);
  if (mysql_real_query(c.m, sql.data(), sql.size()) != 0)
    Fail(c.m, "test SQL: ");
  MYSQL_RES* r = mysql_store_result(c.m);
  if (!r) return std::nullopt;
  MYSQL_ROW row = mysql_fetch_row(r);
  std::optional<std::string> v;
  if (row) v = row[0] ? std::string(row[0]) : std::string();
  mysql_free_result(r);
  return v;
}

std::optional<std::string> ValueAfterWaitingWrites(const std::string& select, const std::string& database,
                                                   bool second) {
  Conn c(database, second);
  const auto run = [&](const std::string& sql) {
    if (mysql_real_query(c.m, sql.data(), sql.size()) != 0)
      Fail(c.m, "test SQL: ");
  };
  run("START TRANSACTION");
  run(select + " FOR UPDATE");
  // The result is stored before COMMIT, since the connection cannot run another statement while it
  // is unread.
  MYSQL_RES* r = mysql_store_result(c.m);
  std::optional<std::string> v;
  if (r) {
    if (MYSQL_ROW row = mysql_fetch_row(r)) v = row[0] ? std::string(row[0]) : std::string();
    mysql_free_result(r);
  }
  run("COMMIT");
  return v;
}

// "?" when the query yields no value.
std::string ConnectionId(Session& s) { return s.selectValue("SELECT CONNECTION_ID()").value_or("?"); }

bool Running(const std::string& id) {
  // `id` goes into the SQL as it is, so it must be a number. The answer is a count, and only "1"
  // counts as true.
  return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id + " AND command = 'Query'",
                    "") == "1";
}

bool Sleeping(const std::string& id) {
  // 'User sleep' is the state the process list shows for a session inside SLEEP().
  return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id +
                    " AND state = 'User sleep'", "") == "1";
}

// Only a DbError is caught; any other exception goes on to the caller.
std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DbError& e) {
    return e.what();
  }
  return "";
}

void ShortIdleTimeoutThrough(DbRelay& relay) {
  const std::string idleTimeout = QueryValue("SELECT @@wait_timeout", "").value_or("");
  // On failure ASSERT_GT returns from this function, so no rewrite is set up.
  ASSERT_GT(idleTimeout.size(), 1u);
  // Keeps the length of the reply bytes: 28800, for example, becomes 00003, which reads as 3.
  relay.ReplaceInReplies(idleTimeout, std::string(idleTimeout.size() - 1, '0') + "3");
}

void FillDatabase(Session& admin, const std::string& user, std::vector<std::unique_ptr<Session>>& taken) {
  // Leaves room for three more connections than the server holds now. The loop then connects until
  // the server refuses with 1040, its error for too many connections.
  admin.execute("SET GLOBAL max_connections = (SELECT COUNT(*) FROM information_schema.PROCESSLIST) + 3");
  for (;;) {
    // The session builds its settings through the lambda; `user` is captured by value because the
    // session can outlive this call.
    auto session = std::make_unique<Session>([user] { return As(user, ""); });
    try {
      session->connect();
    } catch (const DbError& e) {
      ASSERT_EQ(e.code(), 1040u) << e.what();
      return;
    }
    taken.push_back(std::move(session));
    // Ends the loop with a failure if 50 sessions still leave room, so a limit that did not take
    // cannot loop forever.
    ASSERT_LT(taken.size(), 50u);
  }
}

namespace {

// The watcher of a stopped database: it holds nothing of the test's (no
// socket, no pipe of CTest's), leaves the test's process group so that a
// Ctrl+C there does not end it with the test, says it is ready, and
// continues the database once the lifeline ends. Only async-signal-safe
// calls: the test may have threads.
[[noreturn]] void WatchLifeline(int lifeline, pid_t database) {
  ::setsid();
  ::dup2(lifeline, STDIN_FILENO);
  ::close_range(STDIN_FILENO + 1, ~0U, 0);
  // The readiness byte that the constructor waits for before it stops the database.
  char byte = 1;
  (void)!::write(STDIN_FILENO, &byte, 1);
  for (;;) {
    // Bytes that arrive are ignored. Only end of file, or an error other than an interrupt, ends
    // the wait.
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::kill(database, SIGCONT);
  ::_exit(0);
}

}  // namespace

// The order matters: the watcher is forked and has said it is ready before SIGSTOP, so the
// database is never stopped without something to continue it. On any failure the test fails and
// pid_ stays 0, so the destructor sends no SIGCONT.
StoppedDatabase::StoppedDatabase(Session& admin) {
  // The server names its own pid file, wherever the scripts put it.
  const std::string file = admin.selectValue("SELECT @@pid_file").value_or("");
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  if (pid <= 0) {
    ADD_FAILURE() << "no database process in the pid file " << file;
    return;
  }
  // The lifeline: a socket pair whose other end only the watcher holds
  // (close-on-exec, so no program the test runs keeps it), so the watcher
  // reads its end when this program's end is closed, by the destructor or
  // by the kernel at this program's end, whatever ended it.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << "no lifeline for the stopped database: " << std::strerror(errno);
    return;
  }
  const pid_t watcher = ::fork();
  // WatchLifeline never returns, so the child never runs the code below.
  if (watcher == 0) WatchLifeline(ends[1], pid);
  ::close(ends[1]);
  lifeline_ = ends[0];
  // Recorded only for a real child, so the destructor waits on nothing else.
  if (watcher > 0) watcher_ = watcher;
  char ready = 0;
  // This blocks until the watcher writes. If the watcher died first, the read returns 0 and the
  // stop is never made.
  if (watcher < 0 || ::read(lifeline_, &ready, 1) != 1) {
    ADD_FAILURE() << "no watcher for the stopped database";
    return;
  }
  if (::kill(pid, SIGSTOP) != 0) {
    ADD_FAILURE() << "the database's process (pid file " << file << ") could not be stopped";
    return;
  }
  // Set only once the stop has taken.
  pid_ = pid;
}

StoppedDatabase::~StoppedDatabase() {
  // The continue is sent here and again by the watcher; a second SIGCONT has no effect.
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  if (lifeline_ >= 0) ::close(lifeline_);
  // The wait has to follow the close: the watcher exits only once it sees end of file on the
  // lifeline.
  if (watcher_ > 0) ::waitpid(watcher_, nullptr, 0);
}

JsonValue Json(const std::string& text) {
  ParsedBody b = ParseBody(text);
  // EXPECT is not fatal, so the value is returned even when it is not an object.
  EXPECT_EQ(b.status, ParsedBody::Status::Object) << text.substr(0, 300);
  return b.value;
}

const JsonValue& Member(const JsonValue& object, std::string_view key) {
  // A static, so the reference returned stays valid after the call.
  static const JsonValue kAbsent;
  if (const JsonValue* member = object.find(key)) return *member;
  std::string text;
  AppendJson(text, object);
  ADD_FAILURE() << "no member \"" << key << "\" in " << text.substr(0, 300);
  return kAbsent;
}

std::string Env(int code, bool status, const std::string& message, const std::string& result) {
  // Env(200, true, "OK") gives {"code":200,"status":true,"message":"OK","result":[]}. The message
  // is escaped and the result goes in as given.
  return R"({"code":)" + std::to_string(code) + R"(,"status":)" + (status ? "true" : "false") +
         R"(,"message":")" + Escaped(message) + R"(","result":[)" + result + "]}";
}

// Only the solidus is escaped: "a/b" becomes a\/b.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string Echo(int code, bool status, const std::string& message, const std::string& body) {
  return Env(code, status, message, Escaped(body));
}

std::string FieldRequired(const std::string& key, const std::string& message) {
  // FieldRequired("nama") gives code 422, status false, and a result of [{"nama":"The nama field
  // is required"}].
  return Env(422, false, message, R"({")" + Escaped(key) + R"(":"The )" + Escaped(key) + R"( field is required"})");
}

std::string Str(const std::string& text) { return "\"" + text + "\""; }

std::string Obj(const Pairs& pairs) {
  std::string out = "{";
  // A comma goes in once anything follows the "{": {"a","1"},{"b",Str("x")} gives {"a":1,"b":"x"}.
  for (const auto& [k, v] : pairs) out += (out.size() > 1 ? "," : "") + Str(k) + ":" + v;
  return out + "}";
}

Pairs With(Pairs p, const std::string& key, const std::string& token) {
  // Only the first pair with the key is replaced; any later duplicate stays.
  for (auto& kv : p) {
    if (kv.first == key) {
      kv.second = token;
      return p;
    }
  }
  p.emplace_back(key, token);
  return p;
}

Pairs Without(Pairs p, const std::string& key) {
  // Removes every pair with the key, duplicates included.
  std::erase_if(p, [&](const auto& kv) { return kv.first == key; });
  return p;
}

std::string Retrieved(const std::string& elements) {
  return Env(200, true, "Successfully Retrieved Data!", elements);
}

std::string Pull(const std::string& source, const std::string& watermark) {
  // Pull("kredit") gives {"source":"kredit","last_update":"2000-01-01"}.
  return R"({"source":")" + source + R"(","last_update":")" + watermark + R"("})";
}

HttpReply Send(unsigned short port, const std::string& method, const std::string& target,
               const std::string& body, const RequestOptions& opt) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string date = opt.date.value_or("Sat, 12 Dec 2026 08:00:00 GMT");
  // The request is written out by hand so that tests control every header and the framing.
  // Connection: close lets the read end at end of file.
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (opt.withKey) {
    // Date is sent only along with a key. The key is the one given, or else it is computed from
    // this same date and kSecret.
    if (opt.withDate) raw += "Date: " + date + "\r\n";
    raw += "x-api-key: " + opt.key.value_or(ApiKeyFor(date, kSecret)) + "\r\n";
  }
  if (opt.chunked) {
    std::ostringstream size;
    // The body goes as a single chunk sized in hex: 26 bytes give "1a". An empty body sends only
    // the closing zero chunk.
    size << std::hex << body.size();
    raw += "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (!body.empty()) raw += size.str() + "\r\n" + body + "\r\n";
    raw += "0\r\n\r\n";
  } else {
    // An empty body with contentLength still gets Content-Length: 0. Without contentLength it gets
    // no length header at all.
    if (!body.empty() || opt.contentLength) {
      raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    raw += "\r\n" + body;
  }
  asio::write(sock, asio::buffer(raw));
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(512 * 1024 * 1024);
  // The answer to HEAD carries no body even when it names a length, so the parser must not wait
  // for one.
  parser.skip(method == "HEAD");
  http::read(sock, buf, parser);
  HttpReply r;
  r.status = static_cast<int>(parser.get().result_int());
  r.contentType = std::string(parser.get()[http::field::content_type]);
  r.body = parser.get().body();
  return r;
}

std::string KeyedRequest(const std::string& method, const std::string& path, const std::string& body) {
  // The same fixed date as Send's default, with the key computed for it.
  const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\nDate: " + date + "\r\nx-api-key: " +
         ApiKeyFor(date, kSecret) + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

HangingClient::HangingClient(unsigned short port, const std::string& method, const std::string& path,
                             const std::string& body)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Throws when nothing listens. The request is sent once and nothing is read here; MSG_NOSIGNAL
  // turns a closed peer into an ignored error instead of SIGPIPE.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("no connection to the server");
  const std::string request = KeyedRequest(method, path, body);
  ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

void HangingClient::Leave() {
  // Safe to call twice; the destructor calls it too.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HangingClient::AnsweredOrClosedWithin(std::chrono::milliseconds bound) {
  pollfd p{fd_, POLLIN, 0};
  // Readable means data or end of file. A timeout (0) or an error (-1) gives false.
  return ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
}

int HangingClient::StatusWithin(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::string got;
  for (;;) {
    // The answer counts as whole once the header's end is in and the Content-Length body bytes
    // have followed. A length found only past the header, or none at all, counts as 0.
    const std::size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t length = got.find("Content-Length: ");
      const std::size_t body = length == std::string::npos || length > head
                                   ? 0
                                   : std::stoul(got.substr(length + 16, got.find("\r\n", length) - length - 16));
      // The status is bytes 9 to 11 of the status line: "HTTP/1.1 503 ..." gives 503.
      if (got.size() >= head + 4 + body && got.size() > 12) return std::stoi(got.substr(9, 3));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A close or an error before the answer is whole gives 0, as a timeout does.
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

unsigned short FreePort() {
  // Above the ports the scripts give their servers (23305 and up, by tens).
  constexpr int kLowest = 28000;
  constexpr int kHighest = 32767;
  // Each thread has its own generator, seeded once.
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(kLowest, kHighest);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<unsigned short>(pick(random));
    // Held on any address, by a listener or a connection, it is not free.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(port);
    // A bind to any address fails while anything holds the port. The socket is closed at once, so
    // the port is free only as of this check.
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    ::close(s);
    if (free) return port;
  }
  throw std::runtime_error("no free port from " + std::to_string(kLowest) + " to " + std::to_string(kHighest));
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound,
             std::chrono::milliseconds every) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The condition is tested first, so it passes even with a zero bound. After each sleep it gets
  // one more test before the deadline is checked.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

TestServer::TestServer(const std::string& database, const std::function<void(HttpServer&)>& configure)
    : services_{dm_, {}} {
  const DbConfig c = DbConfig::FromEnv();
  dm_.ApplyMyCon2Settings(c.Settings(database));
  services_.settings.apiSecret = kSecret;
  // All four database names point at the one test schema.
  services_.settings.cDb1 = services_.settings.cDb2 = services_.settings.cDb3 =
      services_.settings.cDb4 = database;
  web_ = std::make_unique<TWebModServer>(services_);
  http_ = web_->NewListener();
  // configure runs before Listen, so budgets and timeouts hold from the first connection on.
  if (configure) configure(*http_);
  // Port 0 lets the system choose; port() reports the port it got.
  http_->Listen(0, "127.0.0.1");
}

// Stopping comes first; the members then go in reverse order: http_, web_, services_, dm_.
TestServer::~TestServer() { http_->Stop(); }

}  // namespace lumora::test
