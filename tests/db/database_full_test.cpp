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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/DataModule.h"
#include "framework/request/MyTemLib.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::As;
using test::DbConfig;
using test::WaitFor;
using test::RunSql;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = test::kAppAccount;
constexpr const char* kTeller = test::kTellerAccount;
using test::kBusyPage;
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kEndsWithin = 4s;
#else
constexpr auto kEndsWithin = 2s;
#endif

class DatabaseFull : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchemaForCutOffWork();
    test::MakeAccount(kApp, "SELECT, INSERT, UPDATE, DELETE");
    test::MakeAccount(kTeller);
  }
  void SetUp() override {
    RunSql("UPDATE sync_tabel SET keterangan = 'as stored' WHERE id = 1", "vzq_online");
    admin_.emplace([] { return DbConfig::FromEnv().Settings(""); });
    maxConnections_ = *admin_->selectValue("SELECT @@max_connections");
  }
  void TearDown() override {
    Empty();
    CapTheAccount(0);
    admin_->execute("SET GLOBAL max_connections = " + maxConnections_);
    admin_->execute("SET GLOBAL init_connect = ''");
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
  void Fill() { test::FillDatabase(*admin_, kTeller, tellers_); }
  // The application's account may hold `sessions` at once (0: no cap of its
  // own), as a bank may set for it.
  void CapTheAccount(int sessions) {
    for (const char* host : {"%", "127.0.0.1"})
      admin_->execute("ALTER USER '" + std::string(kApp) + "'@'" + host + "' WITH MAX_USER_CONNECTIONS " +
                      std::to_string(sessions));
  }
  // From now on the tellers take every place that comes free, as a busy
  // bank's do (a session the database reaps or an administrator ends).
  void KeepFull() {
    filling_ = std::thread([this] {
      std::vector<std::unique_ptr<Session>> taken;
      while (!stopFilling_) {
        auto teller = std::make_unique<Session>([] { return As(kTeller, ""); });
        try {
          teller->connect();
          taken.push_back(std::move(teller));
        } catch (const DbError&) {
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  // The server's control session: the one session of its account that names
  // no schema ("" when there is none).
  std::string ControlSessionId() {
    return Value("SELECT COALESCE(MIN(id), '') FROM information_schema.PROCESSLIST WHERE user = '" +
                 std::string(kApp) + "' AND db IS NULL");
  }
  // The server with `sessions` sessions connected, its control session, and
  // a session of the tests' own to hold a row lock with, connected before
  // the tellers fill the database; from then on they take every place that
  // comes free.
  struct Full {
    std::unique_ptr<test::TestServer> server;
    std::string control;  // the control session's id
    std::unique_ptr<Session> rowHolder;
  };
  Full KeptFull(int sessions) {
    Full full{Server(sessions), ControlSessionId(),
              std::make_unique<Session>([] { return DbConfig::FromEnv().Settings(""); })};
    EXPECT_NE(full.control, "");
    full.rowHolder->connect();
    Fill();
    KeepFull();
    return full;
  }
  // The tellers go: the database has room again.
  void Empty() {
    stopFilling_ = true;
    if (filling_.joinable()) filling_.join();
    tellers_.clear();
  }
  // A write whose client hangs up while it waits for a row lock (held by
  // `rowHolder`, connected before the database filled): it is gone from the
  // database within moments, and never stored once the lock goes.
  void ACutWriteEndsThere(test::TestServer& server, Session& rowHolder) {
    rowHolder.begin();
    rowHolder.selectValue("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1 FOR UPDATE");
    {
      test::HangingClient client(server.port(), "PUT", "/sync_tabel", R"({"id":"1","keterangan":"cut off"})");
      ASSERT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == 1; }));
    }  // it hangs up
    EXPECT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == 0; }, 3s)) << "the cut write waits on";
    rowHolder.commit();
    Empty();
    EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT keterangan FROM sync_tabel WHERE id = 1"), "as stored");
  }
  // The control session's way went silent at `silenced`, in the full
  // database, and its next ping is out by 2 s later, with nothing to say
  // its way is gone. A write on `pool` whose client hangs up while it waits
  // for a row lock (held by `rowHolder`) then has its kill wait on that
  // ping, and is cut off at this end; it is ended in the database once the
  // ping has timed out and another session has taken the control session's
  // place, and is never stored.
  void ACutWriteEndsOnceThePingTimesOut(ConnectionPool& pool, test::TwoWays& ways, Session& rowHolder,
                                        Clock::time_point silenced) {
    std::this_thread::sleep_until(silenced + 2s);
    rowHolder.begin();
    rowHolder.selectValue("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1 FOR UPDATE");
    std::atomic<bool> gone{false};
    auto write = std::async(std::launch::async, [&] {
      ways.OnARequest();
      auto lease = pool.acquire([&] { return gone.load(); });
      return test::ErrorOf([&] { lease->execute("UPDATE sync_tabel SET keterangan = 'cut off' WHERE id = 1"); });
    });
    ASSERT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == 1; }));
    gone = true;  // its client hangs up: its kill waits on the ping out, and cannot go
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(write.get(), kGivenUpText);
    // The control session's ping went out within a second of the silence, and
    // times out ControlSession::kIoTimeout later.
    EXPECT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == 0; },
                        ControlSession::kIoTimeout + 1s + kEndsWithin + 1s))
        << "the cut write still waited in the database " << test::Millis(Clock::now() - silenced)
        << " ms after the control session's way went silent";
    std::cout << "the cut write ended there " << test::Millis(Clock::now() - silenced)
              << " ms after the control session's way went silent\n";
    rowHolder.commit();
    Empty();
    EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT keterangan FROM sync_tabel WHERE id = 1"), "as stored");
  }
  // A pool on the application's account whose own sessions (its control
  // session) go their own way, through `toControl`, told a 3 s idle timeout
  // so the control session pings each second; two sessions of its requests
  // connected, straight to the database, and its control session wanted.
  struct ControlledThrough {
    explicit ControlledThrough(test::DbRelay& toControl)
        : ways([] { return As(kApp); },
               [&toControl] {
                 ConnectSettings s = As(kApp);
                 s.port = toControl.port();
                 return s;
               }),
          pool(std::ref(ways), 3, /*describe=*/false) {
      test::ShortIdleTimeoutThrough(toControl);
      ways.OnARequest();
      std::vector<ConnectionPool::Lease> warm;
      for (int i = 0; i < 2; ++i) warm.push_back(pool.acquire());
    }
    test::TwoWays ways;
    ConnectionPool pool;
  };
  std::string Value(const std::string& sql) { return admin_->selectValue(sql).value_or(""); }
  // Statements of the application's sessions that read or write `table`.
  int StatementsOn(const std::string& table) {
    return std::stoi(Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) +
                           "' AND command = 'Query' AND info LIKE '%" + table + "%'"));
  }

  std::optional<Session> admin_;  // an administrator's, connected before the database fills
  std::string maxConnections_;
  std::vector<std::unique_ptr<Session>> tellers_;
  std::atomic<bool> stopFilling_{false};
  std::thread filling_;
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
  EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT keterangan FROM sync_tabel WHERE id = 1"), "as stored");
}

