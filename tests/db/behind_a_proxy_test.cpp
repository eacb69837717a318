// A database behind HAProxy, as a bank runs one in front of a standby or a
// cluster. The proxy acknowledges what the program sends whatever becomes of
// the server behind it, so the system's TCP tells nothing of a server that
// is gone: only the database's own answers do. The primary is a host of the
// test's own that vanishes without a word (FarHost); the backup is the
// second test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "tests/support/DbRelay.h"
#include "tests/support/FarHost.h"
#include "tests/support/Haproxy.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::Millis;
using test::RunSql;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "behind_proxy";
constexpr std::size_t kPlaces = 8;
constexpr std::size_t kClients = 8;
// A request is answered within this of the proxy's failover (or of its
// asking, when that came later).
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kServedWithin = 4s;
#else
constexpr auto kServedWithin = 2s;
#endif

class BehindAProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (bool second : {false, true}) RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema, "", second);
  }

  void SetUp() override {
    const DbConfig db = DbConfig::FromEnv();
    try {
      far_.emplace();
    } catch (const test::FarHost::Unavailable& e) {
      GTEST_SKIP() << "no host of the test's own to make vanish: " << e.what();
    }
    primary_.emplace(far_->Listen(), std::vector<unsigned short>{static_cast<unsigned short>(db.port)});
    try {
      proxy_.emplace(std::vector<test::Haproxy::Server>{
          {"primary", far_->address(), primary_->port(), false, ShutsDownSessions()},
          {"backup", "127.0.0.1", static_cast<unsigned short>(db.port2), true, ShutsDownSessions()}});
    } catch (const test::Haproxy::Unavailable& e) {
      GTEST_SKIP() << "no proxy: " << e.what();
    }
  }
  // Whether the proxy closes the connections to a server it marks down.
  virtual bool ShutsDownSessions() const { return false; }

  // Every place of the pool connected, each session on the primary.
  static void EveryPlaceOnThePrimary(ConnectionPool& pool) {
    std::vector<ConnectionPool::Lease> warm;
    for (std::size_t i = 0; i < kPlaces; ++i) {
      warm.push_back(pool.acquire());
      ASSERT_EQ(warm.back()->selectValue("SELECT @@port"), std::to_string(DbConfig::FromEnv().port));
    }
  }

  ConnectSettings ThroughTheProxy() const {
    ConnectSettings s = DbConfig::FromEnv().Settings(kSchema);
    s.host = "127.0.0.1";
    s.port = proxy_->port();
    return s;
  }

  std::optional<test::FarHost> far_;
  std::optional<test::DbRelay> primary_;  // goes before its host
  std::optional<test::Haproxy> proxy_;    // goes first
};

// The primary vanishes while the pool's sessions sit idle on it, and
// clients keep asking. Each check of an idle session is taken in by the
// proxy and never answered; the database answers elsewhere once the proxy
// has failed over, and from then on every request is answered from the
// backup within moments: none refused as if the database were full, none
// failed, none held until its wait is over.
TEST_F(BehindAProxy, EveryRequestIsServedWithinMomentsOfTheProxysFailover) {
  const DbConfig db = DbConfig::FromEnv();
  const std::string backupPort = std::to_string(db.port2);
  ConnectionPool pool([this] { return ThroughTheProxy(); }, kPlaces);
  ASSERT_NO_FATAL_FAILURE(EveryPlaceOnThePrimary(pool));
  std::this_thread::sleep_for(3s);  // idle, as between a bank's busy hours
  far_->Vanish();
  const auto vanished = Clock::now();

  struct Answer {
    Clock::time_point asked, answered;
    std::string what;
  };
  std::vector<std::vector<Answer>> answers(kClients);
  std::vector<std::thread> clients;
  const auto until = vanished + 15s;
  for (std::size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      while (Clock::now() < until) {
        Answer a;
        a.asked = Clock::now();
        try {
          a.what = pool.acquire()->selectValue("SELECT @@port").value_or("?");
        } catch (const DbError& e) {
          a.what = e.what();
        }
        a.answered = Clock::now();
        answers[c].push_back(std::move(a));
      }
    });
  }
  for (auto& t : clients) t.join();

  const std::optional<Clock::time_point> down = proxy_->MarkedDown("primary");
  ASSERT_TRUE(down) << "the proxy never marked its primary down";
  std::size_t count = 0;
  Clock::duration latest{0};
  for (std::size_t c = 0; c < kClients; ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    for (const Answer& a : answers[c]) {
      ++count;
      EXPECT_EQ(a.what, backupPort) << "asked " << Millis(a.asked - vanished) << " ms after the primary vanished";
      const auto due = std::max(a.asked, *down) + kServedWithin;
      EXPECT_LE(a.answered, due) << "asked " << Millis(a.asked - vanished) << " ms after the primary vanished, answered "
                                 << Millis(a.answered - *down) << " ms after the proxy's failover";
      latest = std::max(latest, a.answered - std::max(a.asked, *down));
    }
  }
  std::cout << "[ figures ] the proxy failed over " << Millis(*down - vanished) << " ms after the primary vanished; "
            << count << " requests, each answered at most " << Millis(latest)
            << " ms after the failover or its asking\n";
}

