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

using Plan = IndexDescription::Plan;

struct Step {
  enum Call {
    kUsed,
    kSettingsChanged,
    kNodeChanged,
    kRanLong,   // a bounded read of statement `text` ran long
    kBegin,     // expects whether a turn begins, and the statement whose plan it asks (`text`, "" for a read)
    kPlanned,   // the plan of the turn begun last says `plan`; expects whether the indexes are read on
    kDone,      // the read of the turn begun last gives `text` ("" for a failed read)
    kCurrent,   // expects what is known (`text`, "" for nothing)
    kNextDue,   // expects ms after the case began, -1 for never
  } call;
  std::chrono::milliseconds at{0};
  std::string text;
  long long due = 0;  // kNextDue
  bool expected = false;
  Plan plan = Plan::kUnknown;
};

Step Do(Step::Call call, std::chrono::milliseconds at = 0ms) { return Step{call, at}; }
Step Begins(bool begins, std::chrono::milliseconds at) { return Step{Step::kBegin, at, "", 0, begins}; }
Step PlanAsked(std::string statement, std::chrono::milliseconds at) {
  return Step{Step::kBegin, at, std::move(statement), 0, true};
}
Step RanLong(std::string statement, std::chrono::milliseconds at) {
  return Step{Step::kRanLong, at, std::move(statement)};
}
Step Planned(Plan plan, bool readsOn) { return Step{Step::kPlanned, 0ms, "", 0, readsOn, plan}; }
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
      case Step::kRanLong: d.RanLong(now, s.text); break;
      case Step::kBegin: {
        const auto turn = d.Begin(now);
        EXPECT_EQ(turn.has_value(), s.expected);
        if (turn) {
          EXPECT_EQ(turn->planOf, s.text);
          begun = turn->generation;
        }
        break;
      }
      case Step::kPlanned:
        ASSERT_TRUE(begun);
        EXPECT_EQ(d.Planned(*begun, s.plan), s.expected);
        break;
      case Step::kDone: {
        ASSERT_TRUE(begun);
        // A description told apart by the name of its one table.
        std::shared_ptr<const TableIndexes> read;
        if (!s.text.empty()) {
          auto t = std::make_shared<TableIndexes>("bank");
          t->addTable("", s.text);
          read = t;
        }
        d.Done(*begun, read, now);
        break;
      }
      case Step::kCurrent: {
        const auto current = d.Current();
        EXPECT_EQ(current ? (current->of("", s.text) ? s.text : "another") : "", s.text);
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
       {Due(-1), Begins(false, 0ms), RanLong("SELECT 1", 10ms), Due(-1), Do(Step::kUsed, 100ms), Due(100),
        Begins(true, 100ms), Due(-1), Known(""), Read("t1", 200ms), Known("t1"), Due(30200),
        Begins(false, 30199ms), Begins(true, 30200ms), Read("t2", 30300ms), Known("t2")}},
      {"one read at a time",
       {Do(Step::kUsed), Begins(true, 0ms), Do(Step::kNodeChanged, 10ms), Begins(false, 20ms)}},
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
  };
  for (const auto& c : cases) Play(c);
}

// A read that fails (refused, timed out, its session lost) leaves what was
// known, and is tried again after a pause that doubles from a second up to
// the schedule's 30; a read that succeeds starts the pauses afresh.
TEST(IndexDescription, AReadThatFailsIsTriedAgainAfterGrowingPauses) {
  const Case cases[] = {
      {"a read that failed leaves what was known, and is made again after a second",
       {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms), Begins(true, 30100ms), Read("", 30200ms),
        Known("t1"), Due(31200), Begins(false, 31199ms), Begins(true, 31200ms), Read("t2", 31300ms), Known("t2"),
        Due(61300)}},
      {"a first read that failed leaves nothing known",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 100ms), Known(""), Due(1100)}},
      {"each failure doubles the pause, up to the schedule's",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 0ms), Due(1000), Begins(true, 1000ms), Read("", 1000ms),
        Due(3000), Begins(true, 3000ms), Read("", 3000ms), Due(7000), Begins(true, 7000ms), Read("", 7000ms),
        Due(15000), Begins(true, 15000ms), Read("", 15000ms), Due(31000), Begins(true, 31000ms), Read("", 31000ms),
        Due(61000), Begins(true, 61000ms), Read("", 61000ms), Due(91000)}},
      {"a read that succeeds starts the pauses afresh",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 0ms), Begins(true, 1000ms), Read("", 1000ms),
        Begins(true, 3000ms), Read("t1", 3000ms), Due(33000), Begins(true, 33000ms), Read("", 33000ms),
        Due(34000), Known("t1")}},
      {"another node starts the pauses afresh",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 0ms), Begins(true, 1000ms), Read("", 1000ms), Due(3000),
        Do(Step::kNodeChanged, 2000ms), Due(2000), Begins(true, 2000ms), Read("", 2000ms), Due(3000)}},
      {"another database starts the pauses afresh",
       {Do(Step::kUsed), Begins(true, 0ms), Read("", 0ms), Begins(true, 1000ms), Read("", 1000ms),
        Do(Step::kSettingsChanged, 2000ms), Begins(true, 2000ms), Read("", 2000ms), Due(3000)}},
      {"a read that failed after the node changed under it is made again at once",
       {Do(Step::kUsed), Begins(true, 0ms), Do(Step::kNodeChanged, 50ms), Read("", 100ms), Due(100)}},
  };
  for (const auto& c : cases) Play(c);
}

