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
//   there: its place passes to an orphan (see Orphans) that the control
//   session ends (KILL CONNECTION) or finds gone, and only then is free. A
//   lost read runs again only after that.
// - Work that is cut off (a client that left, an answer refused for want of
//   room, the server stopping) is ended in the database the way connectors'
//   cancel calls end it: KILL QUERY of the session's thread, sent from the
//   pool's control session (see ControlSession), and sent again for as long
//   as the session is still in that statement (the database forgets a kill
//   that reaches a session between two statements). The session hears the
//   database's answer, the statement interrupted (rolled back) or ended,
//   and serves the next request; its next statement waits while a kill of it
//   is on its way. A statement whose kill cannot be sent by its deadline is
//   cut off at this end (its socket shut down), which frees its request's
//   thread; the session becomes an orphan. A write cut off is never stored
//   either way: it runs in a transaction whose COMMIT its session sends only
//   when its work is not cut off and its request, asked right then of its
//   own client (StillWanted), is still wanted (see Session::commit).
// - The control session is connected when the pool is first used, and kept
//   connected (reconnected off any request's path), so that a kill seldom
//   waits for a connect, or needs room in a database full of other clients'
//   sessions: only a kill that finds what is out on it unanswered past its
//   I/O timeout gives it up and connects on its way (or, with no room, has
//   an idle session of the pool's take its place).
// - A session that sat idle for more than kCheckAfterIdle is checked (a
//   ping, answered within kCheckWithin) before a request gets it, as
//   connection pools check on borrow. One whose host acknowledged nothing
//   has vanished without a word; one whose ping was acknowledged but not
//   answered is judged by the database's own answer elsewhere (see
//   HealthCheck), the way a proxy's health check asks a server on a
//   connection of its own: the control thread pings the control session
//   and, when that has no answer within HealthCheck::kPingAnswersWithin,
//   makes a connect of the question's own (on a thread of its own, closed
//   once answered and asked which run of which node it reached). A database
//   that answers on a connection that logged in has lost the session's way
//   (behind a proxy, to a backend that is gone): the session is replaced,
//   and so is every other session not heard from for as long, which cannot
//   have fared better. One that only refuses the connect for want of room
//   is there but full: the session checked is given up, the others stay, as
//   none could be replaced. One that answers nowhere is slow but there (it
//   stopped a moment, it is busy), and keeps its sessions: the answer is
//   waited for as long as the request waits for a session, after which the
//   request fails as on a database that does not answer
//   (DbError::NotAnswering), not as on a full one. A connect that has had
//   no answer for as long is judged the same way, and made once more when
//   its way is gone. A connect that something took in and closed before the
//   login (a proxy whose server went down) is made again after a short
//   pause, within the request's wait (see Session::connect).
// - A statement that has had no answer for a few seconds is looked up from
//   the control session (see StatementCut::TakeLookUp): when the control
//   session reaches the statement's own node and that node no longer holds
//   its session (a new run of it, no such thread), the statement will never
//   be answered, however its way acknowledges, and is cut off at this end,
//   failing as a lost one. One its node still holds runs on, however long;
//   one on a node the control session does not reach waits for its client,
//   or the read timeout, as before.
// - Settings change (another profile, another database): every session is
//   closed, idle ones at once and the others when they come back. Each
//   session carries the number of the settings it connected with, and one
//   whose number is old is never lent or kept, whether it was checked,
//   connected or given back while the change came.
// - A connect the database refuses for want of room is not tried again for a
//   moment (see Places): requests wait for a session of the pool's own to
//   come back, as a connection pool's borrowers do, and are refused
//   (DbError::noRoom()) when none does; one connect at a time asks again.
//
// Three threads of the pool's own do this:
// - the watcher looks every kWatchEvery at the leases whose request may be
//   given up (acquire's `abandoned`) and cuts off those given up, and cuts
//   off at this end what passed its deadline;
// - the control thread, a round at a time: the kills due, sent and settled
//   before anything else, and again whenever more come meanwhile; then the
//   orphans due (one round trip each at most before a kill that comes goes;
//   none while anything is out on the control session, so what is out is
//   never waited for here, and anything out past the control session's I/O
//   timeout gives it up, as they need it); then the database's health (what
//   is out on the control session read, and its way judged: a ping's as any
//   check's, a look's or a kill's left out, whose answer waits on its run,
//   only by what TCP knows and by a login elsewhere that reached a later
//   run of its node; and the question a wait, or what is out once overdue,
//   wants asked, by a connect of its own while orphans wait, so no ping
//   goes in front of them); then the statements that have had no answer for
//   a while, looked up; then the control session itself (connected, pinged
//   before the database would reap it as idle, or, when the database has no
//   room for it, one of the pool's clean idle sessions in its place). It
//   waits for the database only within one bounded call at a time: the
//   question's ping is left outstanding and its connect made on a thread of
//   its own, so nothing the question does holds a kill, and a call whose
//   answer does not come within its bound is left outstanding too. A kill
//   that finds something out gives it up when it is past the control
//   session's I/O timeout, and connects; otherwise it waits for its answer
//   within the kill's own bound (ControlSession::kTimeout, and never past
//   its deadline), as that answer must come before anything else on that
//   session; with none by then, the statement is cut off at this end at its
//   deadline, and ended as an orphan once the control session has its
//   answer, or is judged gone and connects again. A request waits for the
//   control thread only while a kill of its session is on its way, and
//   while its check (or connect) waits for the database's answer to the
//   question;
// - the describer reads the description of the database's indexes (see
//   IndexDescription) again on a session of the pool's when it is due, or
//   asks there for the plan of a bounded read that ran long. It takes an
//   idle session; when every session is busy (requests in line take each
//   one as it comes back), the next one given back is handed to it directly,
//   ahead of them, as a pool hands a returned connection to a waiting
//   borrower: an index dropped matters most when the database is busiest.
//   It never takes a place of its own. The first read (nothing known yet)
//   is made by the request whose session connects first, before its work.
//   Its check of an idle session waits for the database however long it is
//   slow, and never has the database asked elsewhere: a stall costs it no
//   session, kill or connect.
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
// session's own lock, never the other way round. Sessions are shared between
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
#include <string_view>
#include <thread>
#include <vector>