// Banks set short idle timeouts, and the tellers take any place that comes
// free: the control session, idle between cuts, is kept from being reaped
// (the same session throughout), so a cut still has it.
TEST_F(DatabaseFull, TheControlSessionOutlivesAShortIdleTimeoutAndStillEndsACutWrite) {
  // Only the server's account gets the short timeout: the tellers' sessions
  // stay, as they would while they work.
  admin_->execute("SET GLOBAL init_connect = 'SET SESSION wait_timeout = IF(SUBSTRING_INDEX(USER(), ''@'', 1) = ''" +
                  std::string(kApp) + "'', 2, @@SESSION.wait_timeout)'");
  Full full = KeptFull(2);
  // A look-up now and then keeps one of the server's sessions in use.
  std::atomic<bool> quiet{false};
  std::thread lookUps([&] {
    while (!quiet) {
      full.server->Send("GET", "/sync_tabel", R"({"id":"1"})");
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(5s);  // past twice the idle timeout
  quiet = true;
  lookUps.join();
  EXPECT_EQ(ControlSessionId(), full.control) << "the control session was reaped";
  ACutWriteEndsThere(*full.server, *full.rowHolder);
}

// An administrator ends the control session and a teller takes its place
// at once: one of the server's idle sessions, connected under the same
// account, becomes the control session, rather than leave a cut unsent.
TEST_F(DatabaseFull, WhenTheControlSessionCannotConnectAgainAnIdleSessionTakesItsPlace) {
  Full full = KeptFull(4);
  admin_->execute("KILL CONNECTION " + full.control);
  ACutWriteEndsThere(*full.server, *full.rowHolder);
}

// No room for a kill: the server's account at the cap the bank set for it,
// its control session ended, and every session of the server's busy with a
// write that waits for a row lock, so none can take the control session's
// place. The writes' clients hang up, or the server stops: no kill reaches
// them, and they wait on in the database, but each runs in a transaction
// only the server's COMMIT would make lasting, so when the lock goes each
// ends rolled back: nothing the server gave up on is stored.
TEST_F(DatabaseFull, AWriteCutWithNoRoomForAKillIsNeverStored) {
  constexpr int kWrites = 4;
  const struct {
    const char* what;
    bool byStop;
    bool lockGoesAtOnce;  // the writes get their rows before they are cut off at this end
  } cases[] = {
      {"the clients hang up", false, false},
      {"the server stops", true, false},
      {"the clients hang up, and the lock goes a moment later", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSql("DELETE FROM sync_tabel WHERE id > 1; UPDATE sync_tabel SET keterangan = 'as stored' WHERE id = 1;"
           "INSERT INTO sync_tabel (id, nama_tabel, keterangan, flag_data) VALUES "
           "(2, 'kredit', 'as stored', 0), (3, 'kredit', 'as stored', 0), (4, 'kredit', 'as stored', 0)",
           "vzq_online");
    auto server = Server(kWrites);
    const std::string control = ControlSessionId();
    Session rowHolder([] { return DbConfig::FromEnv().Settings(""); });
    rowHolder.begin();
    rowHolder.selectValue("SELECT COUNT(*) FROM vzq_online.sync_tabel WHERE id <= 4 FOR UPDATE");
    std::vector<std::unique_ptr<test::HangingClient>> clients;
    for (int id = 1; id <= kWrites; ++id)
      clients.push_back(std::make_unique<test::HangingClient>(
          server->port(), "PUT", "/sync_tabel", R"({"id":")" + std::to_string(id) + R"(","keterangan":"cut off"})"));
    ASSERT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == kWrites; }));
    // The account holds as many sessions as the bank lets it, and loses its
    // control session.
    CapTheAccount(kWrites);
    admin_->execute("KILL CONNECTION " + control);
    if (c.byStop) {
      const auto stop = Clock::now();
      server->Stop();
      EXPECT_LT(Clock::now() - stop, 2500ms);
    } else {
      clients.clear();
    }
    if (c.lockGoesAtOnce) {
      // Their statements run to their end, unkilled, and they are cut off
      // before their COMMIT.
      std::this_thread::sleep_for(300ms);
      rowHolder.commit();
      EXPECT_TRUE(WaitFor([&] { return StatementsOn("sync_tabel") == 0; }));
    } else {
      // What this case is about: no kill could reach them, and they wait on.
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(StatementsOn("sync_tabel"), kWrites) << "a kill reached them: the account had room after all";
      rowHolder.commit();
    }
    EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT GROUP_CONCAT(keterangan ORDER BY id) FROM sync_tabel"),
              "as stored,as stored,as stored,as stored");
    clients.clear();
    server.reset();
    CapTheAccount(0);
    ASSERT_TRUE(WaitFor([&] {
      return Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) + "'") ==
             "0";
    }));
  }
}

