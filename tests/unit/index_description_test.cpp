// When a pool reads its database's description of its indexes again, and
// which read it keeps, without a database: each case is one order in which
// the describer's reads, the first use, a change of settings or node and a
// bounded read that ran long land, and what each call must answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/IndexDescription.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = IndexDescription::Clock;

struct Step {
  enum Call {
    kUsed,
    kSettingsChanged,
    kNodeChanged,
    kRanLong,
    kBegin,     // expects whether a read begins (its generation is kept for kDone)
    kDone,      // the read begun last gives `read` ("" for a failed read)
    kCurrent,   // expects what is known ("" for nothing)
    kNextDue,   // expects ms after the case began, -1 for never
  } call;
  std::chrono::milliseconds at{0};
  std::string read;   // kDone: the name of the description read; kCurrent: expected
  long long due = 0;  // kNextDue
  bool begins = false;
};

Step Do(Step::Call call, std::chrono::milliseconds at = 0ms) { return Step{call, at}; }
Step Begins(bool begins, std::chrono::milliseconds at) { return Step{Step::kBegin, at, "", 0, begins}; }
Step Read(std::string what, std::chrono::milliseconds at) { return Step{Step::kDone, at, std::move(what)}; }
Step Known(std::string what) { return Step{Step::kCurrent, 0ms, std::move(what)}; }
Step Due(long long ms) { return Step{Step::kNextDue, 0ms, "", ms}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
};

void Play(const Case& c) {
  SCOPED_TRACE(c.what);
  IndexDescription d;
  const auto start = Clock::now();
  std::optional<std::uint64_t> begun;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const auto now = start + s.at;
    switch (s.call) {
      case Step::kUsed: d.Used(now); break;
      case Step::kSettingsChanged: d.SettingsChanged(now); break;
      case Step::kNodeChanged: d.NodeChanged(now); break;
      case Step::kRanLong: d.RanLong(now); break;
      case Step::kBegin: {
        const auto generation = d.Begin(now);
        EXPECT_EQ(generation.has_value(), s.begins);
        if (generation) begun = generation;
        break;
      }
      case Step::kDone: {
        ASSERT_TRUE(begun);
        // A description told apart by the name of its one table.
        std::shared_ptr<const TableIndexes> read;
        if (!s.read.empty()) {
          auto t = std::make_shared<TableIndexes>("bank");
          t->addTable("", s.read);
          read = t;
        }
        d.Done(*begun, read, now);
        break;
      }
      case Step::kCurrent: {
        const auto current = d.Current();
        EXPECT_EQ(current ? (current->of("", s.read) ? s.read : "another") : "", s.read);
        break;
      }
      case Step::kNextDue: {
        const auto due = d.NextDue();
        EXPECT_EQ(due == Clock::time_point::max()
                      ? -1
                      : std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count(),
                  s.due);
        break;
      }
    }
  }
}

TEST(IndexDescription, WhenItIsReadAndWhichReadItKeeps) {
  const Case cases[] = {
      {"nothing is read before the pool is used, then at once, then on its schedule",
       {Due(-1), Begins(false, 0ms), Do(Step::kRanLong, 10ms), Due(-1), Do(Step::kUsed, 100ms), Due(100),
        Begins(true, 100ms), Due(-1), Known(""), Read("t1", 200ms), Known("t1"), Due(30200),
        Begins(false, 30199ms), Begins(true, 30200ms), Read("t2", 30300ms), Known("t2")}},
      {"one read at a time",
       {Do(Step::kUsed), Begins(true, 0ms), Do(Step::kNodeChanged, 10ms), Begins(false, 20ms)}},
      {"a bounded read that ran long brings the next read forward, never sooner than a while after the last",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Do(Step::kRanLong, 1000ms), Due(5000),
        Begins(false, 4999ms), Begins(true, 5000ms), Read("t2", 5100ms), Due(35100), Do(Step::kRanLong, 20000ms),
        Due(20000), Do(Step::kRanLong, 20001ms), Due(20000)}},
      {"a read that began before the node changed is not kept, and is made again at once",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Begins(true, 30100ms), Do(Step::kNodeChanged, 30150ms),
        Read("before the failover", 30200ms), Known("t1"), Due(30200), Begins(true, 30200ms), Read("t2", 30300ms),
        Known("t2")}},
      {"a change of settings forgets what was known at once, and a read begun before it is not kept",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Begins(true, 30100ms),
        Do(Step::kSettingsChanged, 30150ms), Known(""), Read("the old database", 30200ms), Known(""),
        Begins(true, 30200ms), Read("t2", 30300ms), Known("t2")}},
      {"a change of node brings the read forward whatever the last one was",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Do(Step::kNodeChanged, 200ms), Due(200),
        Begins(true, 200ms)}},
      {"a read that failed leaves what was known, and is made again at its next turn",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Begins(true, 30100ms), Read("", 30200ms),
        Known("t1"), Due(60200)}},
      {"a first read that failed leaves nothing known",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 100ms), Known(""), Due(30100)}},
  };
  for (const auto& c : cases) Play(c);
}

// The describer waits for its turn on its own, and is woken by whatever
// makes a read due sooner.
TEST(IndexDescription, ItsTurnWakesTheDescriber) {
  IndexDescription d;
  bool stop = false;
  std::thread describer([&] { d.WaitForTurn([&] { return stop; }); });
  std::this_thread::sleep_for(20ms);
  d.Used(Clock::now());
  describer.join();  // woken by the first use
  EXPECT_TRUE(d.Begin(Clock::now()).has_value());
}

}  // namespace
}  // namespace lumora
