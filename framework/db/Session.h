#pragma once
// One MariaDB session: it binds and runs statement texts, streams rows
// (RowCursor), runs transactions, and clears what a request left on it.
#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Connect.h"
#include "framework/db/DbError.h"
#include "framework/db/SqlText.h"
#include "framework/db/StatementCut.h"

namespace lumora {

class RowCursor;
class Session;

// What a session asks of the pool it belongs to (ConnectionPool): a place
// among the pool's sessions, and what becomes of it once it is lost, or
// closed here without the database being heard to end it.
class SessionHome {
 public:
  // The number of the pool's settings now (it grows with every change of
  // them). A session reads it before it reads its settings, so the number
  // it carries is never newer than what it connected with.
  virtual std::uint64_t SettingsGeneration() const = 0;
  // Waits for a place (and for the database's room) while the session is
  // not cut off, until `until`; throws DbError when none comes.
  virtual void TakePlace(const Session& s, std::chrono::steady_clock::time_point until) = 0;
  virtual void GivePlace() = 0;
  // Whether the database ended a session closed here: its socket comes to
  // its end within a moment.
  virtual bool HeardTheEnd(int socket) const = 0;
  // The session's place passes to an orphan the control session ends; what
  // tells its end (null when nothing can name it to the database: its place
  // is then free at once).
  virtual std::shared_ptr<const bool> AddOrphan(const SessionIdentity& who) = 0;
  // Waits a while for an orphan to end; false when it has not (or the
  // session was cut off meanwhile).
  virtual bool WaitUntilEnded(const std::shared_ptr<const bool>& ended, const Session& s) = 0;
  // Ends the session's statement in the database and waits until the kill
  // is sent (or the statement cut off at this end).
  virtual void EndStatement(Session& s) = 0;
  // A read of a request judged bounded ran longer than such a read can: the
  // description it was judged on may be out of date. `statement` is the
  // text it sent, valid during the call only.
  virtual void BoundedReadRanLong(std::string_view statement) = 0;
  // Whether a connect that began at `began`, and has had no answer since,
  // has lost its way: the database has since answered on another connection
  // (see HealthCheck). Asks the database when that is not known yet and the
  // connect has waited long enough.
  virtual bool WayGone(std::chrono::steady_clock::time_point began) = 0;
  // Asked right before a COMMIT goes: whether the request the session serves
  // is still wanted, asked of the request's own client, not of what its pool
  // last saw. One that is not has its work cut off.
  virtual bool StillWanted(Session& s) = 0;

 protected:
  ~SessionHome() = default;
};

// A statement to look up from the control session (see StatementCut::TakeLookUp).
struct LookUp {
  SessionIdentity who;
  std::uint64_t statement = 0;
};

// A kill to send for a session's statement (see StatementCut::TakeKill).
struct KillOrder {
  SessionIdentity who;
  std::uint64_t statement = 0;
  std::chrono::steady_clock::time_point by;  // past it, the statement is cut off at this end instead
};

// Not shared between threads while in use, except that its pool may end its
// statement or cut it off from its own threads (the calls marked so below).
class Session : public std::enable_shared_from_this<Session> {
 public:
  using SettingsProvider = std::function<ConnectSettings()>;
  using Clock = std::chrono::steady_clock;

  // A read of a request judged bounded that runs longer than this tells its
  // pool the description it was judged on may be out of date.
  static constexpr std::chrono::seconds kBoundedReadAtMost{1};

