// What a session's threads share about its statement and the cut of its
// work, without a database: each case is one order in which the request's
// thread, the watcher, the control thread and a stop land their calls, and
// what each call must answer. And where a session lost to its pool is,
// judged from the node the control session reaches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/db/ControlSession.h"
#include "framework/db/StatementCut.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = StatementCut::Clock;
using Begin = StatementCut::Begin;
using Act = StatementCut::Act;
using Outcome = StatementCut::KillOutcome;

// One call of one thread, at a time after the case began, and what it must
// answer.
struct Step {
  enum Call {
    kBegin,       // request thread: a statement is to begin (expects a Begin)
    kEnd,         // request thread: the statement ended
    kConnected,   // request thread: the session connected afresh
    kRelease,     // request thread: the lease gives it back (expects whether it is kept)
    kClientLeft,  // watcher: the client left (expects an Act)
    kStop,        // the server stops (expects an Act)
    kWantEnd,     // request thread: a cursor left by an exception (expects an Act)
    kTakeKill,    // control thread: a kill to send? (expects the statement, 0 for none)
    kKillDone,    // control thread: what became of it
    kPast,        // watcher: past the deadline? (expects whether the socket is shut down now)
    kNextKillAt,  // control thread: when to look again (expects ms after the case began, -1: never)
    kTakeLookUp,  // control thread: a statement quiet for `quiet` to look up? (expects the statement, 0 for none)
    kFoundGone,   // control thread: the one looked up last is gone (expects whether its socket is shut down now)
  } call;
  std::chrono::milliseconds at{0};
  int expected = 0;        // Begin, Act, bool or statement, by the call
  Outcome outcome = Outcome::kSent;
  bool nameable = true;    // the database named the session when it connected
  std::chrono::milliseconds quiet{0};  // nothing heard of the statement for this long
};

Step Do(Step::Call call, int expected = 0, std::chrono::milliseconds at = 0ms) { return Step{call, at, expected}; }
Step KillDone(Outcome outcome, std::chrono::milliseconds at = 0ms) {
  return Step{Step::kKillDone, at, 0, outcome};
}
Step LookUp(int expected, std::chrono::milliseconds quiet, std::chrono::milliseconds at = 0ms) {
  Step s{Step::kTakeLookUp, at, expected};
  s.quiet = quiet;
  return s;
}
int Is(Begin b) { return static_cast<int>(b); }
int Is(Act a) { return static_cast<int>(a); }

struct Case {
  const char* what;
  std::vector<Step> steps;
};

constexpr auto kCutOffAfter = 1500ms;  // the kill's deadline after a cut

long long Millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

void Play(const Case& c) {
  SCOPED_TRACE(c.what);
  StatementCut cut;
  const auto start = Clock::now();
  std::uint64_t killTaken = 0, lookUpTaken = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const auto now = start + s.at;
    switch (s.call) {
      case Step::kBegin:
        EXPECT_EQ(Is(cut.TryBegin()), s.expected);
        break;
      case Step::kEnd:
        cut.End();
        break;
      case Step::kConnected:
        cut.Connected();
        break;
      case Step::kRelease:
        EXPECT_EQ(cut.Release(), s.expected != 0);
        break;
      case Step::kClientLeft:
        EXPECT_EQ(Is(cut.Cut(now + kCutOffAfter, s.nameable)), s.expected);
        break;
      case Step::kStop:
        EXPECT_EQ(Is(cut.Cut(now + kCutOffAfter, s.nameable, /*forStop=*/true)), s.expected);
        break;
      case Step::kWantEnd:
        EXPECT_EQ(Is(cut.WantEnd(now + kCutOffAfter, s.nameable)), s.expected);
        break;
      case Step::kTakeKill: {
        const auto taken = cut.TakeKill(now);
        EXPECT_EQ(taken.value_or(0), static_cast<std::uint64_t>(s.expected));
        if (taken) killTaken = *taken;
        break;
      }
      case Step::kKillDone:
        cut.KillDone(killTaken, s.outcome, now);
        break;
      case Step::kPast:
        EXPECT_EQ(cut.ShutDownIfPast(now), s.expected != 0);
        break;
      case Step::kNextKillAt: {
        const auto at = cut.NextKillAt();
        EXPECT_EQ(at == Clock::time_point::max() ? -1 : Millis(at - start), s.expected);
        break;
      }
      case Step::kTakeLookUp: {
        const auto taken = cut.TakeLookUp(now, s.quiet);
        EXPECT_EQ(taken.value_or(0), static_cast<std::uint64_t>(s.expected));
        if (taken) lookUpTaken = *taken;
        break;
      }
      case Step::kFoundGone:
        EXPECT_EQ(cut.FoundGone(lookUpTaken), s.expected != 0);
        break;
    }
  }
}

