// Whether the database answers elsewhere while a wait on it has no answer,
// without a database: when the control thread is to ask, what it asks, and
// which waits an answer judges gone.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/db/HealthCheck.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = HealthCheck::Clock;
using Step = HealthCheck::Step;
using Answer = HealthCheck::Answer;
using Verdict = HealthCheck::Verdict;
using Wait = HealthCheck::Wait;

// The rules' figures, written out: a question at most once a second, the
// ping given three quarters of a second before a connect asks too, and an
// answer of one round trip counting a tenth of a second after it came.
constexpr auto kAskEvery = 1s;
constexpr auto kPingWithin = 750ms;
constexpr auto kGrace = 100ms;

// Questions are asked only while a wait wants one, one at a time, and at
// most once a kAskEvery however many waits want one.
TEST(HealthCheck, OneQuestionAtATimeAtMostOnceASecondAndOnlyWhileWanted) {
  const auto t = Clock::now();
  HealthCheck health;
  EXPECT_EQ(health.Next(t, true), Step::kNone) << "nobody wants one";
  EXPECT_EQ(health.NextAt(), Clock::time_point::max());
  EXPECT_TRUE(health.Want()) << "the first want wakes the control thread";
  EXPECT_FALSE(health.Want()) << "wanted already";
  ASSERT_EQ(health.Next(t, true), Step::kPing);
  EXPECT_FALSE(health.Want()) << "a question is under way: its end is waited for";
  health.Answered(t, t + 10ms, Answer::kPing);  // the question's ping answered: it is over
  EXPECT_EQ(health.NextAt(), t + kAskEvery) << "wanted again meanwhile";
  EXPECT_EQ(health.Next(t + kAskEvery - 1ms, true), Step::kNone);
  ASSERT_EQ(health.Next(t + kAskEvery, true), Step::kPing);
  health.Answered(t + kAskEvery, t + kAskEvery + 10ms, Answer::kPing);
  EXPECT_EQ(health.NextAt(), Clock::time_point::max()) << "nobody wanted one since";
  EXPECT_EQ(health.Next(t + 10s, true), Step::kNone);

  // A question that connects is one at a time too: nothing more is asked
  // until its connect is over, however long it takes.
  health.Want();
  ASSERT_EQ(health.Next(t + 10s, /*canPing=*/false), Step::kConnect);
  health.Want();
  EXPECT_EQ(health.Next(t + 20s, true), Step::kNone);
  EXPECT_EQ(health.NextAt(), Clock::time_point::max());
  health.ConnectOver();
  EXPECT_EQ(health.Next(t + 20s, true), Step::kPing);
}

// The question pings the control session when it can take a ping, and
// connects of its own when it cannot (not connected, or a ping of its out
// already), when the ping has had no answer for kPingAnswersWithin (the ping
// stays out, and counts whenever it is answered), or when the ping is lost
// with its session.
TEST(HealthCheck, AQuestionPingsFirstAndConnectsOnlyWhenThePingCannotAnswerInTime) {
  const auto t = Clock::now();
  const auto within = kPingWithin;
  {
    SCOPED_TRACE("the ping has no answer in time");
    HealthCheck health;
    health.Want();
    ASSERT_EQ(health.Next(t, true), Step::kPing);
    EXPECT_EQ(health.NextAt(), t + within);
    EXPECT_EQ(health.Next(t + within - 1ms, true), Step::kNone);
    EXPECT_EQ(health.Next(t + within, true), Step::kConnect);
    // Its answer, late, still counts for the waits begun before it.
    health.Answered(t, t + 2s, Answer::kPing);
    EXPECT_EQ(health.WayGone(Wait::kCheck, t - 1s, t + 2s + kGrace), Verdict::kGone);
    EXPECT_EQ(health.Next(t + 3s, true), Step::kNone) << "its connect is not over yet";
  }
  {
    SCOPED_TRACE("the control session cannot take a ping");
    HealthCheck health;
    health.Want();
    EXPECT_EQ(health.Next(t, false), Step::kConnect);
  }
  {
    SCOPED_TRACE("the ping is lost with its session");
    HealthCheck health;
    health.Want();
    ASSERT_EQ(health.Next(t, true), Step::kPing);
    health.PingLost();
    EXPECT_EQ(health.Next(t + 1ms, true), Step::kConnect);
  }
  {
    SCOPED_TRACE("a ping sent before the question is answered");
    HealthCheck health;
    health.Want();
    ASSERT_EQ(health.Next(t, true), Step::kPing);
    health.Answered(t - 5s, t + 10ms, Answer::kPing);  // the keep-alive's, not the question's
    EXPECT_EQ(health.Next(t + within, true), Step::kConnect);
  }
}