  // A session of a pool (`home`) has its statements ended through the pool's
  // control session when its work is cut off, and holds one of the pool's
  // places from its connect until it has ended in the database (`placeTaken`:
  // the pool took it already); one of its own (`home` null) is only ever cut
  // off at its end of the socket.
  explicit Session(SettingsProvider provider, SessionHome* home = nullptr, bool placeTaken = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // (Re)connects with the provider's current settings; inside a transaction
  // whose session was lost, fails instead (see begin). The whole connect
  // ends by `waitEnds`: the wait for a place, every attempt (each also
  // bounded by the connect timeout) and the pauses between them; one
  // called with no time left makes no attempt. Without `waitEnds`, what is
  // left of the wait of the request the session serves (see ServeRequest),
  // else kConnectAgainWithin from now. A connect that has had no answer for a
  // while while a newer one got through has lost its way (behind a proxy,
  // to a backend that is gone): it is given up and made once more. One that
  // something took in and ended before the database accepted the login (a
  // proxy whose server went down: see EndedBeforeLogin) is made again after
  // a pause that doubles from kConnectAgainFirst up to kConnectAgainAtMost,
  // while the pause ends before `waitEnds`. A cut fails it
  // at once, a pause included, as any cut statement fails.
  void connect();
  void connect(Clock::time_point waitEnds);
  static constexpr std::chrono::milliseconds kConnectAgainFirst{100};
  static constexpr std::chrono::seconds kConnectAgainAtMost{1};
  static constexpr std::chrono::seconds kConnectAgainWithin{20};
  // A wait that ends at `waitEnds` has no time left at `now`, its very end
  // included: an attempt begun then could not end in time.
  static bool WaitSpent(Clock::time_point now, Clock::time_point waitEnds) { return now >= waitEnds; }
  // The request it serves has spent its wait for sessions (`left`: what is
  // left of it, none while it serves no request). What is left never goes
  // below zero: spent is exactly zero.
  static bool RequestWaitSpent(const std::optional<Clock::duration>& left) {
    return left && *left <= Clock::duration::zero();
  }
  bool connected() const { return mysql_ != nullptr; }
  void disconnect();

  // Builds the final text: parameters replaced by escaped literals.
  std::string bind(std::string_view sql, const Params& params);

  // Runs every statement of the text (macros already expanded) in turn;
  // returns the affected rows of the last one. A text that changes rows runs
  // as one transaction, committed only while its request is wanted (see
  // commit), so a write given up on is rolled back by the database even when
  // no kill can reach it (see RunTransaction). Outside a transaction a read
  // the database rolled back (deadlock, lock-wait timeout) runs again, and a
  // read whose session was lost runs once more on a fresh one (once the lost
  // one has ended in the database); a write whose session was lost before
  // its COMMIT was rolled back and runs again, one whose COMMIT failed with
  // anything but a deadlock fails with DbError::outcomeUnknown().
  std::uint64_t execute(std::string_view sql, const Params& params = {});

  // Runs a text whose last statement returns rows and streams them.
  RowCursor open(std::string_view sql, const Params& params = {});

  // First column of the first row as text; nullopt without a row; "" for NULL.
  std::optional<std::string> selectValue(std::string_view sql, const Params& params = {});

  // Transactions (the pool rolls back one left open by a failed request).
  // `isolation` ("REPEATABLE READ") is the level of this transaction,
  // wherever it runs: set on the session that starts it. A START TRANSACTION
  // whose session is lost then fails, to run again whole, never alone on a
  // fresh session at the server's default level.
  // A transaction lives on the session it began on. Once that session is
  // gone (lost, abandoned, closed), the database has rolled the transaction
  // back, and it stays lost until its commit or rollback: every statement
  // meanwhile (execute, open, selectValue, bind, begin) fails as a lost
  // session and connects no fresh one, where it would run on its own in
  // autocommit and be stored though the rest was not. So a caller that lets
  // such a failure go (as the statement log's runner does) and writes again
  // stores nothing.
  void begin(std::string_view isolation = {});
  // Sent only when the work is not cut off and its request, asked right
  // before (see SessionHome::StillWanted), is still wanted: a client that
  // leaves after that moment may find its write stored, as it would had it
  // left a moment after its answer. A COMMIT that fails closes the session;
  // only a deadlock says the database rolled the transaction back, any other
  // failure is DbError::outcomeUnknown(): it may have taken effect. Without
  // a transaction open on the session (none begun, or lost) it sends
  // nothing and fails as a lost session, no unknown outcome. The transaction
  // ends with the commit, whatever its outcome, unless its work was cut off:
  // then the caller's rollback ends it.
  void commit();
  // Ends the transaction: rolled back on its session, or nothing to do when
  // the session went with it.
  void rollback();
  // Begun and not yet ended by commit or rollback, its session lost or not.
  bool inTransaction() const { return transaction_.begun(); }

  // The work of the lease it serves was cut off (its client left, its answer
  // found no room, the server stops): every statement fails at once, and
  // nothing runs again.
  bool cut() const;
  // Cut off by the pool while the server stops: it never connects again.
  bool cancelled() const;

  // The database of the current settings (schema of the main connection).
  const std::string& database() const { return current_.database; }
  MYSQL* handle() { return mysql_; }

  // Clears the user variables a request's statements named (and those the
  // catalogue's statements use), by name, so the next request meets none of
  // them; the session's own settings (what the deployment set at connect)
  // stay as they are. A session that cannot be cleared is closed.
  void ResetUserState();

  // --- its pool, on the thread that holds it (lent or idle)

  // How long since it last heard from the database (its last statement
  // ended, or it connected).
  Clock::duration IdleFor(Clock::time_point now) const { return now - lastUsed_; }
  // The check on borrow (see CheckSession): a ping answered by `answerBy`,
  // or later within `patience` while the database answers on no other
  // connection either (`answeredElsewhere`). Any outcome but kAnswers leaves
  // it of no further use.
  CheckOutcome Check(Clock::time_point answerBy, const CallBound& patience,
                     const std::function<bool(Clock::time_point)>& answeredElsewhere);
  // The number of the settings it connected with (SessionHome::SettingsGeneration).
  std::uint64_t settingsGeneration() const { return settingsGeneration_; }
  // The server has closed the session (or said something unasked) while it
  // sat idle: nothing sent on it now could run.
  bool droppedWhileIdle() const;
  // It serves a request judged bounded (or not, from now on).
  void ServeBounded(bool bounded) { servesBounded_ = bounded; }
  // It serves a request that may wait for database sessions until
  // `waitEnds` (its pool's wait for a session, from when the request asked
  // for one), until it comes back to its pool. The wait is spent only while
  // the request waits: every connect made for the request, a reconnect
  // after a loss included, spends what it takes of what is left, and none
  // runs past it, so a request waits for sessions that long in all.
  void ServeRequest(Clock::time_point waitEnds);
  // Comes back to its pool: a transaction left open is rolled back (one lost
  // with its session ends) and the request's user variables cleared.
  // Whether it may serve another request.
  bool ComeBack();
  // Closes this end of a session lost, or of no further use, in the middle
  // of a statement or between two: the database may still run it, so its
  // place passes to an orphan its pool has ended there before the place is
  // free. Returns what tells when it has ended (null when it need not be
  // waited for).
  std::shared_ptr<const bool> abandon();
  // Fit to become its pool's control session: connected, idle, with no kill
  // on its way and none of unknown outcome.
  bool Adoptable() const;
  // Gives its connected handle, with its own descriptor of the socket, to
  // the pool's control session; the session is left closed, its place given
  // up.
  struct Handed {
    MYSQL* handle = nullptr;
    int socket = -1;
    SessionIdentity who;
    std::chrono::seconds idleLimit{0};
    Clock::time_point lastUsed;
  };
  Handed HandOver();

  // --- its pool's threads, while it is lent

  // The lease's work is cut off (`forStop`: the server stops). A statement
  // that nothing can name to the database is cut off at this end at once.
  StatementCut::Act CutWork(Clock::time_point by, bool forStop);
  // Its owner asks to have the statement ended; the statement asked for.
  StatementCut::Act AskEnd(Clock::time_point by, std::uint64_t* statement);
  // Waits until the end asked for that statement is done.
  void WaitForEnd(std::uint64_t statement);
  // The control thread: a kill to send now, and what became of it.
  std::optional<KillOrder> TakeKill(Clock::time_point now);
  void KillDone(std::uint64_t statement, StatementCut::KillOutcome outcome, Clock::time_point now);
  Clock::time_point NextKillAt() const;
  bool KillsServed() const;
  // The control thread: the statement to look up, when it has had no answer
  // for a while (see StatementCut::TakeLookUp); what is heard of it is read
  // off the system's TCP (the last data received).
  std::optional<LookUp> TakeLookUp(Clock::time_point now);
  // Its node no longer holds the session: the statement, if it still runs,
  // is cut off at this end, and fails as lost.
  void FoundGone(std::uint64_t statement);
  // The watcher: past its deadline and still running, it is cut off at this
  // end (true); else when its deadline is (max: none).
  bool CutOffIfPast(Clock::time_point now, Clock::time_point* deadline);

 private:
  friend class RowCursor;

  // The transaction its owner began, and every way it changes, in one place.
  // Lost means its session is closed: nothing connects one while it is.
  class TransactionState {
   public:
    // begin: START TRANSACTION was answered on the session.
    void Began() { stage_ = Stage::kOpen; }
    // disconnect: the session it was open on is closed, and the database
    // rolled it back; it stays, lost, until its owner ends it.
    void SessionClosed() {
      if (stage_ == Stage::kOpen) stage_ = Stage::kLost;
    }
    // commit or rollback (its session's coming back to its pool rolls back).
    void Ended() { stage_ = Stage::kNone; }
    bool begun() const { return stage_ != Stage::kNone; }  // open or lost
    bool open() const { return stage_ == Stage::kOpen; }
    bool lost() const { return stage_ == Stage::kLost; }

   private:
    enum class Stage { kNone, kOpen, kLost };
    Stage stage_ = Stage::kNone;
  };

  // Marks a statement begun (`text`, which stays valid until its end): it
  // fails at once when the session was cut off, and waits for a kill still
  // on its way to land first. False when a kill of unknown outcome may still
  // reach the session: nothing more may run on it.
  bool BeginStatement(bool read, std::string_view text);
  void EndOfStatement();
  // Shuts the socket down, so a thread blocked in the connector returns.
  void shutDownSocket();
  void noteUserState(std::string_view statement);
  // Waits `pause` unless the work is cut off meanwhile (false).
  bool PauseUnlessCut(std::chrono::milliseconds pause);
  // `mayRetry`: the statement may run on a fresh session when this one is
  // found closed, spent or lost (not inside a transaction, nor after other
  // statements it depends on). `sent` is set once it is on its way.
  void runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry, bool* sent = nullptr);
  std::uint64_t runText(const std::vector<std::string>& statements, const Params& params);
  [[noreturn]] void fail(bool outcomeUnknown = false);
  [[noreturn]] void failCut() const;