TEST(StatementCut, EveryOrderTheThreadsCallsLandIn) {
  const Case cases[] = {
      {"a cut during the wait for a kill on its way refuses the statement",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kWantEnd, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        Do(Step::kEnd),  // the statement ended by itself, its kill still on its way
        Do(Step::kBegin, Is(Begin::kWait)),
        Do(Step::kClientLeft, Is(Act::kNothing)),  // nothing runs: nothing to kill
        KillDone(Outcome::kSent), Do(Step::kBegin, Is(Begin::kRefuse)), Do(Step::kRelease, true)}},
      {"the next statement waits for a kill on its way, and is not killed itself",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kWantEnd, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        Do(Step::kEnd), Do(Step::kBegin, Is(Begin::kWait)), KillDone(Outcome::kSent),
        Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kTakeKill, 0, 500ms)}},
      {"a kill of unknown outcome: sent again while it runs, the session never used again",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kUnknown, 10ms), Do(Step::kTakeKill, 0, 50ms), Do(Step::kTakeKill, 1, 110ms),
        KillDone(Outcome::kSent, 120ms), Do(Step::kEnd), Do(Step::kRelease, false)}},
      {"a kill of unknown outcome for a cursor left: the next statement needs a fresh session",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kWantEnd, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kUnknown), Do(Step::kEnd), Do(Step::kBegin, Is(Begin::kSpent)), Do(Step::kConnected),
        Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kEnd), Do(Step::kRelease, true)}},
      {"a kill that landed before its statement began goes again while the statement runs",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kSent, 5ms), Do(Step::kTakeKill, 0, 50ms), Do(Step::kTakeKill, 1, 105ms),
        KillDone(Outcome::kSent, 110ms), Do(Step::kEnd), Do(Step::kTakeKill, 0, 300ms), Do(Step::kRelease, true),
        Do(Step::kBegin, Is(Begin::kGo))}},
      {"a kill the database refused is tried again after a pause, not at once",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kNotSent, 5ms), Do(Step::kNextKillAt, 105), Do(Step::kTakeKill, 0, 6ms),
        Do(Step::kTakeKill, 0, 104ms),
        Do(Step::kTakeKill, 1, 105ms), KillDone(Outcome::kSent, 106ms), Do(Step::kEnd)}},
      {"the pause of a refused kill does not hold the kill of the next statement",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kWantEnd, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kNotSent, 5ms), Do(Step::kEnd), Do(Step::kBegin, Is(Begin::kGo), 6ms),
        Do(Step::kClientLeft, Is(Act::kKill), 7ms), Do(Step::kTakeKill, 2, 8ms)}},
      {"a cut of a session between statements is seen by the next",
       {Do(Step::kClientLeft, Is(Act::kNothing)), Do(Step::kTakeKill, 0), Do(Step::kBegin, Is(Begin::kRefuse)),
        Do(Step::kRelease, true), Do(Step::kBegin, Is(Begin::kGo))}},
      {"the stop's cut: the session is closed when it comes back",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kStop, Is(Act::kKill)), Do(Step::kTakeKill, 1),
        KillDone(Outcome::kSent), Do(Step::kEnd), Do(Step::kBegin, Is(Begin::kRefuse)), Do(Step::kRelease, false)}},
      {"past its deadline it is the watcher's, cut off at this end once",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), Do(Step::kPast, false, 1000ms),
        Do(Step::kTakeKill, 0, 1600ms), Do(Step::kPast, true, 1600ms), Do(Step::kPast, false, 1700ms),
        Do(Step::kEnd), Do(Step::kRelease, false)}},
      {"a statement that ended before its deadline is never cut off",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), Do(Step::kEnd),
        Do(Step::kPast, false, 2000ms), Do(Step::kTakeKill, 0, 2000ms)}},
      {"a client that leaves again does not move the deadline",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)),
        Do(Step::kClientLeft, Is(Act::kKill), 1000ms), Do(Step::kPast, true, 1500ms)}},
  };
  for (const auto& c : cases) Play(c);
}

TEST(StatementCut, ASessionTheDatabaseDidNotNameIsShutDownAtOnce) {
  for (const auto call : {Step::kClientLeft, Step::kStop, Step::kWantEnd}) {
    SCOPED_TRACE(call);
    Step cutting{call, 0ms, Is(Act::kShutDown)};
    cutting.nameable = false;
    Play({"unnamed", {Do(Step::kBegin, Is(Begin::kGo)), cutting, Do(Step::kTakeKill, 0), Do(Step::kEnd),
                     Do(Step::kRelease, false)}});
  }
}

