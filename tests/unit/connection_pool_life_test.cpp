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

#if defined(__SANITIZE_ADDRESS__)
constexpr auto kAllWithin = 60s;
#else
constexpr auto kAllWithin = 20s;
#endif

TEST(ConnectionPoolLife, APoolDestroyedRightAfterItIsCreatedNeverHangs) {
  constexpr int kPools = 5000;
  auto made = std::make_shared<std::atomic<int>>(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // On a thread of its own, so a pool that hangs fails the test instead of
  // holding it: that thread is then left behind.
  std::thread cycles([made, done = std::move(done)]() mutable {
    for (int i = 0; i < kPools; ++i) {
      ConnectionPool pool([] { return ConnectSettings{}; }, 4);
      ++*made;
    }
    done.set_value();
  });
  if (finished.wait_for(kAllWithin) != std::future_status::ready) {
    cycles.detach();
    FAIL() << "pool " << made->load() + 1 << " of " << kPools << " never ended";
  }
  cycles.join();
}

}  // namespace
}  // namespace lumora