#include "framework/db/ControlSession.h"
#include "framework/db/HealthCheck.h"
#include "framework/db/IndexDescription.h"
#include "framework/db/Orphans.h"
#include "framework/db/Places.h"
#include "framework/db/RowCursor.h"
#include "framework/db/Session.h"
#include "framework/db/TableIndexes.h"

namespace lumora {

class ConnectionPool : private SessionHome {
 public:
  using Clock = std::chrono::steady_clock;

  // `describe`: the pool reads its database's description of its indexes
  // (the main connection's, by which requests are classed).
  explicit ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions = 48, bool describe = true);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(o.pool_), session_(std::move(o.session_)) { o.pool_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_.get(); }
    explicit operator bool() const { return session_ != nullptr; }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::shared_ptr<Session> s) : pool_(pool), session_(std::move(s)) {}
    ConnectionPool* pool_ = nullptr;
    std::shared_ptr<Session> session_;
  };

  // A session, connected (throws DbError when the server cannot be reached;
  // one with noRoom() when the database has no room for it and no session
  // of the pool's came back within kWaitForSession). `abandoned`, when
  // given, tells whether the request the session serves has been given up
  // (its client left, the server stops); the watcher asks it (under the
  // pool's lock: it must be quick and take no lock of the pool) and cuts the
  // lease's work off once it says so. `bounded`: the request was judged to
  // read only what an index finds (see IndexDescription::RanLong).
  Lease acquire(std::function<bool()> abandoned = nullptr, bool bounded = false);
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
  // classed (null while it is not known; see IndexDescription).
  std::shared_ptr<const TableIndexes> indexes() const { return description_.Current(); }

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
  // How long a lost read waits for its first run to end in the database.
  static constexpr std::chrono::seconds kLostReadWait{3};
  // The check on borrow: a session idle longer than this is pinged first,
  // and must answer within kCheckWithin, or later while its host
  // acknowledges the ping.
  static constexpr std::chrono::seconds kCheckAfterIdle{1};
  static constexpr std::chrono::seconds kCheckWithin{1};

 private:
  // What the pool keeps of a session lent out.
  struct Lent {
    std::shared_ptr<Session> session;
    std::function<bool()> abandoned;  // whether its request was given up (may be null)
  };
  // A kill taken for a round of the control thread, and what became of it.
  struct Kill {
    std::shared_ptr<Session> session;
    KillOrder order;
    StatementCut::KillOutcome outcome = StatementCut::KillOutcome::kNotSent;
  };

  void release(std::shared_ptr<Session> s);
  // An idle session, checked when it sat idle long, or null when none is
  // left; sessions that fail the check are given up (see the top). A check
  // waits on a slow database within `patience`; ended by it, null, and
  // `gaveUp` is set. `mayAsk`: a check that waits may have the database's
  // health asked (else it only learns what others had asked).
  std::shared_ptr<Session> TakeIdle(std::unique_lock<std::mutex>& lock, const CallBound& patience, bool* gaveUp,
                                    bool mayAsk);
  // What the database's answers elsewhere say of a wait that began then (see
  // HealthCheck); `mayAsk`: when nothing yet, has it asked.
  HealthCheck::Verdict AnsweredElsewhere(HealthCheck::Wait wait, Clock::time_point began, bool mayAsk);
  // Under mu_: the session connected with the current settings.
  bool CurrentLocked(const Session& s) const;
  // Under mu_: the session is lent out, watched for `abandoned` when given.
  void LendLocked(const std::shared_ptr<Session>& s, std::function<bool()> abandoned);
  Lent* LentOf(const Session& s);

  // SessionHome.
  std::uint64_t SettingsGeneration() const override;
  bool StillWanted(Session& s) override;
  bool WayGone(Clock::time_point began) override;
  void TakePlace(const Session& s, Clock::time_point waitUntil) override;
  void GivePlace() override;
  bool HeardTheEnd(int socket) const override;
  std::shared_ptr<const bool> AddOrphan(const SessionIdentity& who) override;
  bool WaitUntilEnded(const std::shared_ptr<const bool>& ended, const Session& s) override;
  void EndStatement(Session& s) override;
  void BoundedReadRanLong(std::string_view statement) override;

  // Under mu_: the lease's work is cut off; its statement, if one runs, is
  // ended in the database or cut off at this end by `by`.
  void CutLocked(const std::shared_ptr<Session>& s, Clock::time_point by, bool forStop);
  // Under mu_: a kill is wanted for the session's statement.
  void WantKillLocked(const std::shared_ptr<Session>& s);

  void Watch();     // the watcher's thread
  void Control();   // the control thread's, a round at a time:
  // Under mu_: the kills due, and the sessions done with (`served`).
  std::vector<Kill> TakeKills(Clock::time_point now, std::vector<std::shared_ptr<Session>>& served);
  void SendKills(std::vector<Kill>& kills);            // no lock held
  void SettleKills(std::vector<Kill>& kills);          // under mu_ (sessions let go of later)
  void JudgeOrphans(std::vector<Orphans::Orphan>& due, std::vector<Orphans::Verdict>& verdicts);  // no lock
  StatementCut::KillOutcome SendKill(const KillOrder& kill);
  Orphans::Verdict JudgeOrphan(Orphans::Orphan& o);
  // Connects the control session by `by`; when the database has no room for
  // it, one of the pool's idle sessions takes its place (kConnected), if one
  // can.
  ControlSession::Connecting ConnectControl(Clock::time_point by);
  // The control thread, under mu_ (let go of meanwhile): the control
  // session's ping read, or its way judged as any check's is, and the
  // question of the database's health asked when a wait wants it.
  void WatchTheDatabase(std::unique_lock<std::mutex>& lock);
  // The question's connect, on a thread of its own, so a kill never waits
  // behind it: made, told to health_, and closed.
  void AskByConnecting(Clock::time_point began);
  // The control thread: statements quiet for a while, looked up.
  void LookUpQuietStatements(std::unique_lock<std::mutex>& lock);
  bool AdoptIdleSession();
  void Describe();  // the describer's thread
  // Takes the describer's turn on the session, if one is due: reads the
  // description, or first asks the plan of a statement that ran long.
  void DescribeWith(Session& s);

  Session::SettingsProvider provider_;
  std::size_t max_;
  bool describes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;           // a session came back, a place came free
  std::condition_variable settled_;      // an orphan ended
  std::condition_variable watchWake_;    // work for the watcher
  std::condition_variable controlWake_;  // work for the control thread
  std::condition_variable handedOver_;   // a session was handed to the describer
  std::vector<std::shared_ptr<Session>> idle_;  // the last given back last
  // The describer waits for a session (every one is busy): the next given
  // back goes to it, ahead of the requests in line.
  bool describerWaits_ = false;
  std::shared_ptr<Session> handedToDescriber_;
  std::vector<Lent> leased_;                    // what CancelWork and the watcher cut off
  std::vector<std::shared_ptr<Session>> cuts_;  // whose statement is to be ended
  Places places_;
  Orphans orphans_;
  HealthCheck health_;
  // The node the question's latest login reached, told by it (empty when
  // it did not say), and when that question began.
  NodeIdentity questionReached_;
  Clock::time_point questionReachedAt_;
  std::size_t watched_ = 0;  // leases with an abandonment test
  bool resting_ = false;     // the watcher waits for work, not looking
  std::atomic<bool> cancelling_ = false;  // written under mu_; read by checks that let go of it
  bool started_ = false;     // used once: the control session is wanted
  bool controlWork_ = false; // something for the control thread came since its round began

  std::atomic<std::uint64_t> generation_ = 0;  // of the settings; written under mu_
  std::atomic<bool> closing_ = false;
  std::atomic<bool> killsWaiting_ = false;  // a statement to end came since the control thread looked

  // The control thread's own.
  ControlSession control_;
  std::uint64_t controlGeneration_ = 0;  // the settings it connected with
  NodeIdentity reached_;                 // the node it reached last
  Clock::time_point reconnectAt_;        // a failed connect is tried again then
  std::chrono::milliseconds reconnectPause_{0};
  std::size_t loggedOrphanPlaces_ = 0;

  IndexDescription description_;

  std::thread watcher_, controller_, describer_;
  std::thread asker_;  // the question's connect, while one is made (joined by the control thread)
};

}  // namespace lumora