// A statement with no answer for a while is looked up from the control
// session, and cut off at this end only when its node no longer holds it:
// looked up once it has been quiet long enough, again only after a pause,
// never while a kill of it is on its way, and never once it has ended.
TEST(StatementCut, AQuietStatementIsLookedUpAndCutOffOnlyWhenItsNodeNoLongerHoldsIt) {
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(StatementCut::kQuietFor);
  const auto again = std::chrono::duration_cast<std::chrono::milliseconds>(StatementCut::kLookAgainEvery);
  const Case cases[] = {
      {"quiet long enough, looked up; gone: cut off at this end once, and the session not kept",
       {Do(Step::kBegin, Is(Begin::kGo)), LookUp(0, quiet - 1ms), LookUp(1, quiet), Do(Step::kFoundGone, true),
        Do(Step::kFoundGone, false), LookUp(0, quiet * 10, again * 2), Do(Step::kEnd), Do(Step::kRelease, false)}},
      {"held by its node: looked up again only after the pause, never cut off",
       {Do(Step::kBegin, Is(Begin::kGo)), LookUp(1, quiet), LookUp(0, quiet + 1s, again - 1ms),
        LookUp(1, quiet + again, again), Do(Step::kEnd), Do(Step::kFoundGone, false), Do(Step::kRelease, true)}},
      {"the next statement is looked up on its own, and a late answer for the last one cuts nothing",
       {Do(Step::kBegin, Is(Begin::kGo)), LookUp(1, quiet), Do(Step::kEnd), Do(Step::kBegin, Is(Begin::kGo)),
        Do(Step::kFoundGone, false), LookUp(2, quiet, 1ms), Do(Step::kFoundGone, true)}},
      {"cut off by its client: its kill ends it, no look-up",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kClientLeft, Is(Act::kKill)), LookUp(0, quiet * 10)}},
      {"its end asked for by its owner: no look-up",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kWantEnd, Is(Act::kKill)), LookUp(0, quiet * 10)}},
      {"between statements: nothing to look up",
       {Do(Step::kBegin, Is(Begin::kGo)), Do(Step::kEnd), LookUp(0, quiet * 10), Do(Step::kFoundGone, false)}},
  };
  for (const auto& c : cases) Play(c);
}

// The end its owner waits for (a cursor left): the kill sent for that
// statement, its end, or its socket shut down.
TEST(StatementCut, TheEndAskedForIsDoneOnceItsKillIsSentOrItEnded) {
  const auto start = Clock::now();
  StatementCut cut;
  ASSERT_EQ(cut.TryBegin(), Begin::kGo);
  ASSERT_EQ(cut.WantEnd(start + kCutOffAfter, true), Act::kKill);
  const std::uint64_t statement = cut.statement();
  EXPECT_FALSE(cut.EndDone(statement));
  ASSERT_EQ(cut.TakeKill(start), statement);
  EXPECT_FALSE(cut.EndDone(statement));  // on its way
  cut.KillDone(statement, Outcome::kNotSent, start);
  EXPECT_FALSE(cut.EndDone(statement));
  ASSERT_EQ(cut.TakeKill(start + StatementCut::kKillAgainEvery), statement);
  cut.KillDone(statement, Outcome::kSent, start);
  EXPECT_TRUE(cut.EndDone(statement));

  StatementCut ended;
  ASSERT_EQ(ended.TryBegin(), Begin::kGo);
  ASSERT_EQ(ended.WantEnd(start + kCutOffAfter, true), Act::kKill);
  ended.End();
  EXPECT_TRUE(ended.EndDone(ended.statement()));
  EXPECT_TRUE(ended.Served());
}

// ---------------------------------------------------------------- judging

NodeIdentity Node(const char* uid, const char* host, long long startedAt) { return {uid, host, startedAt}; }

