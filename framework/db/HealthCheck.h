#pragma once
// Whether the database answers on a connection of the pool's other than the
// one a wait is on: the state and every way it may change, in one place. It
// does no I/O and takes no lock (the pool's lock guards it); the pool's
// control thread asks the database whenever Ask says so.
//
// A wait on the database (a session's check on borrow, a connect) that has
// had no answer for a while cannot tell by itself a database that is slow
// (stopped a moment, busy) from a way to it that is gone: whatever sits
// between (a proxy, a load balancer, the database host's own system)
// acknowledges what it is sent either way. The database's own answer tells
// them apart, as a proxy's health check does, on a connection of its own: a
// question asked after the wait began (a ping on the control session, or,
// when that does not answer either, a connect of a new one) that the
// database answers while the wait still has none means the wait's way is
// gone, and its answer will never come. One the database does not answer
// either says it is slow: the wait goes on.
//
// The rules it keeps:
// - A question is asked only while a wait wants one, at most one at a time,
//   and no sooner than kAskEvery after the last began, however many wait.
// - A check is judged gone only once the database answered a question begun
//   at or after the check began. An answer to a ping counts only kGrace
//   after it came: a stalled database that resumes sends the ping's answer
//   and the check's own together, and they may reach this end a moment
//   apart. A connect is answered only after several round trips, by which
//   time the check's own answer would have come: it counts at once.
// - A connect is judged gone only once a newer connect got through: a
//   database slow to take new connections (slow to look a client's name up,
//   say) still answers pings on those it has, and a connect made again would
//   wait as long.
#include <chrono>
#include <optional>

namespace lumora {

class HealthCheck {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kAskEvery{1};
  static constexpr std::chrono::milliseconds kGrace{100};

  // --- the waits

  // What waits: a check's ping on a connection made earlier, or a connect.
  enum class Wait { kCheck, kConnect };
  // A wait that began at `began` and has had no answer since: whether the
  // database has answered a question begun after it (its way is gone).
  bool WayGone(Wait wait, Clock::time_point began, Clock::time_point now) const;
  // Such a wait wants the database asked; true when this makes a question
  // due that was not (the control thread is to be woken).
  bool Want();

  // --- the control thread

  // A question is due now: it is marked under way (its answer goes to
  // Answered or NotAnswered).
  bool Ask(Clock::time_point now);
  // When the next question may be asked (max: none is wanted).
  Clock::time_point NextAskAt() const;
  // The database answered an exchange of the question that began at
  // `exchangeBegan` (a ping on a connection made earlier, or a connect);
  // `now` is when.
  enum class Exchange { kPing, kConnect };
  void Answered(Clock::time_point exchangeBegan, Clock::time_point now, Exchange exchange);
  void NotAnswered();

 private:
  bool wanted_ = false;
  bool asking_ = false;
  std::optional<Clock::time_point> lastAsked_;
  // The latest exchange the database answered, and from when it counts.
  struct Answer {
    Clock::time_point began, countsFrom;
  };
  std::optional<Answer> answered_;      // a ping or a connect
  std::optional<Answer> connected_;     // a connect
};

}  // namespace lumora
