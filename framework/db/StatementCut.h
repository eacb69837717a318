#pragma once
// What a session's request thread and its pool's threads share about the
// statement running on it and the cut of its work, and every way it may
// change, in one place. It does no I/O and takes no lock: its session's lock
// guards it, and each call says what the caller must do (wait, refuse, send
// a kill, shut the socket down). So every order in which the threads' calls
// can land is a sequence of calls, and is tested as one.
//
// The rules it keeps:
// - A statement begins only when the lease is not cut off and no kill of the
//   session is on its way (a kill meant for the last statement would end this
//   one). A cut that comes while a statement waits to begin is seen when it
//   begins: the statement is refused, never sent uncut.
// - A cut of a running statement asks for a kill (KILL QUERY from the pool's
//   control session), sent again while the session is still in that
//   statement (the database forgets a kill that reaches a session between two
//   statements), until its deadline; past the deadline the socket is shut
//   down at this end.
// - A kill whose outcome is unknown (sent, and no answer came) may still be
//   carried out later, on whatever the session runs then: the session runs no
//   other statement, and is closed when it comes back.
// - A statement that has had no answer for kQuietFor is looked up from the
//   control session, again every kLookAgainEvery while it stays quiet: one
//   whose node no longer holds its session (a new run of the node, no such
//   thread) will never be answered, and is cut off at this end at once, as
//   a lost one; one the node still holds is left to run, however long.
#include <chrono>
#include <cstdint>
#include <optional>

namespace lumora {

class StatementCut {
 public:
  using Clock = std::chrono::steady_clock;

  // The kill of a statement still running goes again this often, and a kill
  // the database refused is tried again no sooner.
  static constexpr std::chrono::milliseconds kKillAgainEvery{100};

  // --- the request's thread

  enum class Begin {
    kGo,      // it runs (it is counted and marked running)
    kWait,    // a kill is on its way: wait for it to land, then ask again
    kRefuse,  // the work was cut off: nothing more is sent
    kSpent,   // a kill of unknown outcome may still land: not on this session
  };
  Begin TryBegin();
  void End() { running_ = false; }
  // The session connected afresh: a new thread in the database, which no
  // earlier kill can reach.
  void Connected();
  // The session comes back to its pool: whether it may serve another
  // request. One that may is ready for it (no cut, no end asked for).
  bool Release();

  // --- any thread

  // What the caller does about a cut or an end asked for.
  enum class Act {
    kNothing,   // no statement runs (or it is cut off already): the next one sees it
    kKill,      // have the control thread end it in the database
    kShutDown,  // nothing can name it to the database: shut its socket down now
  };
  // The lease's work is cut off (its client left, its answer found no room;
  // `forStop`: the server stops, and the session never connects again).
  // `nameable`: the database told the session's name when it connected.
  Act Cut(Clock::time_point by, bool nameable, bool forStop = false);
  // Its owner asks to have the statement ended (a cursor left by an
  // exception), not the lease cut off; the lease may go on with other
  // statements. The statement to wait for is `statement()` at the call.
  Act WantEnd(Clock::time_point by, bool nameable);

  // --- the control thread

  // A kill to send now: the statement it is for. Marks it on its way.
  std::optional<std::uint64_t> TakeKill(Clock::time_point now);
  enum class KillOutcome {
    kSent,     // the database took it (or the thread had gone)
    kNotSent,  // it never reached the database: it may go again
    kUnknown,  // sent, and no answer came: it may still be carried out
  };
  void KillDone(std::uint64_t statement, KillOutcome outcome, Clock::time_point now);
  // When the control thread should look again (a kill to send again), or
  // max when nothing is due.
  Clock::time_point NextKillAt() const;
  // Whether the control thread is done with it: no kill wanted, none on its way.
  bool Served() const { return !KillWanted() && !killInFlight_; }

  // --- the control thread: statements that have had no answer for a while

  static constexpr std::chrono::seconds kQuietFor{3};
  static constexpr std::chrono::seconds kLookAgainEvery{3};
  // The statement to look up now, if one is due: running, its work not cut
  // off (a kill of it is on its way then), nothing heard of it for `quiet`.
  // Marks it looked up.
  std::optional<std::uint64_t> TakeLookUp(Clock::time_point now, Clock::duration quiet);
  // Its node no longer holds the session: true when that statement still
  // runs, and its socket is to be shut down now (marked here, once).
  bool FoundGone(std::uint64_t statement);

  // --- the watcher

  // Past its deadline and still running: the socket is to be shut down
  // (marked here, once).
  bool ShutDownIfPast(Clock::time_point now);
  Clock::time_point Deadline() const { return running_ && !shutDown_ ? cutOffBy_ : Clock::time_point::max(); }

  // --- state, read under the session's lock

  bool cut() const { return cut_ || cancelled_; }
  bool cancelled() const { return cancelled_; }
  bool running() const { return running_; }
  bool shutDown() const { return shutDown_; }
  bool spent() const { return spent_; }
  bool killInFlight() const { return killInFlight_; }
  std::uint64_t statement() const { return statements_; }
  // The end asked for `statement` is done: its kill was sent, or it ended,
  // or it was cut off at this end.
  bool EndDone(std::uint64_t statement) const {
    return (killedStatement_ == statement && !killInFlight_) || shutDown_ || !running_ || statements_ != statement;
  }
  // The socket was shut down here (marked by the caller that shuts it).
  void MarkShutDown() { shutDown_ = true; }

 private:
  bool KillWanted() const { return running_ && !shutDown_ && (cut() || endWanted_ == statements_); }
  Act Ask(Clock::time_point by, bool nameable);

  bool cut_ = false;        // the lease's work is cut off
  bool cancelled_ = false;  // ... for the stop
  bool running_ = false;    // in a statement, from its sending to the end of its rows
  bool shutDown_ = false;   // cut off at this end: its socket is shut down
  bool spent_ = false;      // a kill of unknown outcome may still land
  bool killInFlight_ = false;
  std::uint64_t statements_ = 0;       // statements begun
  std::uint64_t endWanted_ = 0;        // the statement its owner asked to have ended
  std::uint64_t killedStatement_ = 0;  // the statement the last kill was sent for
  std::uint64_t triedStatement_ = 0;   // the statement the last kill was tried for, sent or not
  Clock::time_point killAgainAt_;      // while that statement still runs, its kill goes again then
  std::uint64_t lookedUpStatement_ = 0;  // the statement last looked up...
  Clock::time_point lookedUpAt_;         // ... and when
  Clock::time_point cutOffBy_ = Clock::time_point::max();  // not ended by then: cut off at this end
};

}  // namespace lumora