// The control session is pinged before the database's idle timeout can reap
// it: once it has sat idle for a third of that timeout. An idle session that
// takes its place is judged by how long it has sat idle already, so one idle
// for most of the timeout is pinged at once, not a third of it later.
TEST_F(DatabaseFull, TheControlSessionIsPingedOnceItHasSatIdleForAThirdOfItsIdleTimeout) {
  constexpr int kIdleTimeout = 6;
  admin_->execute("SET GLOBAL init_connect = 'SET SESSION wait_timeout = IF(SUBSTRING_INDEX(USER(), ''@'', 1) = ''" +
                  std::string(kApp) + "'', " + std::to_string(kIdleTimeout) + ", @@SESSION.wait_timeout)'");
  Full full = KeptFull(1);
  const auto idleFor = [&](const std::string& id) {
    return std::stoi(Value("SELECT COALESCE(MAX(time), -1) FROM information_schema.PROCESSLIST WHERE id = " + id));
  };
  // A look-up now and then keeps the server's own session in use meanwhile.
  int most = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(kIdleTimeout + 2); Clock::now() < until;) {
    ASSERT_EQ(full.server->Send("GET", "/sync_tabel", R"({"id":"1"})").status, 200);
    for (int look = 0; look < 5; ++look) {
      most = std::max(most, idleFor(full.control));
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_LE(most, kIdleTimeout / 3 + 1) << "the control session sat idle " << most << " s";
  EXPECT_EQ(ControlSessionId(), full.control) << "the control session was reaped";

  // Its place taken by the pool's session, idle for half the timeout by then.
  const std::string pooled = Value("SELECT COALESCE(MIN(id), '') FROM information_schema.PROCESSLIST WHERE user = '" +
                                   std::string(kApp) + "' AND db = 'vzq_online'");
  ASSERT_NE(pooled, "");
  std::this_thread::sleep_for(std::chrono::seconds(kIdleTimeout / 2));
  admin_->execute("KILL CONNECTION " + full.control);
  EXPECT_TRUE(WaitFor([&] { return idleFor(pooled) == 0; }, 2s))
      << "the session that took the control session's place was not pinged at once (idle " << idleFor(pooled)
      << " s)";
  std::this_thread::sleep_for(std::chrono::seconds(kIdleTimeout));
  EXPECT_GE(idleFor(pooled), 0) << "the session that took the control session's place was reaped";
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

// The database stops a moment, again and again (a disk that stalls, a busy
// host), while other applications have filled it and take any place that
// comes free. Requests come while it is stopped: each waits the stall out on
// a session the server has. The question of the database's health that each
// stall brings finds it full, or not answering: it closes no session of the
// server's and takes none of its idle ones for the control session, so
// after five stalls the server holds the very sessions it held before, and
// no request failed.
TEST_F(DatabaseFull, AFullDatabaseThatStallsAgainAndAgainKeepsTheServersSessions) {
  constexpr int kSessions = 4;
  constexpr auto kStall = 3s;  // longer than a check's second and the control session's ping together
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto server = std::make_unique<test::TestServer>();
  ConnectSettings through = As(kApp);
  through.port = relay.port();
  server->dm().ApplyMyCon2Settings(through);
  {
    std::vector<ConnectionPool::Lease> warm;
    for (int i = 0; i < kSessions; ++i) warm.push_back(server->dm().MyCon2().acquire());
  }
  ASSERT_TRUE(WaitFor([&] { return ControlSessionId() != ""; })) << "no control session";
  Fill();
  KeepFull();
  // Asked on the administrator's session, connected before the database filled.
  const std::string sessions = "SELECT COALESCE(GROUP_CONCAT(id ORDER BY id), '') FROM information_schema.PROCESSLIST "
                               "WHERE user = '" + std::string(kApp) + "'";
  const std::string before = Value(sessions);
  for (int stall = 1; stall <= 5; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 500ms);  // idle long enough to be checked
    relay.Freeze();
    std::vector<std::future<int>> requests;
    for (int i = 0; i < kSessions; ++i)
      requests.push_back(std::async(std::launch::async, [&] {
        return server->Send("GET", "/sync_tabel", R"({"id":"1"})").status;
      }));
    std::this_thread::sleep_for(kStall);
    relay.Thaw();
    for (auto& r : requests) {
      ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(r.get(), 200);
    }
  }
  EXPECT_EQ(Value(sessions), before) << "the server's sessions (its control session among them) changed";
}

// The database's own process stops (a host that freezes it, a disk that
// stalls it) for longer than the control session's ping may take, again
// and again, while other applications have filled it and take any place
// that comes free. Requests come all the while: those that must connect in
// a stop fail at their login's bound, the others wait it out on the
// sessions the server has. Nothing needs the control session meanwhile (no
// kill, no lost session), so its ping, however late, gives up nothing: after
// each stop the server holds as many sessions as before, its control session
// among them.
TEST_F(DatabaseFull, AFullDatabaseThatStopsLongerThanThePingsTimeoutKeepsTheServersSessions) {
  constexpr int kClients = 16;
  constexpr auto kStop = ControlSession::kIoTimeout + 2s;
  auto server = Server(6);
  Fill();
  KeepFull();
  const std::string count =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '" + std::string(kApp) + "'";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = Value(count);
    std::this_thread::sleep_for(2s);  // idle: every session is checked before it serves again
    std::atomic<bool> stopping{true};
    std::vector<std::future<std::vector<int>>> clients;
    struct StopAtEnd {
      std::atomic<bool>& stopping;
      ~StopAtEnd() { stopping = false; }  // the clients go, whatever fails first
    } stopAtEnd{stopping};
    for (int i = 0; i < kClients; ++i)
      clients.push_back(std::async(std::launch::async, [&, i] {
        std::vector<int> statuses;
        while (stopping) {
          statuses.push_back(i % 2 == 0 ? server->Send("GET", "/sync_tabel", R"({"id":"1"})").status
                                        : server->Send("PUT", "/sync_tabel", R"({"id":"1","keterangan":"as stored"})")
                                              .status);
        }
        return statuses;
      }));
    {
      test::StoppedDatabase stopped(*admin_);
      std::this_thread::sleep_for(kStop);
    }
    stopping = false;
    for (auto& c : clients) {
      ASSERT_EQ(c.wait_for(60s), std::future_status::ready);
      for (int status : c.get()) EXPECT_TRUE(status == 200 || status == 500 || status == 503) << status;
    }
    std::this_thread::sleep_for(ConnectionPool::kWaitForSession - 5s);  // whatever was to replace the control session has
    const std::string after = Value(count);
    std::cout << "round " << round << ": the server's sessions " << before << " -> " << after << "\n";
    EXPECT_EQ(after, before) << "the server lost sessions to the other applications";
  }
}