  // The owner's.
  SettingsProvider provider_;
  SessionHome* home_;
  ConnectSettings current_;
  std::uint64_t settingsGeneration_ = 0;
  MYSQL* mysql_ = nullptr;
  bool holdsPlace_ = false;  // one of its pool's places is its own (connecting or connected)
  TransactionState transaction_;
  bool streaming_ = false;
  bool servesBounded_ = false;
  std::optional<Clock::duration> requestWaitLeft_;  // of the request it serves (ServeRequest)
  std::vector<std::string> userVariables_;  // named since the last reset
  Clock::time_point lastUsed_ = Clock::now();
  bool statementReads_ = false;   // the statement running is a read
  std::string_view statementText_;  // its text, while it runs
  std::string cursorText_;          // the text of the statement whose rows stream

  // What its pool's threads reach while it is lent, under cutMu_.
  mutable std::mutex cutMu_;
  std::condition_variable cutCv_;  // a kill landed, the session was cut off here, a statement ended
  // A descriptor of the session's own for the connector's socket, to shut it
  // down from another thread: the connector closes its descriptor by itself
  // when it meets a lost session, and that number may already belong to
  // another socket; this one is closed only here, under cutMu_.
  int cutSocket_ = -1;
  SessionIdentity identity_;           // how the database sees it; empty once closed
  Clock::time_point statementBegan_;   // the statement running began then (its look-up reads it)
  std::chrono::seconds idleLimit_{0};  // its wait_timeout, as the database told it
  StatementCut state_;                 // its statement and the cut of its work
};

}  // namespace lumora