// The same behind a proxy that closes the connections to a server it marks
// down, as the README advises (HAProxy's `on-marked-down shutdown-sessions`):
// the pool's idle sessions and the checks on them hear their end. Connects
// made while the proxy still sends them to the primary are taken in and then
// closed by the proxy before any login; nothing of such a request ran, and
// its connect is made again: no request fails, whether the pool sat idle or
// its clients kept it busy when the primary vanished.
class BehindAProxyThatShutsDownSessions : public BehindAProxy {
 protected:
  bool ShutsDownSessions() const override { return true; }

  // How the primary goes: its host vanishes without a word, or its
  // database stops (its connections end, new ones are refused).
  enum class Loss { kHostVanishes, kDatabaseStops };
  void Lose(Loss loss) {
    if (loss == Loss::kHostVanishes) {
      far_->Vanish();
    } else {
      primary_->StopListening();
      primary_->SeverClients();
    }
  }

  // The pool's sessions on the primary, then `kClients` clients asking for
  // 15 s from the moment it is lost (`busy`: from 3 s before): every
  // request is answered, by the primary or the backup.
  void NoRequestFailsAcrossTheFailover(bool busy, Loss loss = Loss::kHostVanishes) {
    const DbConfig db = DbConfig::FromEnv();
    const std::string primaryPort = std::to_string(db.port), backupPort = std::to_string(db.port2);
    ConnectionPool pool([this] { return ThroughTheProxy(); }, kPlaces);
    ASSERT_NO_FATAL_FAILURE(EveryPlaceOnThePrimary(pool));
    std::atomic<bool> asking{busy};
    std::atomic<bool> over{false};
    std::vector<std::vector<std::string>> failures(kClients);
    std::vector<std::size_t> served(kClients, 0);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        while (!over) {
          if (!asking) {
            std::this_thread::sleep_for(10ms);
            continue;
          }
          try {
            const std::string port = pool.acquire()->selectValue("SELECT @@port").value_or("?");
            if (port == primaryPort || port == backupPort)
              ++served[c];
            else
              failures[c].push_back("answered " + port);
          } catch (const DbError& e) {
            failures[c].push_back(e.what());
          }
        }
      });
    }
    std::this_thread::sleep_for(3s);  // idle, or busy, as a bank's hours go
    Lose(loss);
    const auto gone = Clock::now();
    asking = true;
    std::this_thread::sleep_for(15s);
    over = true;
    for (auto& t : clients) t.join();
    const std::optional<Clock::time_point> down = proxy_->MarkedDown("primary");
    ASSERT_TRUE(down) << "the proxy never marked its primary down";
    std::size_t count = 0, failed = 0;
    for (std::size_t c = 0; c < kClients; ++c) {
      count += served[c];
      failed += failures[c].size();
      EXPECT_TRUE(failures[c].empty()) << "client " << c << ": " << failures[c].size()
                                       << " requests failed, the first with: " << failures[c].front();
    }
    EXPECT_GT(count, 0u);
    std::cout << "[ figures ] " << count << " requests served, " << failed << " failed; the proxy failed over "
              << Millis(*down - gone) << " ms after the primary was lost\n";
  }
};

TEST_F(BehindAProxyThatShutsDownSessions, NoRequestFailsWhenThePrimaryVanishesUnderAnIdlePool) {
  NoRequestFailsAcrossTheFailover(/*busy=*/false);
}

TEST_F(BehindAProxyThatShutsDownSessions, NoRequestFailsWhenThePrimaryVanishesUnderBusyClients) {
  NoRequestFailsAcrossTheFailover(/*busy=*/true);
}

// The primary's database stops instead: the proxy hears its connections end
// and its new ones refused, and until it marks the primary down it takes in
// clients' connects, tries the primary, and closes them before any login.
TEST_F(BehindAProxyThatShutsDownSessions, NoRequestFailsWhenThePrimarysDatabaseStopsUnderAnIdlePool) {
  NoRequestFailsAcrossTheFailover(/*busy=*/false, Loss::kDatabaseStops);
}

TEST_F(BehindAProxyThatShutsDownSessions, NoRequestFailsWhenThePrimarysDatabaseStopsUnderBusyClients) {
  NoRequestFailsAcrossTheFailover(/*busy=*/true, Loss::kDatabaseStops);
}

}  // namespace
}  // namespace lumora
