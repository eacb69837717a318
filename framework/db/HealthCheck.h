#pragma once
// Whether the database answers on a connection of the pool's other than the
// one a wait is on: the state, the question the control thread asks, and
// every way they may change, in one place. It does no I/O and takes no lock
// (the pool's lock guards it); the pool's control thread does what Next
// says and tells what came of it.
//
// A wait on the database (a session's check on borrow, a connect, the
// control session's own ping) that has had no answer for a while cannot
// tell by itself a database that is slow (stopped a moment, busy) from a way
// to it that is gone: whatever sits between (a proxy, a load balancer, the
// database host's own system) acknowledges what it is sent either way. The
// database's own answer tells them apart, as a proxy's health check does, on
// a connection of its own: a question asked after the wait began that the
// database answers while the wait still has none means the wait's way is
// gone, and its answer will never come. One the database does not answer
// either says it is slow: the wait goes on. Each of these waits is for an
// answer that needs no work of the database's; a statement's answer comes
// only once the database has run it, however long that takes, so a
// statement still out (the control session's look or kill left out) is not
// judged here: its pool judges it by the node the question's login reached
// (see ConnectionPool::WatchTheDatabase).
//
// The question: a ping on the control session, when it can take one; when
// that has no answer within kPingAnswersWithin (or it cannot take one), a
// connect of the question's own, closed once answered. The ping is not
// given up for being late: its answer counts whenever it comes (the control
// session gives up what has had no answer for its I/O timeout only when a
// call needs it: see ControlSession).
//
// The rules it keeps:
// - A question is asked only while a wait wants one, at most one at a time,
//   and no sooner than kAskEvery after the last began, however many wait.
// - A wait is judged only by answers to exchanges begun at or after it
//   began.
// - An answer to a ping counts only kGrace after it came: a stalled database
//   that resumes sends the ping's answer and the wait's own together, and
//   they may reach this end a moment apart. A login is answered only after
//   several round trips, by which time the wait's own answer would have
//   come: it counts at once. A refusal for want of room takes one round
//   trip, like a ping: it counts after kGrace too.
// - An answer on a connection that logged in (a ping, a login) says the way
//   is gone for the wait and for every session not heard from for as long,
//   which cannot have fared better. A refusal says it only of the wait
//   itself: the database is there, but full, so no session given up could be
//   replaced.
// - A connect is judged gone only once a newer connect logged in: a database
//   slow to take new connections (slow to look a client's name up, say)
//   still answers pings on those it has, and a connect made again would wait
//   as long.
#include <chrono>
#include <optional>

namespace lumora {

class HealthCheck {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kAskEvery{1};
  static constexpr std::chrono::milliseconds kGrace{100};
  // The question's ping has this long before a connect asks too: a stall
  // shorter than a check's wait and this together costs no connect.
  static constexpr std::chrono::milliseconds kPingAnswersWithin{750};

  // --- the waits

  // What waits: a ping on a connection made earlier (a session's check, the
  // control session's ping), or a connect.
  enum class Wait { kCheck, kConnect };
  // What the database's answers elsewhere say of a wait that began at
  // `began` and has had no answer since.
  enum class Verdict {
    kNothing,  // nothing yet: it may be slow
    kRefused,  // it refused a connect for want of room: this wait's way is gone
    kGone,     // it answered on a connection that logged in: gone, and so is
               // that of every session not heard from for as long
  };
  Verdict WayGone(Wait wait, Clock::time_point began, Clock::time_point now) const;
  // Such a wait wants the database asked; true when this makes a question
  // due that was not (the control thread is to be woken).
  bool Want();

  // --- the control thread

  // What the question does now: ping the control session (`canPing`: it is
  // connected with no ping out), or connect of its own; marked under way.
  enum class Step { kNone, kPing, kConnect };
  Step Next(Clock::time_point now, bool canPing);
  // When Next may have something to do (max: nothing until a wait wants one).
  Clock::time_point NextAt() const;
  // The database answered an exchange that began at `began` (a ping on a
  // connection made earlier, a connect's login, a connect's refusal for want
  // of room); `at` is when. A ping's answer ends the question's ping.
  enum class Answer { kPing, kLogin, kRefusal };
  void Answered(Clock::time_point began, Clock::time_point at, Answer answer);
  // The question's ping is lost with its session: a connect asks at once.
  void PingLost();
  // The question's connect is over, whatever it came to (an answer is told
  // to Answered first).
  void ConnectOver();

 private:
  // An exchange answered, and from when it counts.
  struct Heard {
    Clock::time_point began, countsFrom;
  };
  static bool Covers(const std::optional<Heard>& heard, Clock::time_point began, Clock::time_point now);
  static void Keep(std::optional<Heard>& heard, const Heard& answer);

  enum class Stage { kIdle, kPinging, kConnecting };
  Stage stage_ = Stage::kIdle;
  bool wanted_ = false;
  std::optional<Clock::time_point> lastAsked_;
  Clock::time_point pingSent_;   // the question's ping (kPinging)
  bool pingLost_ = false;        // ... lost with its session
  std::optional<Heard> loggedIn_;  // the latest answer on a connection that logged in
  std::optional<Heard> connected_;  // the latest login
  std::optional<Heard> refused_;    // the latest refusal for want of room
};

}  // namespace lumora
