// A database full of other clients' sessions, as a bank's is when its
// tellers are all at work: the server runs under an account without special
// privileges (so the connection the database keeps for administrators is
// not its), and another account takes every connection left. Work cut off
// still ends in the database, the server serves on with the sessions it
// has, and a request it has no session for is refused for want of room
// (503), never answered as a fault.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/DataModule.h"
#include "framework/request/MyTemLib.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::WaitFor;
using test::RunSql;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "lumora_app";  // the server's own account
constexpr const char* kTeller = "teller";   // the other applications'
constexpr const char* kBusyPage =
    "<html><head><title>Service Unavailable</title></head><body>Too many requests in progress</body></html>";
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kEndsWithin = 4s;
#else
constexpr auto kEndsWithin = 2s;
#endif

ConnectSettings As(const std::string& user, const std::string& database = "vzq_online") {
  ConnectSettings s = DbConfig::FromEnv().Settings(database);
  s.user = user;
  s.password = user + "-pw";
  return s;
}


class DatabaseFull : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchemaForCutOffWork();
    for (const char* user : {kApp, kTeller}) {
      for (const char* host : {"%", "127.0.0.1"}) {
        const std::string account = std::string("'") + user + "'@'" + host + "'";
        RunSql("DROP USER IF EXISTS " + account + "; CREATE USER " + account + " IDENTIFIED BY '" + user + "-pw'");
        if (std::string(user) == kApp) RunSql("GRANT SELECT, INSERT, UPDATE, DELETE ON vzq_online.* TO " + account);
      }
    }
  }
  void SetUp() override {
    RunSql("UPDATE sync_tabel SET keterangan = 'as stored' WHERE id = 1", "vzq_online");
    admin_.emplace([] { return DbConfig::FromEnv().Settings(""); });
    maxConnections_ = *admin_->selectValue("SELECT @@max_connections");
  }
  void TearDown() override {
    tellers_.clear();
    admin_->execute("SET GLOBAL max_connections = " + maxConnections_);
  }

  // The server on the application's account, with `sessions` sessions
  // connected (and its control session), before the database fills.
  std::unique_ptr<test::TestServer> Server(int sessions) {
    auto server = std::make_unique<test::TestServer>();
    server->dm().ApplyMyCon2Settings(As(kApp));
    {
      std::vector<ConnectionPool::Lease> warm;
      for (int i = 0; i < sessions; ++i) warm.push_back(server->dm().MyCon2().acquire());
    }
    const std::string control = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" +
                                std::string(kApp) + "' AND db IS NULL";
    if (sessions > 0) {
      EXPECT_TRUE(WaitFor([&] { return Value(control) == "1"; })) << "no control session";
    }
    return server;
  }
  // The tellers take every connection the database has left.
  void Fill() {
    admin_->execute("SET GLOBAL max_connections = (SELECT COUNT(*) FROM information_schema.PROCESSLIST) + 3");
    for (;;) {
      auto teller = std::make_unique<Session>([] { return As(kTeller, ""); });
      try {
        teller->connect();
      } catch (const DbError& e) {
        ASSERT_EQ(e.code(), 1040u) << e.what();
        break;
      }
      tellers_.push_back(std::move(teller));
      ASSERT_LT(tellers_.size(), 50u);
    }
  }
  std::string Value(const std::string& sql) { return admin_->selectValue(sql).value_or(""); }
  // Statements of the application's sessions that read or write `table`.
  int StatementsOn(const std::string& table) {
    return std::stoi(Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) +
                           "' AND command = 'Query' AND info LIKE '%" + table + "%'"));
  }

  std::optional<Session> admin_;  // an administrator's, connected before the database fills
  std::string maxConnections_;
  std::vector<std::unique_ptr<Session>> tellers_;
};

TEST_F(DatabaseFull, WorkCutOffEndsThereAndTheServerServesOnWithItsSessions) {
  auto server = Server(4);
  Session tableHolder([] { return DbConfig::FromEnv().Settings(""); });
  tableHolder.execute("LOCK TABLES vzq_online.kredit WRITE");
  Session rowHolder([] { return DbConfig::FromEnv().Settings(""); });
  rowHolder.begin();
  rowHolder.selectValue("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1 FOR UPDATE");
  Fill();
  // Look-ups that wait for a table and a write that waits for a row; their
  // clients hang up.
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  for (int i = 0; i < 2; ++i)
    clients.push_back(std::make_unique<test::HangingClient>(server->port(), "GET", "/kredit", R"({"no_rekening":"K001"})"));
  clients.push_back(
      std::make_unique<test::HangingClient>(server->port(), "PUT", "/sync_tabel", R"({"id":"1","keterangan":"cut off"})"));
  ASSERT_TRUE(WaitFor([&] { return StatementsOn("kredit") == 2 && StatementsOn("sync_tabel") == 1; }));
  for (auto& c : clients) c->Leave();
  EXPECT_TRUE(WaitFor([&] { return StatementsOn("kredit") == 0 && StatementsOn("sync_tabel") == 0; }, kEndsWithin))
      << "statements cut off run on in a full database";
  // The database still has no room for another session: the server's own
  // serve, more requests at once than it has.
  std::vector<std::thread> healthChecks;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    healthChecks.emplace_back([&] {
      if (server->Send("GET", "/sync_tabel", R"({"id":"1"})").status == 200) ++ok;
    });
  for (auto& t : healthChecks) t.join();
  EXPECT_EQ(ok.load(), 8);
  rowHolder.commit();
  tableHolder.execute("UNLOCK TABLES");
  std::this_thread::sleep_for(200ms);  // what still waited would land now
  EXPECT_EQ(Value("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1"), "as stored");
}

// A request the database has no session for is refused as any request is
// for want of room; the database's message is logged once, its repeats
// counted.
TEST_F(DatabaseFull, ARequestTheDatabaseHasNoRoomForIsRefusedFor503) {
  constexpr int kRequests = 5;
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    {
      auto server = Server(0);
      Fill();
      for (int i = 0; i < kRequests; ++i) {
        const auto r = server->Send("GET", "/sync_tabel", R"({"id":"1"})");
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, kBusyPage);
        const auto w = server->Send("PUT", "/sync_tabel", R"({"id":"1","keterangan":"x"})");
        EXPECT_EQ(w.status, 503);
        EXPECT_EQ(w.body, kBusyPage);
      }
    }  // stopped: the count of the interval is logged
    lines = err.Lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Too many connections"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("error: " + std::to_string(2 * kRequests - 1) + " more requests failed the same way in ", 0),
            0u)
      << lines[1];
  EXPECT_EQ(Value("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1"), "as stored");
}

}  // namespace
}  // namespace lumora
