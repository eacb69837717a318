// When a request's wait for database sessions is spent. What is left of it
// is kept at zero once spent, never below, so zero itself must count as
// spent: taken as time left, a lost read would connect again with nothing
// left to connect in, and fail as a connect instead of with its loss. A
// connect that begins at the very end of its wait makes no attempt either.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "framework/db/Session.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = Session::Clock;

TEST(RequestWait, WhatIsLeftIsSpentAtZeroAndBelow) {
  const struct {
    const char* what;
    std::optional<Clock::duration> left;
    bool spent;
  } cases[] = {
      {"serving no request", std::nullopt, false},
      {"just below zero", -1ns, true},
      {"exactly zero", 0ns, true},
      {"just above zero", 1ns, false},
      {"the whole wait", 20s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Session::RequestWaitSpent(c.left), c.spent) << c.what;
}

TEST(RequestWait, AConnectHasNoTimeLeftFromTheEndOfItsWaitOn) {
  const Clock::time_point ends = Clock::now() + 20s;
  const struct {
    const char* what;
    Clock::time_point now;
    bool spent;
  } cases[] = {
      {"just before its end", ends - 1ns, false},
      {"at its end", ends, true},
      {"just after its end", ends + 1ns, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Session::WaitSpent(c.now, ends), c.spent) << c.what;
}

}  // namespace
}  // namespace lumora