TEST(JudgeSession, ByItsNodeAndItsRunFirstThenByItsRow) {
  const NodeIdentity a = Node("uid-a", "db1", 1000), b = Node("uid-b", "db2", 1000);
  const NodeIdentity untold{};
  const SessionIdentity who{42, "10.0.0.5:40001", a};
  const struct {
    const char* what;
    SessionIdentity who;
    NodeIdentity reached;
    std::optional<std::string> row;
    Whereabouts expected;
  } cases[] = {
      {"its node, its row", who, a, "10.0.0.5:40001", Whereabouts::kThatSession},
      {"its node, its start read a second or two apart", who, Node("uid-a", "db1", 1002), "10.0.0.5:40001",
       Whereabouts::kThatSession},
      {"its node, its start read a second earlier", who, Node("uid-a", "db1", 999), "10.0.0.5:40001",
       Whereabouts::kThatSession},
      {"its node, its start read two seconds earlier", who, Node("uid-a", "db1", 998), "10.0.0.5:40001",
       Whereabouts::kThatSession},
      {"its node, its start three seconds later: a later run", who, Node("uid-a", "db1", 1003), "10.0.0.5:40001",
       Whereabouts::kGone},
      {"its node, its start three seconds earlier: an earlier run", who, Node("uid-a", "db1", 997),
       "10.0.0.5:40001", Whereabouts::kStaleControl},
      {"its node, no row: it has ended", who, a, std::nullopt, Whereabouts::kGone},
      {"its node, the id another host's session", who, a, "10.0.0.9:40001", Whereabouts::kGone},
      {"its node, the id another session's from the same host", who, a, "10.0.0.5:40002", Whereabouts::kGone},
      {"a later run of its node: nothing of the earlier run", who, Node("uid-a", "db1", 5000), std::nullopt,
       Whereabouts::kGone},
      {"a later run of its node, the id taken with the same host and port", who, Node("uid-a", "db1", 5000),
       "10.0.0.5:40001", Whereabouts::kGone},
      {"an earlier run of its node: the control session is stale", who, Node("uid-a", "db1", 10),
       "10.0.0.5:40001", Whereabouts::kStaleControl},
      {"an earlier run of its node, no row there", who, Node("uid-a", "db1", 10), std::nullopt,
       Whereabouts::kStaleControl},
      {"another node, the id free", who, b, std::nullopt, Whereabouts::kOtherNode},
      {"another node, the id taken with the same host and port", who, b, "10.0.0.5:40001", Whereabouts::kOtherNode},
      {"a node of the same id on another host", who, Node("uid-a", "db9", 1000), "10.0.0.5:40001",
       Whereabouts::kOtherNode},
      {"another node started long before", who, Node("uid-b", "db2", 10), "10.0.0.5:40001", Whereabouts::kOtherNode},
      // A node that gives no id is the only node there is: its row judges.
      {"the node reached cannot be told, its row", who, untold, "10.0.0.5:40001", Whereabouts::kThatSession},
      {"the node reached cannot be told, no row", who, untold, std::nullopt, Whereabouts::kGone},
      {"the node reached cannot be told, another port", who, untold, "10.0.0.5:40002", Whereabouts::kGone},
      {"its node never told, its row", SessionIdentity{42, "10.0.0.5:40001", untold}, a, "10.0.0.5:40001",
       Whereabouts::kThatSession},
      {"neither told, no row", SessionIdentity{42, "10.0.0.5:40001", untold}, untold, std::nullopt,
       Whereabouts::kGone},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeSession(c.who, c.reached, c.row), c.expected) << c.what;
}

// A node's start is read as the current time less its uptime, each to the
// second, at two moments: readings up to two seconds apart, either way, are
// the same run; further apart, a run that began later. The control thread
// takes a node that is not the same run for another node reached (the
// indexes read again, orphans judged again).
TEST(NodeIdentity, AStartReadUpToTwoSecondsApartIsTheSameRun) {
  const NodeIdentity node = Node("uid-a", "db1", 1000);
  const struct {
    const char* what;
    NodeIdentity other;
    bool same;
    bool laterThanIt;  // other.LaterRunThan(node)
    bool earlierThanIt;  // node.LaterRunThan(other)
  } cases[] = {
      {"read at once", Node("uid-a", "db1", 1000), true, false, false},
      {"a second later", Node("uid-a", "db1", 1001), true, false, false},
      {"two seconds later", Node("uid-a", "db1", 1002), true, false, false},
      {"a second earlier", Node("uid-a", "db1", 999), true, false, false},
      {"two seconds earlier", Node("uid-a", "db1", 998), true, false, false},
      {"three seconds later: a restart", Node("uid-a", "db1", 1003), false, true, false},
      {"three seconds earlier: the run before", Node("uid-a", "db1", 997), false, false, true},
      {"another node's id", Node("uid-b", "db1", 1000), false, false, false},
      {"its id on another host (a clone)", Node("uid-a", "db9", 1000), false, false, false},
      {"a node that gives no id", Node("", "db1", 1000), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.other.Same(node), c.same) << c.what;
    EXPECT_EQ(node.Same(c.other), c.same) << c.what;
    EXPECT_EQ(c.other.LaterRunThan(node), c.laterThanIt) << c.what;
    EXPECT_EQ(node.LaterRunThan(c.other), c.earlierThanIt) << c.what;
  }
}

}  // namespace
}  // namespace lumora
