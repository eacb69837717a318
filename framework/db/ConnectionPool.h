#pragma once
// A bounded pool of sessions. Each request holds one session for its whole
// life, so its user variables, its statements and its rows are its own; a
// session comes back with its user variables cleared, so the next request
// never meets what an earlier one left (a @pv_flag a failed write left at 1).
//
// The bank's database serves tellers and other applications too, so the pool
// never has more sessions there than it has places, and leaves no statement
// running that nobody waits for:
// - A session holds its place from its connect until it has ended in the
//   database. A session lost in the middle of a statement (a read timed out,
//   the network failed, or it was cut off at this end) may still be running
//   there: its place passes to an orphan that the control session ends
//   (KILL CONNECTION) or finds gone, and only then is free. A lost read runs
//   again only after that.
// - Work that is cut off (a client that left, an answer refused for want of
//   room, the server stopping) is ended in the database the way connectors'
//   cancel calls end it: KILL QUERY of the session's thread, sent from the
//   pool's control session (see ControlSession), and sent again for as long
//   as the session is still in that statement (the database forgets a kill
//   that reaches a session between two statements). The session hears the
//   database's answer, the statement interrupted (rolled back) or ended,
//   and serves the next request; it is not handed on while a kill of it is
//   on its way. A statement whose kill cannot be sent by its deadline is cut
//   off at this end (its socket shut down), which frees its request's
//   thread; the session becomes an orphan.
// - The control session is connected when the pool is first used, and kept
//   connected (reconnected off any request's path), so that a kill never
//   needs room in a database full of other clients' sessions.
// - A connect the database refuses for want of room is not tried again for a
//   moment: requests wait for a session of the pool's own to come back, as
//   a connection pool's borrowers do, and are refused (DbError::noRoom())
//   when none does.
//
// Two threads of the pool's own do this: a watcher that looks every
// kWatchEvery at the leases whose request may be given up (acquire's
// `abandoned`) and cuts off those given up, and that cuts off at this end
// what passed its deadline; and the control session's thread, which in each
// round sends the kills due, then judges the orphans due, then keeps the
// control session (connected, pinged before the database would reap it as
// idle, or, when the database has no room for it, one of the pool's idle
// sessions in its place), and then settles what the round found. An orphan
// gives way to a kill that comes meanwhile. No thread waits for a round trip
// of the control session's but the control thread.
//
// Orphans are judged by node first (see ControlSession): one found on
// another node than the one the control session reaches holds no place
// here, and is judged again when its own node is reached. So a restart of
// the database, or a failover to another, gives every place back once the
// control session reaches the database again, and nothing connects in a
// loop to look for a node that is gone. The places orphans hold are logged
// as a count whenever it changes.
//
// Locks: the pool's mu_ guards its lists and counts, and is taken before a
// session's cutMu_, never the other way round. Sessions are shared between
// a lease and the pool's threads: none is freed while another thread may
// still reach it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ControlSession.h"
#include "framework/db/RowCursor.h"
#include "framework/db/Session.h"
#include "framework/db/TableIndexes.h"

