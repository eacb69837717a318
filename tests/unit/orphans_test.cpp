// The places sessions lost in the middle of a statement hold, and when each
// is judged again, without a database: what the control thread's verdicts
// make of the list.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "framework/db/Orphans.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = Orphans::Clock;
using Verdict = Orphans::Verdict;

SessionIdentity Who(unsigned long thread) { return SessionIdentity{thread, "10.0.0.5:4000" + std::to_string(thread), {"uid-a", "db1", 1000}}; }

// Judges every orphan due at `now` with the verdicts given, in the order
// they were added; returns the places that came free.
std::size_t JudgeAll(Orphans& orphans, Clock::time_point now, std::vector<Verdict> verdicts,
                     std::uint64_t generation = 1) {
  std::vector<Orphans::Orphan> due = orphans.TakeDue(now);
  EXPECT_EQ(due.size(), verdicts.size());
  return orphans.Settle(due, verdicts, generation, now);
}

TEST(Orphans, AnOrphanHoldsItsPlaceUntilItHasEndedOrIsFoundElsewhere) {
  const auto t0 = Clock::now();
  Orphans orphans(48);
  auto ended = orphans.Add(Who(1), 1, t0);
  auto elsewhere = orphans.Add(Who(2), 1, t0);
  auto killed = orphans.Add(Who(3), 1, t0);
  auto unjudged = orphans.Add(Who(4), 1, t0);
  EXPECT_EQ(orphans.PlacesHeld(), 4u);

  EXPECT_EQ(JudgeAll(orphans, t0, {Verdict::kEnded, Verdict::kOtherNode, Verdict::kKilled, Verdict::kLater}), 2u);
  EXPECT_EQ(orphans.PlacesHeld(), 2u);
  // A read waiting for the first two goes on: nothing of them runs where it will.
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(*elsewhere);
  EXPECT_FALSE(*killed);
  EXPECT_FALSE(*unjudged);
  // The one told to end is looked at again soon, the one not judged later;
  // the one elsewhere waits for its node.
  EXPECT_EQ(orphans.NextDue(), t0 + Orphans::kEndedSoon);
  EXPECT_TRUE(orphans.TakeDue(t0 + Orphans::kEndedSoon - 1ms).empty());
  EXPECT_EQ(JudgeAll(orphans, t0 + Orphans::kEndedSoon, {Verdict::kEnded}), 1u);
  EXPECT_TRUE(*killed);
  EXPECT_EQ(JudgeAll(orphans, t0 + Orphans::kJudgeLater, {Verdict::kEnded}), 1u);
  EXPECT_EQ(orphans.PlacesHeld(), 0u);
  EXPECT_EQ(orphans.NextDue(), Clock::time_point::max());
  EXPECT_FALSE(orphans.empty());  // the one elsewhere is remembered

  // Its node reached again: judged there, and ended; no place comes free twice.
  orphans.NodeReached(t0 + 1s);
  EXPECT_EQ(JudgeAll(orphans, t0 + 1s, {Verdict::kKilled}), 0u);
  EXPECT_EQ(JudgeAll(orphans, t0 + 1s + Orphans::kEndedSoon, {Verdict::kEnded}), 0u);
  EXPECT_TRUE(orphans.empty());
}

TEST(Orphans, OneOfSettingsSinceReplacedIsTakenAsEnded) {
  const auto t0 = Clock::now();
  Orphans orphans(48);
  auto ended = orphans.Add(Who(1), 1, t0);
  EXPECT_EQ(JudgeAll(orphans, t0, {Verdict::kLater}, /*generation=*/2), 1u);
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(orphans.empty());
}

TEST(Orphans, OfThoseElsewhereOnlyAsManyAsThePoolHasPlacesAreRememberedTheOldestForgottenFirst) {
  const auto t0 = Clock::now();
  Orphans orphans(2);
  for (unsigned long thread = 1; thread <= 3; ++thread) {
    orphans.Add(Who(thread), 1, t0);
    JudgeAll(orphans, t0, {Verdict::kOtherNode});
  }
  orphans.NodeReached(t0);
  const auto due = orphans.TakeDue(t0);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].who.threadId, 2u);
  EXPECT_EQ(due[1].who.threadId, 3u);
}

TEST(Orphans, ThePoolClosingTellsEveryWaiterTheEnd) {
  Orphans orphans(48);
  auto ended = orphans.Add(Who(1), 1, Clock::now());
  orphans.EndAll();
  EXPECT_TRUE(*ended);
}

}  // namespace
}  // namespace lumora