// A bounded read that ran long has its statement's plan asked first, no
// sooner than five seconds after the last turn began: a plan through an
// index (the read waited for a lock) reads nothing, a plan that scans (an
// index dropped since) or no plan at all has the indexes read in that turn.
TEST(IndexDescription, ABoundedReadThatRanLongHasItsPlanAskedFirst) {
  const std::vector<Step> known = {Do(Step::kUsed), Begins(true, 0ms), Read("t1", 100ms)};
  const auto after = [&](std::vector<Step> steps) {
    steps.insert(steps.begin(), known.begin(), known.end());
    return steps;
  };
  const Case cases[] = {
      {"a plan through an index reads nothing, and the schedule stands",
       after({RanLong("SELECT a", 1000ms), Due(5000), Begins(false, 4999ms), PlanAsked("SELECT a", 5000ms),
              Due(-1), Planned(Plan::kThroughIndex, false), Known("t1"), Due(30100), Begins(false, 5001ms)})},
      {"a plan that scans has the indexes read in the same turn",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), Planned(Plan::kScan, true), Due(-1),
              Read("t2", 5100ms), Known("t2"), Due(35100)})},
      {"no plan to be had has the indexes read",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), Planned(Plan::kUnknown, true),
              Read("t2", 5100ms), Known("t2")})},
      {"a read that fails after a plan that scans is tried again after a second",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), Planned(Plan::kScan, true),
              Read("", 5100ms), Known("t1"), Due(6100)})},
      {"the next statement that ran long waits five seconds after the last plan was asked",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), Planned(Plan::kThroughIndex, false),
              RanLong("SELECT b", 6000ms), Due(10000), PlanAsked("SELECT b", 10000ms),
              Planned(Plan::kThroughIndex, false), RanLong("SELECT c", 20000ms), Due(20000)})},
      {"while one waits for its turn, the statements that ran long after it are not kept",
       after({RanLong("SELECT a", 1000ms), RanLong("SELECT b", 2000ms), Due(5000), PlanAsked("SELECT a", 5000ms),
              Planned(Plan::kThroughIndex, false), Due(30100), Begins(false, 10000ms)})},
      {"one that ran long while a turn was under way waits for the next",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), RanLong("SELECT b", 5001ms),
              Planned(Plan::kThroughIndex, false), Due(10000), PlanAsked("SELECT b", 10000ms)})},
      {"a read due first answers for the statement",
       after({Do(Step::kNodeChanged, 20000ms), RanLong("SELECT a", 20000ms), Begins(true, 20000ms),
              Read("t2", 20100ms), Due(50100), Begins(false, 25000ms)})},
      {"a read due while the plan is asked is made after it",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 30099ms), Planned(Plan::kThroughIndex, false),
              Due(30100), Begins(true, 30100ms)})},
      {"a plan asked before the node changed reads nothing of its own; the read is due at once",
       after({RanLong("SELECT a", 1000ms), PlanAsked("SELECT a", 5000ms), Do(Step::kNodeChanged, 5050ms),
              Planned(Plan::kScan, false), Due(5050), Begins(true, 5100ms), Read("t2", 5200ms), Known("t2")})},
      {"another database forgets the statement",
       after({RanLong("SELECT a", 1000ms), Do(Step::kSettingsChanged, 2000ms), Begins(true, 2000ms),
              Read("t2", 2100ms), Due(32100), Begins(false, 10000ms)})},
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
