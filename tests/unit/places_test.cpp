// The places a pool's sessions hold, and the database's room for one more,
// without a database: how a refusal for want of room gates the connects that
// follow.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/db/Places.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = Places::Clock;
using Taken = Places::Taken;

const DbError kFull(1040, "Too many connections");

TEST(Places, NoMoreThanTheMaximumAreTaken) {
  const auto t0 = Clock::now();
  Places places(2);
  EXPECT_EQ(places.Take(t0), Taken::kYes);
  EXPECT_TRUE(places.TakeToReconnect(t0));
  EXPECT_EQ(places.Take(t0), Taken::kNo);
  EXPECT_FALSE(places.TakeToReconnect(t0));
  places.Give();
  EXPECT_EQ(places.taken(), 1u);
  EXPECT_EQ(places.Take(t0), Taken::kYes);
  places.Give(5);  // never below none
  EXPECT_EQ(places.taken(), 0u);
}

// After a refusal nobody asks for a moment; then one connect at a time asks
// (the half-open probe) until one finds room.
TEST(Places, AfterARefusalForWantOfRoomOneConnectAtATimeAsksAgain) {
  const auto t0 = Clock::now();
  const auto pause = Places::kRoomAgainAfter;
  Places places(8);
  places.Refused(kFull, t0);
  EXPECT_EQ(places.Take(t0 + pause - 1ms), Taken::kNo);
  EXPECT_FALSE(places.TakeToReconnect(t0 + pause - 1ms));
  EXPECT_EQ(places.Take(t0 + pause), Taken::kAsProbe);
  EXPECT_EQ(places.Take(t0 + pause), Taken::kNo) << "a second probe while the first asks";
  EXPECT_TRUE(places.TakeToReconnect(t0 + pause)) << "a session connecting again is no probe";
  places.ProbeOver(/*roomFound=*/false);
  EXPECT_EQ(places.Take(t0 + pause), Taken::kAsProbe) << "the next probe once the first failed";
  places.ProbeOver(/*roomFound=*/true);
  EXPECT_EQ(places.Take(t0 + pause), Taken::kYes) << "room found: no probe any more";
  EXPECT_EQ(places.Take(t0 + pause), Taken::kYes);
}

TEST(Places, ARequestNoSessionCanComeBackToIsRefusedAtOnceWhileThereIsNoRoom) {
  const auto t0 = Clock::now();
  Places places(8);
  EXPECT_EQ(places.RefuseAtOnce(t0, /*noneInUse=*/true), nullptr);
  places.Refused(kFull, t0);
  ASSERT_NE(places.RefuseAtOnce(t0, true), nullptr);
  EXPECT_EQ(places.RefuseAtOnce(t0, true)->code(), 1040u);
  EXPECT_EQ(places.RefuseAtOnce(t0, /*noneInUse=*/false), nullptr) << "one of the pool's may come back";
  EXPECT_EQ(places.RefuseAtOnce(t0 + Places::kRoomAgainAfter, true), nullptr) << "the pause is over: it may ask";
}

// Who waits for a place looks again when the pause after a refusal ends,
// and not sooner while a probe asks (it would find the gate shut again).
TEST(Places, OneWhoWaitsLooksAgainWhenThePauseEndsNotInALoopWhileAProbeAsks) {
  const auto t0 = Clock::now();
  const auto latest = t0 + 100ms;
  Places places(2);
  EXPECT_EQ(places.LookAgainBy(t0, latest), latest);
  places.Refused(kFull, t0 - 950ms);
  EXPECT_EQ(places.LookAgainBy(t0, latest), t0 + 50ms) << "the pause ends first";
  ASSERT_EQ(places.Take(t0 + 50ms), Taken::kAsProbe);
  EXPECT_EQ(places.LookAgainBy(t0 + 60ms, t0 + 160ms), t0 + 160ms) << "a probe asks: not at once";
  places.Take(t0 + 60ms);
  EXPECT_TRUE(places.TakeToReconnect(t0 + 60ms));
  EXPECT_EQ(places.LookAgainBy(t0 + 60ms, t0 + 160ms), t0 + 160ms) << "every place taken";
}

}  // namespace
}  // namespace lumora