// A check is gone when the database answered an exchange begun at or after
// the check began: a ping's answer and a refusal a moment after they came
// (the check's own, sent with it by a database that resumes, may come a
// moment later), a login at once. An answer on a connection that logged in
// says the same of every session not heard from for as long; a refusal for
// want of room only of the check itself. A connect is gone only when a newer
// connect logged in. Answers to exchanges begun before the wait say nothing
// of it.
TEST(HealthCheck, AWaitIsGoneOnlyOnceAQuestionBegunAfterItWasAnswered) {
  const auto t = Clock::now();
  const auto grace = kGrace;
  const struct {
    const char* what;
    Answer answer;
    std::chrono::milliseconds countsAfter;
    Verdict check, connect;  // once it counts
  } answers[] = {
      {"a ping answered", Answer::kPing, grace, Verdict::kGone, Verdict::kNothing},
      {"a login", Answer::kLogin, 0ms, Verdict::kGone, Verdict::kGone},
      {"a connect refused for want of room", Answer::kRefusal, grace, Verdict::kRefused, Verdict::kNothing},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    HealthCheck health;
    health.Answered(t + 1s, t + 1s + 10ms, a.answer);
    const auto counts = t + 1s + 10ms + a.countsAfter;
    const struct {
      const char* what;
      Wait wait;
      Clock::time_point began, now;
      Verdict verdict;
    } cases[] = {
        {"a check begun before the question", Wait::kCheck, t, counts, a.check},
        {"a check begun as the question was asked", Wait::kCheck, t + 1s, counts, a.check},
        {"a check begun after the question", Wait::kCheck, t + 1s + 1ms, counts + 1s, Verdict::kNothing},
        {"a check begun before, asked before the answer counts", Wait::kCheck, t, counts - 1ms, Verdict::kNothing},
        {"a connect begun before the question", Wait::kConnect, t, counts + 1s, a.connect},
        {"a connect begun after the question", Wait::kConnect, t + 1s + 1ms, counts + 1s, Verdict::kNothing},
    };
    for (const auto& c : cases) EXPECT_EQ(health.WayGone(c.wait, c.began, c.now), c.verdict) << c.what;
  }

  // A later exchange answered covers later waits, and an earlier answer
  // coming late does not take that back.
  HealthCheck health;
  health.Answered(t + 3s, t + 3s, Answer::kLogin);
  EXPECT_EQ(health.WayGone(Wait::kCheck, t + 2s, t + 3s), Verdict::kGone);
  health.Answered(t + 1s, t + 4s, Answer::kPing);
  EXPECT_EQ(health.WayGone(Wait::kCheck, t + 2s, t + 4s), Verdict::kGone);
  EXPECT_EQ(health.WayGone(Wait::kConnect, t + 2s, t + 4s), Verdict::kGone);
  EXPECT_EQ(health.WayGone(Wait::kCheck, t + 3s + 1ms, t + 5s), Verdict::kNothing);
  // A refusal does not hide an answer on a connection that logged in.
  health.Answered(t + 3s, t + 3s, Answer::kRefusal);
  EXPECT_EQ(health.WayGone(Wait::kCheck, t + 2s, t + 4s), Verdict::kGone);

  HealthCheck never;
  EXPECT_EQ(never.WayGone(Wait::kCheck, t, t + 1h), Verdict::kNothing) << "no question answered";
  EXPECT_EQ(never.WayGone(Wait::kConnect, t, t + 1h), Verdict::kNothing) << "no question answered";
}

// The same incident twice in one pool's life: the first question's answer
// ends it, so a second wait, later, has a question of its own asked and
// judged by its answer.
TEST(HealthCheck, ASecondIncidentIsAskedAboutAsTheFirstWas) {
  const auto t = Clock::now();
  HealthCheck health;
  for (const auto began : {t, t + 30s}) {
    SCOPED_TRACE(began == t ? "the first" : "the second");
    health.Want();
    ASSERT_EQ(health.Next(began + 1s, true), Step::kPing);
    health.Answered(began + 1s, began + 1s + 5ms, Answer::kPing);
    EXPECT_EQ(health.WayGone(Wait::kCheck, began, began + 1s + 5ms + kGrace), Verdict::kGone);
    health.Want();
    ASSERT_EQ(health.Next(began + 2s, /*canPing=*/false), Step::kConnect);
    health.Answered(began + 2s, began + 2s + 5ms, Answer::kRefusal);
    health.ConnectOver();
    EXPECT_EQ(health.WayGone(Wait::kCheck, began + 1500ms, began + 2s + 5ms + kGrace), Verdict::kRefused);
  }
}

}  // namespace
}  // namespace lumora
