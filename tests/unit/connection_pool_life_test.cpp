// A pool created and destroyed at once, as when a profile is applied and
// replaced, or the server stops before any request came: no database is
// needed, since a pool connects nothing until it is used. Its end must
// never wait for a wake its threads were given before they began to wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "framework/db/ConnectionPool.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A lost wake-up hangs a pool's end for good, while a busy machine only
// slows every pool down: so one pool's life is bounded, never the whole
// run's, and far beyond what starting and joining its threads takes on a
// machine whose cores are all taken.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kOnePoolWithin = 60s;
#else
constexpr auto kOnePoolWithin = 30s;
#endif

TEST(ConnectionPoolLife, APoolDestroyedRightAfterItIsCreatedNeverHangs) {
  constexpr int kPools = 5000;
  auto ended = std::make_shared<std::atomic<int>>(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // On a thread of its own, so a pool that hangs fails the test instead of
  // holding it: that thread is then left behind.
  std::thread cycles([ended, done = std::move(done)]() mutable {
    for (int i = 0; i < kPools; ++i) {
      { ConnectionPool pool([] { return ConnectSettings{}; }, 4); }
      ++*ended;
    }
    done.set_value();
  });
  int seen = 0;
  auto movedAt = Clock::now();
  while (finished.wait_for(100ms) != std::future_status::ready) {
    if (const int now = ended->load(); now != seen) {
      seen = now;
      movedAt = Clock::now();
    } else if (Clock::now() - movedAt > kOnePoolWithin) {
      cycles.detach();
      FAIL() << "pool " << seen + 1 << " of " << kPools << " never ended";
    }
  }
  cycles.join();
}

}  // namespace
}  // namespace lumora
