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

// A wait is gone when the database answered a question begun at or after
// the wait began: a ping's answer a moment after it came (the wait's own,
// sent with it by a database that resumes, may come a moment later), a
// connect's at once. Answers to questions begun before the wait say
// nothing of it.
TEST(HealthCheck, AWaitIsGoneOnlyOnceAQuestionBegunAfterItWasAnswered) {
  const auto t = Clock::now();
  const auto grace = HealthCheck::kGrace;
  using Exchange = HealthCheck::Exchange;
  for (const Exchange exchange : {Exchange::kPing, Exchange::kConnect}) {
    SCOPED_TRACE(exchange == Exchange::kPing ? "a ping" : "a connect");
    HealthCheck health;
    health.Want();
    ASSERT_TRUE(health.Ask(t + 1s));
    health.Answered(t + 1s, t + 1s + 10ms, exchange);
    const auto counts = t + 1s + 10ms + (exchange == Exchange::kPing ? grace : 0ms);
    struct Case {
      const char* what;
      Clock::time_point began, now;
      bool gone;
    } cases[] = {
        {"began before the question", t, counts, true},
        {"began as the question was asked", t + 1s, counts, true},
        {"began after the question", t + 1s + 1ms, counts + 1s, false},
        {"began before, asked before the answer counts", t, counts - 1ms, false},
    };
    for (const auto& c : cases) EXPECT_EQ(health.WayGone(c.began, c.now), c.gone) << c.what;
  }

  // A later question answered covers later waits, and an earlier answer
  // coming late does not take that back.
  HealthCheck health;
  health.Want();
  ASSERT_TRUE(health.Ask(t + 3s));
  health.Answered(t + 3s, t + 3s, Exchange::kConnect);
  EXPECT_TRUE(health.WayGone(t + 2s, t + 3s));
  health.Answered(t + 1s, t + 4s, Exchange::kPing);
  EXPECT_TRUE(health.WayGone(t + 2s, t + 4s));
  EXPECT_FALSE(health.WayGone(t + 3s + 1ms, t + 5s));

  HealthCheck never;
  EXPECT_FALSE(never.WayGone(t, t + 1h)) << "no question answered";
}

}  // namespace
}  // namespace lumora
