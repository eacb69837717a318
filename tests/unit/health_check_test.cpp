// Whether the database answers elsewhere while a wait on it has no answer,
// without a database: when the control thread is to ask, and which waits an
// answer judges gone.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/db/HealthCheck.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = HealthCheck::Clock;

// Questions are asked only while a wait wants one, one at a time, and at
// most once a kAskEvery however many waits want one.
TEST(HealthCheck, OneQuestionAtATimeAtMostOnceASecondAndOnlyWhileWanted) {
  const auto t = Clock::now();
  HealthCheck health;
  EXPECT_FALSE(health.Ask(t)) << "nobody wants one";
  EXPECT_EQ(health.NextAskAt(), Clock::time_point::max());
  EXPECT_TRUE(health.Want()) << "the first want wakes the control thread";
  EXPECT_FALSE(health.Want()) << "wanted already";
  ASSERT_TRUE(health.Ask(t));
  EXPECT_FALSE(health.Want()) << "a question is under way: its end is waited for";
  EXPECT_FALSE(health.Ask(t + 5s)) << "one at a time";
  health.NotAnswered();
  EXPECT_EQ(health.NextAskAt(), t + HealthCheck::kAskEvery);
  EXPECT_FALSE(health.Ask(t + HealthCheck::kAskEvery - 1ms));
  ASSERT_TRUE(health.Ask(t + HealthCheck::kAskEvery));
  health.Answered(t + HealthCheck::kAskEvery, t + HealthCheck::kAskEvery + 10ms, HealthCheck::Exchange::kPing);
  EXPECT_EQ(health.NextAskAt(), Clock::time_point::max()) << "nobody wanted one since";
  EXPECT_FALSE(health.Ask(t + 10s));
}

// A check is gone when the database answered a question begun at or after
// the check began: a ping's answer a moment after it came (the check's own,
// sent with it by a database that resumes, may come a moment later), a
// connect's at once. A connect is gone only when a newer connect got
// through. Answers to questions begun before the wait say nothing of it.
TEST(HealthCheck, AWaitIsGoneOnlyOnceAQuestionBegunAfterItWasAnswered) {
  const auto t = Clock::now();
  const auto grace = HealthCheck::kGrace;
  using Exchange = HealthCheck::Exchange;
  using Wait = HealthCheck::Wait;
  for (const Exchange exchange : {Exchange::kPing, Exchange::kConnect}) {
    SCOPED_TRACE(exchange == Exchange::kPing ? "a ping answered" : "a connect answered");
    HealthCheck health;
    health.Want();
    ASSERT_TRUE(health.Ask(t + 1s));
    health.Answered(t + 1s, t + 1s + 10ms, exchange);
    const auto counts = t + 1s + 10ms + (exchange == Exchange::kPing ? grace : 0ms);
    const bool connectGone = exchange == Exchange::kConnect;
    struct Case {
      const char* what;
      Wait wait;
      Clock::time_point began, now;
      bool gone;
    } cases[] = {
        {"a check begun before the question", Wait::kCheck, t, counts, true},
        {"a check begun as the question was asked", Wait::kCheck, t + 1s, counts, true},
        {"a check begun after the question", Wait::kCheck, t + 1s + 1ms, counts + 1s, false},
        {"a check begun before, asked before the answer counts", Wait::kCheck, t, counts - 1ms, false},
        {"a connect begun before the question", Wait::kConnect, t, counts + 1s, connectGone},
        {"a connect begun after the question", Wait::kConnect, t + 1s + 1ms, counts + 1s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(health.WayGone(c.wait, c.began, c.now), c.gone) << c.what;
  }

  // A later question answered covers later waits, and an earlier answer
  // coming late does not take that back.
  HealthCheck health;
  health.Want();
  ASSERT_TRUE(health.Ask(t + 3s));
  health.Answered(t + 3s, t + 3s, Exchange::kConnect);
  EXPECT_TRUE(health.WayGone(Wait::kCheck, t + 2s, t + 3s));
  health.Answered(t + 1s, t + 4s, Exchange::kPing);
  EXPECT_TRUE(health.WayGone(Wait::kCheck, t + 2s, t + 4s));
  EXPECT_TRUE(health.WayGone(Wait::kConnect, t + 2s, t + 4s));
  EXPECT_FALSE(health.WayGone(Wait::kCheck, t + 3s + 1ms, t + 5s));

  HealthCheck never;
  EXPECT_FALSE(never.WayGone(Wait::kCheck, t, t + 1h)) << "no question answered";
  EXPECT_FALSE(never.WayGone(Wait::kConnect, t, t + 1h)) << "no question answered";
}

}  // namespace
}  // namespace lumora