// A session's way goes silent in a database that is full: the question's
// connect is refused for want of room, which says the database is there, so
// the session checked is given up; but no session given up could be
// replaced, so those idle beside it (on a way that works) stay and serve the
// request, and the control session, its ping out on the silent way too, is
// kept rather than closed for a connect there is no room for.
TEST_F(DatabaseFull, ARefusalForWantOfRoomGivesUpOnlyTheSessionChecked) {
  const auto port = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay silent(port), whole(port);
  std::atomic<int> made{0};
  // The first session of the requests' (the one given back last) and the
  // control session go the way that falls silent; the others another.
  test::TwoWays ways(
      [&] {
        ConnectSettings s = As(kApp);
        s.port = (made++ == 0 ? silent : whole).port();
        return s;
      },
      [&] {
        ConnectSettings s = As(kApp);
        s.port = silent.port();
        return s;
      });
  ConnectionPool pool(std::ref(ways), 3, /*describe=*/false);
  ways.OnARequest();
  std::vector<std::string> others;
  {
    std::vector<ConnectionPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(pool.acquire());
    for (int i = 1; i < 3; ++i) others.push_back(test::ConnectionId(*leases[i]));
    leases[1] = {};
    leases[2] = {};
    leases[0] = {};  // given back last: checked first
  }
  ASSERT_TRUE(WaitFor([&] { return ControlSessionId() != ""; })) << "no control session";
  const std::string control = ControlSessionId();
  CapTheAccount(4);  // its three sessions and its control session: not one more
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);
  silent.SilenceOpenConnections();
  std::string served;
  const std::string error = test::ErrorOf([&] { served = test::ConnectionId(*pool.acquire()); });
  ASSERT_EQ(error, "");
  EXPECT_TRUE(served == others[0] || served == others[1]) << "served on " << served;
  for (const auto& id : others)
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id), "1")
        << "session " << id << ", idle on a way that works, was given up";
  // The control session's ping, out on the silent way since the question
  // began, has been judged by now (a second after it was sent): kept, since
  // only a refusal answered elsewhere. Both sessions still serve the pool
  // (neither was taken for a control session in its place): two requests at
  // once are served on them.
  std::this_thread::sleep_for(2s);
  std::vector<std::string> both(2);
  const std::string busy = test::ErrorOf([&] {
    auto first = pool.acquire();
    auto second = pool.acquire();
    both = {test::ConnectionId(*first), test::ConnectionId(*second)};
  });
  EXPECT_EQ(busy, "");
  std::sort(both.begin(), both.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(both, others);
  EXPECT_EQ(ControlSessionId(), control) << "the control session was replaced";
}

