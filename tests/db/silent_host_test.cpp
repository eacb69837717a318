// A database host that vanishes without a word, as one does when it loses
// power or its cable is cut: no FIN, no reset, only silence. The host is a
// relay to a real MariaDB server, on a machine of the test's own (FarHost)
// whose answers stop reaching us. Nothing the database says could tell the
// program, so the system must: every connection to the host ends within
// the system's bound whether a statement waits on it or nothing does, and a
// request is never handed a session that sat idle on it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "tests/support/DbRelay.h"
#include "tests/support/FarHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::ConnectionId;
using test::DbConfig;
using test::Millis;
using test::RunSql;
using test::Sleeping;
using test::WaitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "silent_host";
// The system ends a connection whose peer stopped acknowledging 11 s after
// it last heard from it; with room for a loaded machine. The read timeout,
// what would end it otherwise, is 600 s.
constexpr auto kEndedWithin = 20s;
// A request on a session checked first waits for the check (1 s) and a
// connect; handed one idle on the vanished host, it would wait the whole
// bound above.
constexpr auto kServedWithin = 5s;

class SilentHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema); }

  void SetUp() override {
    try {
      far_.emplace();
    } catch (const test::FarHost::Unavailable& e) {
      GTEST_SKIP() << "no host of the test's own to make vanish: " << e.what();
    }
    relay_.emplace(far_->Listen(), std::vector<unsigned short>{static_cast<unsigned short>(Direct().port)});
  }

  // A host of its own again, the way to it not failed over: the one before
  // has vanished for good.
  void AnotherHost() {
    relay_.reset();
    far_.reset();
    far_.emplace();
    relay_.emplace(far_->Listen(), std::vector<unsigned short>{static_cast<unsigned short>(Direct().port)});
    failedOver_ = false;
  }

  static ConnectSettings Direct() { return DbConfig::FromEnv().Settings(kSchema); }
  // The database through the far host, until it fails over: from then on
  // straight to it, as to a standby at another address.
  ConnectSettings Current() const {
    ConnectSettings s = Direct();
    if (!failedOver_) {
      s.host = far_->address();
      s.port = relay_->port();
    }
    return s;
  }

  std::optional<test::FarHost> far_;
  std::optional<test::DbRelay> relay_;  // goes before the host
  std::atomic<bool> failedOver_{false};
};

// What a socket of a session came to once its host went silent: when it
// ended (nullopt: not within the bound) and the error it ended with.
struct SocketEnd {
  std::optional<Clock::time_point> at;
  int error = 0;
};
SocketEnd WaitForEnd(int socket, Clock::time_point by) {
  SocketEnd end;
  pollfd p{socket, POLLIN, 0};
  for (auto now = Clock::now(); now < by; now = Clock::now()) {
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(by - now).count());
    if (::poll(&p, 1, ms) <= 0) continue;
    end.at = Clock::now();
    socklen_t len = sizeof end.error;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &end.error, &len);
    break;
  }
  return end;
}

