#pragma once
// A real MariaDB server (started by scripts/test.sh) and a real server on a
// loopback port: the fixtures every database test stands on.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/DataModule.h"
#include "framework/http/HttpServer.h"
#include "framework/json/Json.h"
#include "framework/request/WebContext.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora::test {

class DbRelay;

inline constexpr const char* kSecret = "Tst5ecretTst5ecretTst5ecretAbc12";
// The server's own database account in the tests that run it as a bank
// does (no special privilege), and the other applications' (tellers).
inline constexpr const char* kAppAccount = "lumora_app";
inline constexpr const char* kTellerAccount = "teller";
// What a request refused for want of room gets (status 503).
inline constexpr const char* kBusyPage =
    "<html><head><title>Service Unavailable</title></head><body>Too many requests in progress</body></html>";

struct DbConfig {
  std::string host = "127.0.0.1";
  // scripts/test.sh's defaults, below the range of clients' own ports.
  unsigned port = 23306;
  unsigned port2 = 23305;
  std::string user = "lumora";
  std::string password = "lumora";
  std::string scriptsDir;
  static DbConfig FromEnv();
  ConnectSettings Settings(const std::string& database = "vzq_online", bool second = false) const;
};

// Runs SQL text (several statements allowed) as the test user. It and the
// other helpers here that run SQL fail with the database's DbError.
void RunSql(const std::string& sql, const std::string& database = "", bool second = false);
// (Re)creates schemas from the committed db/<schema>.sql scripts.
void LoadSchema(const std::string& schema, bool second = false);
// The main schema afresh with the rows the tests of cut-off work use: one
// kredit row to read, and sync_tabel row 1 ("as stored", flag 0) for a write
// to wait on.
void LoadSchemaForCutOffWork();
// A database account as a bank gives its applications one: no special
// privilege (so neither the connection the database keeps for
// administrators nor an exemption from init_connect), made afresh with the
// password `user` + "-pw", for connections from anywhere and from loopback;
// with `grants` (e.g. "SELECT, INSERT, UPDATE, DELETE") on the main schema.
void MakeAccount(const std::string& user, const std::string& grants = "");
// The test database's settings under such an account.
ConnectSettings As(const std::string& user, const std::string& database = "vzq_online");
// Ends every session of the account (the tests' administrator does it).
void EndSessionsOf(const std::string& user);
// Sessions connected through `relay` from now on are told the database reaps
// them once idle for 3 s (the server's @@wait_timeout rewritten in its
// answers, keeping its length), so one that is a pool's control session
// pings each second.
void ShortIdleTimeoutThrough(DbRelay& relay);
// First column of the first row, nullopt without a row.
std::optional<std::string> QueryValue(const std::string& sql, const std::string& database = "vzq_online",
                                      bool second = false);

// What a locking read (`select` + FOR UPDATE, in a transaction of its own)
// sees: it queues behind every write of those rows still waiting in the
// database for their locks, so a write given up on that would still land
// is seen landed, where a plain read a moment later could miss it.
std::optional<std::string> ValueAfterWaitingWrites(const std::string& select,
                                                   const std::string& database = "vzq_online", bool second = false);

// The thread id the database gave the session.
std::string ConnectionId(Session& s);
// Whether the database's connection `id` runs a statement (of any kind), and
// whether it sleeps inside one.
bool Running(const std::string& id);
bool Sleeping(const std::string& id);
// The text of the DbError `work` fails with; "" when it does not fail.
std::string ErrorOf(const std::function<void()>& work);
inline long long Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
// Sessions of `user` (connected to no schema) take every connection the
// database has left, `admin` (connected already) setting max_connections
// a little above what it holds now; they go when `taken` goes.
void FillDatabase(Session& admin, const std::string& user, std::vector<std::unique_ptr<Session>>& taken);

// An answer parsed as a JSON object (a test failure when it is none).
JsonValue Json(const std::string& text);
// The member `key` of an answer's object or row. When it has none, the test
// fails naming the key and an empty value stands in, so the checks after it
// fail on their own instead of reading through a null.
const JsonValue& Member(const JsonValue& object, std::string_view key);

// Expected answers, written out byte for byte: the envelope's four pairs in
// their order, without blanks, the result's elements as given.
std::string Env(int code, bool status, const std::string& message, const std::string& result = "");
// A text with every solidus escaped, as the envelope's writer sends it (the
// texts of the tests need no other escape). Applied to a JSON body, it gives
// the body as an echo carries it.
std::string Escaped(const std::string& text);
// The answer that echoes the request body (written compactly in the tests).
std::string Echo(int code, bool status, const std::string& message, const std::string& body);
// The envelope of the field-required answer for key.
std::string FieldRequired(const std::string& key, const std::string& message = "Invalid Parameter!");
// A request body as ordered pairs of key and JSON token.
using Pairs = std::vector<std::pair<std::string, std::string>>;
// A JSON string token of the text (no escaping: test texts hold none).
std::string Str(const std::string& text);
// The body object of the pairs, in their order.
std::string Obj(const Pairs& pairs);
// The pairs with key set to token (replaced in place, else added last).
Pairs With(Pairs p, const std::string& key, const std::string& token);
// The pairs without key.
Pairs Without(Pairs p, const std::string& key);

