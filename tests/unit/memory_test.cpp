// When the process gives free memory back to the system: once what it holds
// free in memory has grown past a floor while answers flow, or a few MiB once
// they have stopped; never again and again for memory given back already.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/Memory.h"
#include "tests/support/CapturedStderr.h"
#include "tests/unit/HttpTestSupport.h"
#include "tests/unit/MemoryHoles.h"

namespace lumora {
namespace {

using test::Holes;

TEST(MemoryKeeper, GivesBackWhatGrewOnceAndNotAgainWhileBusy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's here";
#else
  TuneAllocator();
  struct Case {
    const char* name;
    bool busy;                 // answers flow throughout
    std::size_t freedMib;      // left free between pieces in use
    int givenBack;             // times, in four seconds
  } cases[] = {
      {"busy, free memory below the floor", true, 128, 0},
      {"busy, free memory past the floor", true, 320, 1},
      {"quiet, a few tens of MiB free", false, 48, 1},
  };
  for (const auto& c : cases) {
    std::atomic<int> givenBack{0};
    MemoryKeeper keeper([&] { ++givenBack; });
    if (c.busy) keeper.NoteAnswer();
    const std::size_t before = ResidentBytes();
    {
      Holes holes(c.freedMib);
      const std::size_t holding = ResidentBytes();
      for (int tick = 0; tick < 40; ++tick) {  // answers keep coming, nothing grows
        if (c.busy) keeper.NoteAnswer();
        std::free(std::malloc(64 * 1024));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_EQ(givenBack, c.givenBack) << c.name;
      if (c.givenBack > 0) {
        EXPECT_LT(ResidentBytes() + (c.freedMib << 20) * 3 / 4, holding) << c.name;
      }
    }
    GiveBackFreeMemory();
    EXPECT_LT(ResidentBytes(), before + (std::size_t(16) << 20)) << c.name;
  }
#endif
}

// What the threads the keeper also asks throw (no memory for a message to a
// loop, say) ends neither the process nor the keeper: it is logged once, and
// the next giving back asks them again. (It ended the process.)
TEST(MemoryKeeper, AFailureOfTheOthersIsLoggedOnceAndTheKeeperGoesOn) {
  TuneAllocator();
  std::atomic<int> asked{0};
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    {
      MemoryKeeper keeper([&] {
        ++asked;
        throw std::runtime_error("no memory");
      });
      // Memory free in the process, more each round: the keeper gives it
      // back. The holes stay, so what the keeper measures after giving back
      // is not changed by their going; more are made should the keeper have
      // measured after some were made.
      std::vector<std::unique_ptr<Holes>> holes;
      for (int round = 1; round <= 2; ++round) {
        for (int more = 0; more < 3 && asked < round; ++more) {
          holes.push_back(std::make_unique<Holes>(48));
          test::Eventually([&] { return asked >= round; }, 5);
        }
        EXPECT_GE(asked, round);
      }
    }
    lines = err.Lines();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"error: giving memory back: no memory"});
}

}  // namespace
}  // namespace lumora