// The host vanishes while one session waits for a statement's answer and
// another waits for nothing. The system ends both, and the statement fails
// as a lost connection, instead of waiting out the SLEEP's 60 s and then
// for an answer that never comes; in its transaction, it fails without a
// try on a fresh session. The pool's control session reaches the database
// straight, so it sees the statement's first run end there: only the rule
// keeps the read from running again.
TEST_F(SilentHost, EveryConnectionToAVanishedHostEndsWithinTheBound) {
  // A connect to the vanished host is never accepted (its answers go
  // nowhere), so the relay cannot count one: the requests' connects are
  // counted as they ask for their settings.
  std::atomic<int> requestConnects{0};
  test::TwoWays ways(
      [&] {
        ++requestConnects;
        return Current();
      },
      [] { return Direct(); });
  ways.OnARequest();
  ConnectionPool pool(std::ref(ways), 4);
  auto quiet = pool.acquire();
  ASSERT_EQ(quiet->selectValue("SELECT 1"), "1");
  const int quietSocket = static_cast<int>(mysql_get_socket(quiet->handle()));

  struct Failure {
    unsigned code = 0;
    std::string message;
    Clock::time_point at;
  };
  std::promise<std::string> started;
  std::atomic<int> waitingSocket{-1};
  std::atomic<int> connectsBefore{0};
  auto waiting = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire();
    waitingSocket = static_cast<int>(mysql_get_socket(lease->handle()));
    connectsBefore = requestConnects.load();
    started.set_value(ConnectionId(*lease));
    Failure failure;
    try {
      // In a transaction, as a write's statements run: a read lost there
      // fails, rather than running again on a fresh session.
      lease->begin();
      lease->execute("SELECT SLEEP(60)");
    } catch (const DbError& e) {
      failure = {e.code(), e.what(), {}};
    }
    failure.at = Clock::now();
    return failure;
  });
  const std::string id = started.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));

  far_->Vanish();
  const auto vanished = Clock::now();
  const SocketEnd quietEnd = WaitForEnd(quietSocket, vanished + kEndedWithin);
  const bool endedByItself = waiting.wait_until(vanished + kEndedWithin) == std::future_status::ready;
  if (!endedByItself) {
    // Only the read timeout would end it: it is cut off here, so the test
    // ends and says how it failed.
    ::shutdown(waitingSocket, SHUT_RDWR);
    ADD_FAILURE() << "the statement still waited " << Millis(kEndedWithin) << " ms after its host vanished";
  }
  const Failure failure = waiting.get();
  if (endedByItself) {
    std::cout << "[ figures ] the statement failed " << Millis(failure.at - vanished)
              << " ms after its host vanished: " << failure.message << "\n";
    EXPECT_TRUE(IsConnectionLost(failure.code)) << failure.code << " " << failure.message;
  }
  EXPECT_EQ(requestConnects.load(), connectsBefore.load()) << "the lost statement tried a fresh session";

  if (quietEnd.at) {
    std::cout << "[ figures ] the idle session's socket ended " << Millis(*quietEnd.at - vanished)
              << " ms after its host vanished (" << std::strerror(quietEnd.error) << ")\n";
    EXPECT_EQ(quietEnd.error, ETIMEDOUT);
  } else {
    ADD_FAILURE() << "the idle session's socket was still open " << Millis(kEndedWithin)
                  << " ms after its host vanished";
  }

  // The relay holds the database's end open, where the SLEEP would run on
  // after the test.
  try {
    RunSql("KILL " + id);
  } catch (const std::exception&) {
    // It had ended already.
  }
}

// Sessions sit idle on the host when it vanishes, and from then on the
// database is reached another way (a failover). A request is served at
// once on a fresh session, not handed one of those to wait on until the
// system ends it: the check on borrow finds it silent first, the only one
// idle included.
TEST_F(SilentHost, ARequestIsNotHandedASessionIdleOnAVanishedHost) {
  for (const std::size_t idle : {1u, 2u}) {
    SCOPED_TRACE("sessions idle on the host: " + std::to_string(idle));
    if (idle > 1) AnotherHost();
    ConnectionPool pool([this] { return Current(); }, 4);
    {
      std::vector<ConnectionPool::Lease> leases;
      for (std::size_t i = 0; i < idle; ++i) {
        leases.push_back(pool.acquire());
        ASSERT_EQ(leases.back()->selectValue("SELECT 1"), "1");
      }
    }
    far_->Vanish();
    failedOver_ = true;
    std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 500ms);

    const auto asked = Clock::now();
    auto request = std::async(std::launch::async, [&]() -> std::string {
      try {
        return pool.acquire()->selectValue("SELECT 1").value_or("NULL");
      } catch (const DbError& e) {
        return e.what();
      }
    });
    if (request.wait_for(kServedWithin) != std::future_status::ready) {
      ADD_FAILURE() << "no answer " << Millis(kServedWithin)
                    << " ms after the request: it was handed a session idle on the vanished host";
      pool.CancelWork(Clock::now());  // cut off at this end at once, so the test ends
    }
    const std::string answer = request.get();
    const auto took = Clock::now() - asked;
    std::cout << "[ figures ] a request after the host vanished was served in " << Millis(took) << " ms\n";
    EXPECT_EQ(answer, "1");
    EXPECT_LT(took, kServedWithin);
  }
}