namespace lumora {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions = 48);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(o.pool_), session_(std::move(o.session_)), gen_(o.gen_) { o.pool_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_.get(); }
    explicit operator bool() const { return session_ != nullptr; }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::shared_ptr<Session> s, std::uint64_t gen)
        : pool_(pool), session_(std::move(s)), gen_(gen) {}
    ConnectionPool* pool_ = nullptr;
    std::shared_ptr<Session> session_;
    std::uint64_t gen_ = 0;
  };

  // A session, connected (throws DbError when the server cannot be reached;
  // one with noRoom() when the database has no room for it and no session
  // of the pool's came back within kWaitForSession). `abandoned`, when
  // given, tells whether the request the session serves has been given up
  // (its client left, the server stops); the watcher asks it (under the
  // pool's lock: it must be quick and take no lock of the pool) and cuts the
  // lease's work off once it says so.
  Lease acquire(std::function<bool()> abandoned = nullptr);
  // Closes idle sessions and those in use when they come back, so the next
  // use connects afresh with the provider's settings.
  void invalidate();
  // Whether at least one session is open (the main connection's "connected").
  bool anyConnected() const;

  // For the server stopping; both may be called from any thread. CancelWork
  // cuts off every session leased at that moment: the statement running on
  // it is ended in the database (a write still running is rolled back there;
  // one already done stays done), or cut off at this end at `by` at the
  // latest, so every request's thread lets go of its session by then; every
  // later statement fails at once, and the session never reconnects and is
  // closed when it comes back. The server rolls back a transaction left
  // open. Until ResumeWork, acquire() fails at once, waiting callers too.
  // Idle sessions are left as they are.
  void CancelWork(Clock::time_point by = Clock::now() + kKillWithin);
  void ResumeWork();

  // Places taken: sessions connected or connecting, and orphans not yet
  // ended in the database (tests, the operator).
  std::size_t placesTaken() const;

  // The database's description of its tables' indexes, by which reads are
  // classed: read on the first session a request connects (and again by the
  // control session on another node), null until then and while it cannot
  // be read.
  std::shared_ptr<const TableIndexes> indexes() const;

  static constexpr std::chrono::milliseconds kWatchEvery{100};
  // The watcher stops looking once no lease was watched for this long.
  static constexpr std::chrono::seconds kRestAfter{1};
  // A kill not sent within this long after the cut (no control session to
  // be had, no way to reach the session's node) gives way to cutting the
  // session off at this end.
  static constexpr std::chrono::milliseconds kKillWithin{1500};
  // How long a request waits for a session: for a place, or, while the
  // database has no room for one more, for a session of the pool's own.
  static constexpr std::chrono::seconds kWaitForSession{20};
  // A connect the database refused for want of room is not tried again for
  // this long.
  static constexpr std::chrono::seconds kRoomAgainAfter{1};
  // How long a lost read waits for its first run to end in the database.
  static constexpr std::chrono::seconds kLostReadWait{3};

 private:
  friend class Session;
  friend class RowCursor;
  struct Orphan {
    SessionIdentity who;
    std::shared_ptr<bool> ended;  // told to a read that waits to run again (under mu_)
    std::uint64_t generation = 0;
    Clock::time_point nextTry;
    bool killed = false;
    // Holds one of the places until it has ended, or is found on another
    // node than the one the control session reaches.
    bool holdsPlace = true;
  };
  enum class Verdict {
    kEnded,      // gone from its node
    kKilled,     // its thread was told to end: looked at again soon
    kOtherNode,  // not on the node reached: holds no place here
    kLater,      // not judged now (no control session)
  };
  struct Kill {
    std::shared_ptr<Session> session;
    SessionIdentity who;
    std::uint64_t statement = 0;
    Clock::time_point by;
  };
  // What one round of the control thread takes, and what it found.
  struct Round {
    std::vector<Kill> kills;
    std::vector<StatementCut::KillOutcome> sent;
    std::vector<Orphan> due;
    std::vector<Verdict> verdicts;
    std::vector<std::shared_ptr<Session>> served;  // let go of with no lock held
    bool wanted = false;       // the pool has been used: the control session is kept
    bool newSettings = false;  // the settings changed since the control session connected
    bool newNode = false;      // the control session reached another node than before
    Clock::time_point wake;
    std::string news;          // a line for the log
  };

  void release(std::shared_ptr<Session> s, std::uint64_t gen);
  // A session's place (see Session::connect): waits for one (the database's
  // room too) while the session is not cut off; GivePlace frees it.
  void TakePlace(Session& s);
  void GivePlace();
  // The session's place passes to the orphan it leaves; what tells its end,
  // or null when the database gave it no name a kill can be sure of (its
  // place is then free at once).
  std::shared_ptr<const bool> AddOrphan(const SessionIdentity& who);
  // Whether the database ended a session closed at this end (its socket,
  // `socket`, comes to its end): waited for a moment, not while the pool
  // closes, when nothing needs the place any more.
  bool HeardTheEnd(int socket) const;
  // Waits (kLostReadWait at most, while the session is not cut off) for an
  // orphan to end; false when it has not.
  bool WaitUntilEnded(const std::shared_ptr<const bool>& ended, const Session& s);
  // Ends the session's statement in the database and waits until the kill
  // is sent (or the session cut off at this end); the lease is not cut
  // off, so the request may go on with other statements (a cursor left by an
  // exception).
  void EndStatement(Session& s);
  // Under mu_: the lease's work is cut off; its statement, if one runs, is
  // ended in the database or cut off at this end by `by`.
  void CutLocked(const std::shared_ptr<Session>& s, Clock::time_point by, bool forStop);
  // Under mu_ and the session's cutMu_: does what the cut state asks.
  void ActLocked(const std::shared_ptr<Session>& s, StatementCut::Act act);

  void Watch();    // the watcher's thread
  void Control();  // the control session's thread, a round at a time:
  Round TakeRound();                         // under mu_: what is due
  void SendKills(Round& round);              // no lock held
  void JudgeOrphans(Round& round);           // no lock held
  void KeepControlSession(Round& round);     // no lock held
  void Settle(Round& round);                 // under mu_
  bool WorkForControl() const;               // under mu_: something came meanwhile
  StatementCut::KillOutcome SendKill(const Kill& kill);
  Verdict JudgeOrphan(Orphan& o);
  // Connects the control session by `by`; when the database has no room for
  // it, one of the pool's idle sessions takes its place.
  bool ConnectControl(Clock::time_point by);
  bool AdoptIdleSession();
  std::size_t OrphanPlacesLocked() const;

  Session::SettingsProvider provider_;
  std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;           // a session came back, a place came free
  std::condition_variable settled_;      // an orphan ended
  std::condition_variable watchWake_;    // work for the watcher
  std::condition_variable controlWake_;  // work for the control thread
  std::vector<std::shared_ptr<Session>> idle_;
  std::vector<std::shared_ptr<Session>> leased_;  // what CancelWork and the watcher cut off
  std::vector<std::shared_ptr<Session>> cuts_;    // whose statement is to be ended
  std::vector<Orphan> orphans_;
  std::size_t out_ = 0;      // places taken
  std::size_t watched_ = 0;  // leases with an abandonment test
  bool resting_ = false;     // the watcher waits for work, not looking
  bool cancelling_ = false;
  bool started_ = false;     // used once: the control session is wanted
  bool controlWork_ = false; // something for the control thread came since its round began
  Clock::time_point noRoomUntil_;  // the database refused a session for want of room
  std::optional<DbError> noRoom_;   // ... so, until a connect succeeds again
  bool probing_ = false;           // a connect asks whether it has room again

  std::uint64_t generation_ = 0;
  std::atomic<bool> closing_ = false;
  std::atomic<bool> killsWaiting_ = false;  // a statement to end came since the control thread looked

  // The control thread's own.
  ControlSession control_;
  std::uint64_t controlGeneration_ = 0;  // the settings it connected with
  NodeIdentity reached_;                 // the node it reached last
  Clock::time_point reconnectAt_;        // a failed connect is tried again then
  std::chrono::milliseconds reconnectPause_{0};
  std::size_t loggedOrphanPlaces_ = 0;

  std::thread watcher_, controller_;

  // The description of the indexes: read on the session a request first
  // connects (DescribeOn), and again by the control thread on another node;
  // under its own lock, taken with no other.
  bool DescribingWanted(const NodeIdentity& node);
  void Describe(const std::function<TableIndexes(const CallBound&)>& read, const NodeIdentity& node);
  void DescribeOn(Session& s);
  static constexpr std::chrono::seconds kDescribeWithin{5};
  // After a failed read, it is tried again no sooner than this.
  static constexpr std::chrono::seconds kDescribeAgainAfter{30};
  mutable std::mutex indexesMu_;
  std::shared_ptr<const TableIndexes> indexes_;
  NodeIdentity describedOn_;  // the node it was read on
  bool describing_ = false;
  bool failedToDescribe_ = false;  // the last read failed: tried again then
  Clock::time_point describeAgainAt_;
};

}  // namespace lumora