// The control session's way goes silent in a database that others have
// filled (a proxy whose backend for it is gone, say), while the server's
// other sessions reach the database: the question its ping asks finds only
// refusals for want of room, which say the database is there but not that
// the ping's way is gone. The ping times out at the session's I/O timeout
// all the same: the control session is closed then and, there being no room
// for another, one of the server's idle sessions takes its place. A write
// cut off meanwhile, which no kill could reach, is ended in the database
// then, and never stored. (A relay tells the control session the database
// reaps an idle session after 3 s, so it pings each second.)
TEST_F(DatabaseFull, AControlSessionWhosePingNeverComesIsReplacedOnceThePingTimesOut) {
  test::DbRelay toControl(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ControlledThrough controlled(toControl);
  ConnectionPool& pool = controlled.pool;
  ASSERT_TRUE(WaitFor([&] { return ControlSessionId() != ""; })) << "no control session";
  Session rowHolder([] { return DbConfig::FromEnv().Settings(""); });
  rowHolder.connect();
  Fill();
  KeepFull();
  toControl.SilenceOpenConnections();
  const auto silent = Clock::now();
  ACutWriteEndsOnceThePingTimesOut(pool, controlled.ways, rowHolder, silent);
}

// The control session's way goes silent in a full database, and nothing
// needs it (no kill, no lost session): its ping, overdue, has the database
// asked once a second, and the answers are only refusals for want of room.
// Once the ping is past the control session's I/O timeout the database is
// asked no more for it, and the control session is kept until a call needs
// it: a silent way costs the database no endless stream of refused connects,
// and the server no session.
TEST_F(DatabaseFull, AControlSessionsPingPastItsTimeoutHasTheDatabaseAskedNoMore) {
  test::DbRelay toControl(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ControlledThrough controlled(toControl);
  ASSERT_TRUE(WaitFor([&] { return ControlSessionId() != ""; })) << "no control session";
  const std::string control = ControlSessionId();
  Fill();
  KeepFull();
  toControl.SilenceOpenConnections();
  const auto silent = Clock::now();
  // Its next ping goes out within a second, and is overdue a second later.
  std::this_thread::sleep_until(silent + 3s);
  const std::size_t asking = toControl.Accepted();
  std::this_thread::sleep_for(2s);
  EXPECT_GE(toControl.Accepted() - asking, 1u) << "the overdue ping had the database asked nothing";
  // Its ping went out a second after the silence at the latest: past its
  // timeout by this, with room for a question still under way.
  std::this_thread::sleep_until(silent + 1s + ControlSession::kIoTimeout + 1500ms);
  const std::size_t asked = toControl.Accepted();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(toControl.Accepted() - asked, 0u) << "the database was still asked for a ping past its timeout";
  EXPECT_EQ(ControlSessionId(), control) << "the control session was given up with nothing that needed it";
}

// As above, but the control session is one of the server's sessions that
// took its place (an administrator ended the one of its own, and the
// tellers took that place at once): connected with the long I/O timeout a
// request's statements need, its ping still times out at the control
// session's own. Another idle session of the server's then takes its place.
TEST_F(DatabaseFull, AnAdoptedControlSessionWhosePingNeverComesIsReplacedOnceThePingTimesOut) {
  const auto port = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay silent(port);
  test::ShortIdleTimeoutThrough(silent);
  std::atomic<int> made{0};
  // The requests' first session goes the way that falls silent, the others
  // and the pool's own straight to the database.
  test::TwoWays ways(
      [&] {
        ConnectSettings s = As(kApp);
        if (made++ == 0) s.port = silent.port();
        return s;
      },
      [] { return As(kApp); });
  ConnectionPool pool(std::ref(ways), 4, /*describe=*/false);
  ways.OnARequest();
  {
    std::vector<ConnectionPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(pool.acquire());
    leases[1] = {};
    leases[2] = {};
    leases[0] = {};  // given back last: the first to take the control session's place
  }
  ASSERT_TRUE(WaitFor([&] { return ControlSessionId() != ""; })) << "no control session";
  Session rowHolder([] { return DbConfig::FromEnv().Settings(""); });
  rowHolder.connect();
  Fill();
  KeepFull();
  silent.ForgetRequests();
  admin_->execute("KILL CONNECTION " + ControlSessionId());
  // The session on the silent way pings once a second now, as the control session.
  ASSERT_TRUE(silent.WaitForRequest(std::string("\x01\x00\x00\x00\x0e", 5), 10s)) << "not adopted";
  silent.SilenceOpenConnections();
  const auto silenced = Clock::now();
  ACutWriteEndsOnceThePingTimesOut(pool, ways, rowHolder, silenced);
}

}  // namespace
}  // namespace lumora