// Many sessions sit idle on the host when it vanishes: one check finds it
// silent, for every session idle as long, so requests in a row are served
// at once, not each held by a check of its own.
TEST_F(SilentHost, OneCheckGivesUpEverySessionIdleOnAVanishedHost) {
  constexpr std::size_t kIdle = 8;
  ConnectionPool pool([this] { return Current(); }, 16);
  {
    std::vector<ConnectionPool::Lease> warm;
    for (std::size_t i = 0; i < kIdle; ++i) warm.push_back(pool.acquire());
  }
  far_->Vanish();
  failedOver_ = true;
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 500ms);

  const auto first = Clock::now();
  for (int i = 1; i <= 12; ++i) {
    const auto asked = Clock::now();
    std::optional<std::string> answer;
    try {
      answer = pool.acquire()->selectValue("SELECT 1");
    } catch (const DbError& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(answer, "1");
    EXPECT_LT(Clock::now() - asked, kServedWithin) << "request " << i;
  }
  std::cout << "[ figures ] 12 requests in a row after the host vanished took " << Millis(Clock::now() - first)
            << " ms\n";
  EXPECT_LT(Clock::now() - first, 4s) << "the requests were each held by a check of their own";
}

// The host the control session reaches the database through vanishes, and a
// session lost in the middle of its statement is then to be judged: the
// look the control session sends for it is taken in by nobody, and left out
// once its second is over. A look's answer may take as long as the database
// runs it, but nothing acknowledged this one: its way is gone, as a checked
// session's whose ping nothing acknowledged, a second after it went. The
// control session connects again (the way has failed over by then) and the
// lost statement is ended in the database within moments, not once the
// look has been out for the control session's I/O timeout.
TEST_F(SilentHost, ALookThatNothingAcknowledgedGivesUpTheControlSessionASecondAfter) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr auto kEndsWithin = 6s;
#else
  constexpr auto kEndsWithin = 3s;  // its look's second, a second to be judged, a connect, a look and a kill
#endif
  test::DbRelay toLost(static_cast<unsigned short>(Direct().port));
  test::TwoWays ways(
      [&] {
        ConnectSettings s = Direct();
        s.port = toLost.port();
        return s;
      },
      [this] { return Current(); });
  ConnectionPool pool(std::ref(ways), 2);
  std::promise<std::string> started;
  auto lost = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire();
    started.set_value(ConnectionId(*lease));
    return test::ErrorOf([&] { lease->execute("DO SLEEP(30)"); });
  });
  const std::string id = started.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
  ASSERT_TRUE(WaitFor([&] { return relay_->Accepted() == 1; })) << "the control session did not connect through the host";
  far_->Vanish();
  failedOver_ = true;
  const auto lostAt = Clock::now();
  toLost.SeverClients();
  ASSERT_EQ(lost.wait_for(10s), std::future_status::ready);
  EXPECT_NE(lost.get(), "");
  const bool ended = WaitFor([&] { return !test::Running(id); }, kEndsWithin);
  std::cout << "[ figures ] the lost statement " << (ended ? "ended" : "still ran") << " "
            << Millis(Clock::now() - lostAt) << " ms after the control session's host vanished\n";
  EXPECT_TRUE(ended) << "the control session was kept for a look that nothing acknowledged";
  try {
    RunSql("KILL " + id);  // the relay holds the database's end open
  } catch (const std::exception&) {
    // It had ended already.
  }
}

}  // namespace
}  // namespace lumora
