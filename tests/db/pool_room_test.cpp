// A database with no room for one more of the server's sessions: every
// connection taken by other applications (tellers), or the server's account
// at the cap the bank set for it. A request waits for a session of the
// pool's own while one is in use and may come back, is served by it when it
// does, waits no longer than the pool's wait or its client, and meanwhile
// asks the database again only once a second; one no session can come for
// is refused for want of room (503, the busy page), never answered as a
// fault.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/DataModule.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::As;
using test::DbConfig;
using test::HttpReply;
using test::WaitFor;
using test::Millis;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = test::kAppAccount;
constexpr const char* kTeller = test::kTellerAccount;
using test::kBusyPage;
// A request kept waiting behind the locked table, and one that reads what
// nobody locks.
constexpr const char* kHeldPath = "/kredit";
constexpr const char* kHeldBody = R"({"no_rekening":"K001"})";
constexpr const char* kFreePath = "/sync_tabel";
constexpr const char* kFreeBody = R"({"id":"1"})";
// What "at once" and "soon" allow: a look every tenth of a second and a
// round trip or two; the sanitizers' build runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kSoon = 4s;
constexpr auto kWaitEndsBy = 30s;
#else
constexpr auto kSoon = 2s;
constexpr auto kWaitEndsBy = 25s;
#endif

std::string Account(const std::string& user, const std::string& host) {
  return "'" + user + "'@'" + host + "'";
}

// A table an administrator has locked: requests that read it wait, each
// holding its session, until it is unlocked (at the latest when this goes).
class LockedTable {
 public:
  explicit LockedTable(const std::string& table) : holder_([] { return DbConfig::FromEnv().Settings(""); }) {
    holder_.execute("LOCK TABLES vzq_online." + table + " WRITE");
  }
  ~LockedTable() { Unlock(); }
  void Unlock() {
    if (!locked_) return;
    locked_ = false;
    holder_.execute("UNLOCK TABLES");
  }

 private:
  Session holder_;
  bool locked_ = true;
};

// Requests sent each on a connection of its own, answered in the background.
// Declared before what holds them back, so that goes first and they end.
class Requests {
 public:
  explicit Requests(unsigned short port) : port_(port) {}
  std::future<HttpReply>& Send(const std::string& path, const std::string& body) {
    const unsigned short port = port_;
    replies_.push_back(std::async(std::launch::async, [=] { return test::Send(port, "GET", path, body); }));
    return replies_.back();
  }
  std::vector<std::future<HttpReply>>& all() { return replies_; }

 private:
  unsigned short port_;
  std::vector<std::future<HttpReply>> replies_;
};

class PoolRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSchemaForCutOffWork(); }
  void SetUp() override {
    admin_.emplace([] { return DbConfig::FromEnv().Settings(""); });
    maxConnections_ = Value("SELECT @@global.max_connections");
    maxUserConnections_ = Value("SELECT @@global.max_user_connections");
    ASSERT_NE(maxUserConnections_, "0") << "the test database counts no account's sessions: start it with "
                                           "scripts/mariadb.sh, which sets max_user_connections";
    // Fresh accounts, without a cap of their own.
    test::MakeAccount(kApp, "SELECT, INSERT, UPDATE, DELETE");
    test::MakeAccount(kTeller);
  }
  void TearDown() override { Restore(); }
  // The database as it was: its connections free again, no account capped,
  // and none of the application's sessions left (an account's count, and
  // the cap it was counted against, go with its last session).
  void Restore() {
    tellers_.clear();
    admin_->execute("SET GLOBAL max_connections = " + maxConnections_);
    admin_->execute("SET GLOBAL max_user_connections = " + maxUserConnections_);
    for (const char* host : {"%", "127.0.0.1"})
      admin_->execute("ALTER USER " + Account(kApp, host) + " WITH MAX_USER_CONNECTIONS 0");
    EXPECT_TRUE(WaitFor([&] { return AppSessions() == 0; }));
  }

  // The server on the application's account; it connects nothing until a
  // request comes.
  static std::unique_ptr<test::TestServer> Server() {
    auto server = std::make_unique<test::TestServer>();
    server->dm().ApplyMyCon2Settings(As(kApp));
    return server;
  }

 public:  // what a table of cases does to the database
  // The account may hold `sessions` at once (its own cap, as a bank sets it).
  void CapTheAccount(int sessions) {
    for (const char* host : {"%", "127.0.0.1"})
      admin_->execute("ALTER USER " + Account(kApp, host) + " WITH MAX_USER_CONNECTIONS " + std::to_string(sessions));
  }
  // Every account without a cap of its own may hold `sessions` at once.
  void CapEveryAccount(int sessions) {
    admin_->execute("SET GLOBAL max_user_connections = " + std::to_string(sessions));
  }
  // The tellers take every connection the database has left.
  void Fill() { test::FillDatabase(*admin_, kTeller, tellers_); }

 protected:
  std::string Value(const std::string& sql) { return admin_->selectValue(sql).value_or(""); }
  // Sessions of the application's account: all, and the control session
  // (the only one that names no schema).
  int AppSessions() {
    return std::stoi(
        Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) + "'"));
  }
  bool ControlSessionConnected() {
    return Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) +
                 "' AND db IS NULL") == "1";
  }
  // Requests of the application's sessions waiting for the locked table.
  int Held() {
    return std::stoi(Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) +
                           "' AND command = 'Query' AND info LIKE '%kredit%'"));
  }
  // Connects the database turned away since it started: those refused for
  // want of a free connection before the login and after it (the one more
  // it keeps for administrators taken by a connect that turns out to be
  // none), which Connection_errors_max_connections would not all count.
  long long RefusedConnects() {
    return std::stoll(Value("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                            "WHERE VARIABLE_NAME = 'ABORTED_CONNECTS'"));
  }
  // The server's one session leased by a request that waits behind the
  // locked table, and its control session connected.
  void HoldTheOnlySession(Requests& requests) {
    requests.Send(kHeldPath, kHeldBody);
    ASSERT_TRUE(WaitFor([&] { return Held() == 1 && ControlSessionConnected(); }));
  }

  std::optional<Session> admin_;  // an administrator's, connected before the database fills
  std::string maxConnections_, maxUserConnections_;
  std::vector<std::unique_ptr<Session>> tellers_;
};

// The account's cap is reached by its control session and a session of the
// same account elsewhere: the pool has no session in use, so none can come
// back, and the request is refused at once, the database's own words in the
// log.
TEST_F(PoolRoom, ARequestTheAccountHasNoRoomForIsRefusedAtOnceFor503) {
  struct Case {
    const char* name;
    std::function<void(PoolRoom&)> cap;
    const char* logged;  // the database's words
  } cases[] = {
      {"the account's own cap", [](PoolRoom& t) { t.CapTheAccount(2); },
       "User 'lumora_app' has exceeded the 'max_user_connections' resource (current value: 2)"},
      {"the cap of every account", [](PoolRoom& t) { t.CapEveryAccount(2); },
       "User lumora_app already has more than 'max_user_connections' active connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.cap(*this);
    std::vector<std::string> lines;
    {
      test::CapturedStderr err;
      auto server = Server();
      {
        // Used once, so its control session connects; the session itself is
        // closed, not kept.
        auto lease = server->dm().MyCon2().acquire();
        lease->disconnect();
      }
      ASSERT_TRUE(WaitFor([&] { return AppSessions() == 1 && ControlSessionConnected(); }));
      Session elsewhere([] { return As(kApp); });
      elsewhere.connect();
      const auto start = Clock::now();
      const HttpReply r = server->Send("GET", kFreePath, kFreeBody);
      const auto took = Clock::now() - start;
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, kBusyPage);
      EXPECT_LT(took, kSoon) << Millis(took) << " ms";
      server.reset();
      lines = err.Lines();
    }
    std::string log;
    for (const auto& l : lines) log += l + "\n";
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    Restore();
  }
}

// While a session of the pool's is in use, a request the database has no
// room for waits for it, and is served when it comes back.
TEST_F(PoolRoom, ARequestWaitsForTheSessionInUseAndIsServedWhenItComesBack) {
  struct Case {
    const char* name;
    std::function<void(PoolRoom&)> noRoom;  // after the pool's session and control session connected
    std::function<void(PoolRoom&)> cap;     // before anything connects
  } cases[] = {
      {"the database full", [](PoolRoom& t) { t.Fill(); }, nullptr},
      {"the account at its cap", nullptr, [](PoolRoom& t) { t.CapTheAccount(2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cap) c.cap(*this);
    {
      auto server = Server();
      Requests requests(server->port());
      {
        LockedTable locked("kredit");
        HoldTheOnlySession(requests);
        if (c.noRoom) c.noRoom(*this);
        auto& waiting = requests.Send(kFreePath, kFreeBody);
        // Refused at once it would be answered by now.
        EXPECT_EQ(waiting.wait_for(1500ms), std::future_status::timeout);
        EXPECT_EQ(server->Load().inProgress, 2u);
      }  // the table unlocked: the held request ends and gives its session back
      for (auto& r : requests.all()) {
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(r.get().status, 200);
      }
    }
    Restore();
  }
}

// Requests waiting for a session do not knock on a full database one after
// another: after a refusal nobody asks again for a second, however many
// wait.
TEST_F(PoolRoom, RequestsWaitingForASessionAskTheDatabaseAboutOnceASecondInAll) {
  constexpr auto kWatched = 3s;
  for (const std::size_t waiting : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(waiting) + " waiting");
    {
      auto server = Server();
      Requests requests(server->port());
      LockedTable locked("kredit");
      HoldTheOnlySession(requests);
      Fill();
      // Counted from before they are sent: each may knock once before the
      // first refusal is known (on a busy machine, after all of them are
      // under way), and then the pool about once a second.
      const long long before = RefusedConnects();
      const auto start = Clock::now();
      for (std::size_t i = 0; i < waiting; ++i) requests.Send(kFreePath, kFreeBody);
      ASSERT_TRUE(WaitFor([&] { return server->Load().inProgress == 1 + waiting; }));
      // Watched over a span: what is counted is what happens in it.
      std::this_thread::sleep_for(kWatched);
      const long long refused = RefusedConnects() - before;
      const auto watched = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      EXPECT_LE(refused, static_cast<long long>(waiting) + watched)
          << refused << " connects refused in " << watched << " s";
      EXPECT_EQ(server->Load().inProgress, 1 + waiting);  // none given up
      locked.Unlock();
      for (auto& r : requests.all()) {
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(r.get().status, 200);
      }
    }
    Restore();
  }
}

// A request whose client has left while it waits for a session waits no
// longer: it lets go of its slot at once, not when a session comes back or
// its wait is over.
TEST_F(PoolRoom, ARequestWhoseClientLeftStopsWaitingForASession) {
  auto server = Server();
  Requests requests(server->port());
  LockedTable locked("kredit");
  HoldTheOnlySession(requests);
  Fill();
  test::HangingClient client(server->port(), "GET", kFreePath, kFreeBody);
  ASSERT_TRUE(WaitFor([&] { return server->Load().inProgress == 2; }));
  const auto left = Clock::now();
  client.Leave();
  EXPECT_TRUE(WaitFor([&] { return server->Load().inProgress == 1; }, kSoon))
      << "still waiting " << Millis(Clock::now() - left) << " ms after its client left";
  locked.Unlock();
  ASSERT_EQ(requests.all().front().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(requests.all().front().get().status, 200);
}

// No session of the pool's comes back within its wait: the request is
// refused for want of room once the wait is over, not sooner, not later,
// and not as a fault.
TEST_F(PoolRoom, ARequestNoSessionComesBackForIsRefusedFor503WhenItsWaitIsOver) {
  auto server = Server();
  Requests requests(server->port());
  LockedTable locked("kredit");
  HoldTheOnlySession(requests);
  Fill();
  const auto start = Clock::now();
  auto& waiting = requests.Send(kFreePath, kFreeBody);
  ASSERT_EQ(waiting.wait_for(kWaitEndsBy), std::future_status::ready)
      << "no answer " << Millis(Clock::now() - start) << " ms after the request";
  const auto took = Clock::now() - start;
  const HttpReply r = waiting.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kBusyPage);
  EXPECT_GE(took, ConnectionPool::kWaitForSession - 1s) << Millis(took) << " ms";
  EXPECT_LT(took, kWaitEndsBy) << Millis(took) << " ms";
  locked.Unlock();
  ASSERT_EQ(requests.all().front().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(requests.all().front().get().status, 200);
}

}  // namespace
}  // namespace lumora