// The answer of a source-selected read: "Successfully Retrieved Data!" with
// the row objects given (joined by commas).
std::string Retrieved(const std::string& elements = "");
// The body of a pull of one table by name from a watermark.
std::string Pull(const std::string& source, const std::string& watermark = "2000-01-01");

struct HttpReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

struct RequestOptions {
  bool withKey = true;
  bool withDate = true;             // send the Date header (with the key)
  std::optional<std::string> date;  // default: a fixed HTTP date
  std::optional<std::string> key;   // overrides the computed key
  bool contentLength = true;        // send the body with a Content-Length
  bool chunked = false;             // send the body in chunks instead (no Content-Length)
};

// One HTTP/1.1 request on a fresh connection.
HttpReply Send(unsigned short port, const std::string& method, const std::string& target,
               const std::string& body = "", const RequestOptions& opt = {});

// A keyed request's whole text (its Date fixed, its key made for it).
std::string KeyedRequest(const std::string& method, const std::string& path, const std::string& body);

// A client that sends a keyed request and may leave before its answer.
// A request whose statement sleeps in the database (SLEEP(`seconds`)) until
// its client leaves (Leave): the session's thread id, and what the
// statement fails with.
class SleepingRequest {
 public:
  explicit SleepingRequest(ConnectionPool& pool, int seconds = 30) {
    std::promise<std::string> started;
    failure_ = std::async(std::launch::async, [&, seconds]() -> std::string {
      ConnectionPool::Lease lease;
      try {
        lease = pool.acquire([&] { return clientGone_.load(); });
        started.set_value(ConnectionId(*lease));
      } catch (...) {
        started.set_exception(std::current_exception());  // no session: the test fails, it does not hang
        return "?";
      }
      return ErrorOf([&] { lease->execute("SELECT SLEEP(" + std::to_string(seconds) + ")"); });
    });
    id_ = started.get_future().get();
  }
  const std::string& id() const { return id_; }
  void Leave() { clientGone_ = true; }
  // What the statement failed with ("?" when it had not ended within `bound`).
  std::string Failure(std::chrono::seconds bound) {
    return failure_.wait_for(bound) == std::future_status::ready ? failure_.get() : "?";
  }

 private:
  std::atomic<bool> clientGone_{false};
  std::string id_;
  std::future<std::string> failure_;
};

class HangingClient {
 public:
  HangingClient(unsigned short port, const std::string& method, const std::string& path, const std::string& body);
  ~HangingClient() { Leave(); }
  HangingClient(const HangingClient&) = delete;
  HangingClient& operator=(const HangingClient&) = delete;
  void Leave();
  // Whether the server answered or closed the connection within `bound`.
  bool AnsweredOrClosedWithin(std::chrono::milliseconds bound);
  // The status of the whole answer the server gave within `bound` (0: none
  // came whole by then).
  int StatusWithin(std::chrono::milliseconds bound);

 private:
  int fd_ = -1;
};

// A test database's process stopped (SIGSTOP) for as long as it lives, and
// continued at its end, as a host that freezes it would: its connections
// stay open and the system still takes in what is sent, but nothing is
// answered. `admin`: a session on it, to ask where its pid file is.
//
// The database is shared with every test program after this one, so it is
// continued however this program ends, its destructor run or not (a crash,
// the test's timeout, kill -9, Ctrl+C): a dead man's switch, a watcher
// process forked before the stop that continues the database as soon as the
// lifeline it shares with this program reaches its end, which the kernel
// gives it when this program closes its end or dies.
class StoppedDatabase {
 public:
  explicit StoppedDatabase(Session& admin);
  ~StoppedDatabase();
  StoppedDatabase(const StoppedDatabase&) = delete;
  StoppedDatabase& operator=(const StoppedDatabase&) = delete;

 private:
  int pid_ = 0;
  int watcher_ = 0;     // the watcher's pid
  int lifeline_ = -1;   // this program's end of it
};

// A port nothing holds now, for a test to hand to a program that binds it
// later (the program's own listener, a proxy) or to name where nothing
// answers. It lies below the range the system takes a socket's own port
// from (a bind to port 0, a connect), as the scripts' servers' ports do: a
// port taken from that range and let go is soon the one the system gives
// the next socket that asks, in any process (after a flood of connections
// they all land on the first few free ports), and would be taken before it
// was handed on.
unsigned short FreePort();

// Polls until the condition holds; false after `bound`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10),
             std::chrono::milliseconds every = std::chrono::milliseconds(10));

// The web module on a loopback port, its main connection on the test database,
// wired as the program wires it. `configure` sets the listener up before it
// listens (budgets, timeouts).
class TestServer {
 public:
  explicit TestServer(const std::string& database = "vzq_online",
                      const std::function<void(HttpServer&)>& configure = nullptr);
  ~TestServer();
  // Stops listening, as the operator's Stop does.
  void Stop() { http_->Stop(); }
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                 const RequestOptions& opt = {}) {
    return test::Send(port(), method, target, body, opt);
  }
  unsigned short port() const { return http_->port(); }
  HttpServer::Load Load() const { return http_->CurrentLoad(); }
  Tdm_bpr1& dm() { return dm_; }
  Services& services() { return services_; }
  const TWebModServer& web() const { return *web_; }

 private:
  Tdm_bpr1 dm_;
  Services services_;
  std::unique_ptr<TWebModServer> web_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace lumora::test
