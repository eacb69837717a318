#pragma once
// MariaDB sessions, the connection pool and statement text building.
//
// A statement text of the data module carries macros (&WHERE) and colon
// parameters (:cNasabahID). Macros are code-owned clause texts; parameters are
// outside values, and those only ever reach the server escaped by the connector
// for the session's character set, inside single quotes. A text that holds
// several statements ("SELECT 1 INTO @pv_flag;" then an INSERT) runs as
// consecutive statements on the same session; multi-statement mode stays off.
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/db/Catalogue.h"

namespace lumora {

// A database failure; what() is the server's (or the connector's) message.
class DbError : public std::runtime_error {
 public:
  DbError(unsigned code, const std::string& message, bool outcomeUnknown = false, bool atConnect = false)
      : std::runtime_error(message), code_(code), outcomeUnknown_(outcomeUnknown), atConnect_(atConnect) {}
  unsigned code() const { return code_; }
  // The session was lost after a write (or a COMMIT) was sent and before its
  // answer came: it may or may not have taken effect, so it is never re-run.
  bool outcomeUnknown() const { return outcomeUnknown_; }
  // The connect itself failed: the message names the database user and host,
  // which the operator needs and a client must never see.
  bool atConnect() const { return atConnect_; }

 private:
  unsigned code_;
  bool outcomeUnknown_;
  bool atConnect_;
};

// The text of a database failure a client may see: a failed connect says only
// that it failed (and the error number), and a message naming a database
// account ('user'@'host') names none. The log keeps what() whole.
std::string ClientText(const DbError& e);

// Errors after which the session is gone and a fresh connect may succeed.
bool IsConnectionLost(unsigned code);
// A deadlock or lock-wait timeout: the database rolled the statement (a
// deadlock: the whole transaction) back, so running it again is safe.
bool IsRolledBackByServer(unsigned code);
// Whether a statement only reads (SELECT, SHOW, SET of session state,
// START TRANSACTION...): after a lost session it cannot have changed data, so it
// may run again on a fresh one.
bool IsReadOnlyStatement(std::string_view statement);
// The user variable names (without "@") a statement text names, in order,
// each once; "@@" system variables and quoted text are not among them.
std::vector<std::string> UserVariablesOf(std::string_view sql);

// How often a statement or transaction the database rolled back runs again.
// A deadlock clears at once (one of the clients got through); a lock-wait
// timeout has already waited long, so it gets fewer tries. A transaction a
// lost session rolled back runs once more, as a lost read does.
struct RetryLimits {
  int deadlockTries = 12;
  int lockWaitTries = 3;
  int lostSessionTries = 2;
};
inline constexpr RetryLimits kRetryLimits{};
// A short random pause before the next try, growing with the try (1..64 ms),
// so the clients that collided do not meet again at once.
void RetryPause(int attempt);

struct ConnectSettings {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  unsigned connectTimeoutSeconds = 10;
  bool operator==(const ConnectSettings&) const = default;
};

// A named value bound to a colon parameter; nullopt binds SQL NULL.
struct Param {
  std::string name;
  std::optional<std::string> value;
};
using Params = std::vector<Param>;

struct Macro {
  std::string name;
  std::string text;
};
using Macros = std::vector<Macro>;

// Replaces &NAME by the macro's text (names compare without regard to case;
// an & not followed by a known macro name stays as it is).
std::string ExpandMacros(std::string_view sql, const Macros& macros);

// Splits a statement text at the semicolons that end its statements (outside
// quotes, backquotes and comments); empty statements are dropped.
std::vector<std::string> SplitStatements(std::string_view sql);

class Session;
class ConnectionPool;

// The database server a session runs on, as it names itself: its unique id
// (@@server_uid, else its host name and port) and when it started. A thread
// id names a session only on the server that gave it, and only until that
// server restarts; behind a load balancer another node may give the same id
// to another session.
struct ServerIdentity {
  std::string uid;
  long long startedAt = 0;  // seconds since the epoch
  bool known() const { return !uid.empty(); }
  // The same server, not restarted since (the start time is read to the
  // second, at two moments, so it may differ by a second or two).
  bool Same(const ServerIdentity& o) const;
  // The same server, restarted since: every session of the earlier run is gone.
  bool Restarted(const ServerIdentity& o) const;
};

// Rows of an open query, read one at a time from the server.
//
// A cursor left normally reads and drops the rest of its stream, so its
// session can serve the next request. A cursor left because an exception is
// unwinding (the client went away, the answer found no room, the server
// stops) would read tens of MB of an unfiltered wide table for nobody, and
// the database would go on computing them: its statement is ended in the
// database first (see ConnectionPool: a kill from the pool's control
// session), and then only the rows already on their way are read and
// dropped, so the session serves the next request.
class RowCursor {
 public:
  RowCursor(RowCursor&&) noexcept;
  RowCursor& operator=(RowCursor&&) = delete;
  ~RowCursor();

  // Advances to the next row; false at the end.
  bool next();
  // Column index of a name (without regard to case), or -1.
  int columnIndex(std::string_view name) const;
  unsigned columnCount() const { return columns_; }
  std::string_view columnName(unsigned i) const;
  // Value of a column of the current row; nullptr for NULL.
  const char* value(unsigned i) const { return row_[i]; }
  std::size_t length(unsigned i) const { return lengths_[i]; }
  bool isNull(unsigned i) const { return row_[i] == nullptr; }
  std::string text(unsigned i) const {
    return row_[i] ? std::string(row_[i], lengths_[i]) : std::string();
  }

 private:
  friend class Session;
  RowCursor(Session& session, MYSQL_RES* res);
  Session* session_;
  MYSQL_RES* res_;
  int unwinding_;      // exceptions in flight when the cursor was made
  bool ended_ = false;  // the stream has ended (its last row or an error read)
  unsigned columns_ = 0;
  MYSQL_FIELD* fields_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

// One MariaDB session. Not shared between threads while in use, except that
// its pool may end its statement or cut it off from another thread (see
// ConnectionPool).
class Session {
 public:
  using SettingsProvider = std::function<ConnectSettings()>;
  // A session of a pool has its statements ended through the pool's control
  // session when its work is cut off; one of its own (`pool` null) is only
  // cut off at its end of the socket.
  explicit Session(SettingsProvider provider, ConnectionPool* pool = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void connect();  // (re)connects with the provider's current settings
  bool connected() const { return mysql_ != nullptr; }
  void disconnect();

  // Builds the final text: parameters replaced by escaped literals.
  std::string bind(std::string_view sql, const Params& params);

  // Runs every statement of the text (macros already expanded) in turn;
  // returns the affected rows of the last one. Outside a transaction a
  // statement the database rolled back (deadlock, lock-wait timeout) runs
  // again, and a read whose session was lost runs once more on a fresh one
  // (once the lost one has ended in the database); a write whose session was
  // lost fails with DbError::outcomeUnknown().
  std::uint64_t execute(std::string_view sql, const Params& params = {});

  // Runs a text whose last statement returns rows and streams them.
  RowCursor open(std::string_view sql, const Params& params = {});

  // First column of the first row as text; nullopt without a row; "" for NULL.
  std::optional<std::string> selectValue(std::string_view sql, const Params& params = {});

  // Transactions (the pool rolls back one left open by a failed request).
  void begin();
  void commit();
  void rollback();
  bool inTransaction() const { return inTransaction_; }

  // The work of the lease it serves was cut off (its client left, its answer
  // found no room, the server stops): every statement fails at once, and
  // nothing runs again.
  bool cut() const { return cut_ || cancelled_; }
  // Cut off by the pool while the server stops: it never connects again.
  bool cancelled() const { return cancelled_; }

  // The database of the current settings (schema of the main connection).
  const std::string& database() const { return current_.database; }
  MYSQL* handle() { return mysql_; }
  // Its thread on the database server (CONNECTION_ID()), and that server.
  unsigned long threadId() const { return threadId_; }
  const ServerIdentity& server() const { return server_; }

  // Clears the user variables a request's statements named (and those the
  // catalogue's statements use), by name, so the next request meets none of
  // them; the session's own settings (what the deployment set at connect)
  // stay as they are. A session that cannot be cleared is closed.
  void ResetUserState();

 private:
  friend class RowCursor;
  friend class ConnectionPool;
  // A session thread the database may still be running: it was lost, or
  // cut off at our end, in the middle of a statement.
  struct Orphan {
    unsigned long threadId = 0;
    ServerIdentity server;
  };
  // Shuts the socket down, so a thread blocked in the connector returns.
  void shutDownSocket();
  // Closes this end of a session lost (or cut off here) in the middle of a
  // statement: the database may still be running it, so the pool has it
  // ended there before the session's place is free (see ConnectionPool).
  void abandon();
  // A kill that reached the session after its statement had ended leaves
  // nothing behind: a harmless statement takes it, if the server kept it.
  // False when the session is of no further use.
  bool settle();
  void noteUserState(std::string_view statement);
  void runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry);
  // The server has closed the session (or said something unasked) while it
  // sat idle: nothing sent on it now could run.
  bool droppedWhileIdle() const;
  [[noreturn]] void fail(bool outcomeUnknown = false);
  [[noreturn]] void failCut() const;
  SettingsProvider provider_;
  ConnectionPool* pool_;
  ConnectSettings current_;
  MYSQL* mysql_ = nullptr;
  // Another thread may shut the socket down while this one is blocked in the
  // connector. It does so through a descriptor of the session's own (a
  // duplicate of the connector's): the connector closes its descriptor by
  // itself when it meets a lost session, and that number may already belong
  // to another socket; the duplicate is closed only here, under cutMu_, so
  // the socket it names stays the session's for as long as it is published.
  // The thread id and server are published under cutMu_ too, for the pool's
  // control session.
  mutable std::mutex cutMu_;
  int cutSocket_ = -1;  // guarded by cutMu_
  unsigned long threadId_ = 0;
  ServerIdentity server_;
  std::optional<Orphan> orphan_;          // this end closed, that end perhaps running
  std::atomic<bool> cut_ = false;         // set under the pool's lock, read anywhere
  std::atomic<bool> cancelled_ = false;   // set under cutMu_, read anywhere
  // Under the pool's lock: a kill of its statement is on its way, and the
  // request it serves is watched for its client's leaving.
  bool killPending_ = false;
  std::function<bool()> abandoned_;
  bool inTransaction_ = false;
  bool streaming_ = false;
  std::vector<std::string> userVariables_;  // named since the last reset
};

// Runs `work` as one transaction on the session and commits it. When the
// database rolls it back (deadlock, lock-wait timeout, also at COMMIT, where
// a cluster reports a conflict) or the session is lost before COMMIT (which
// rolls it back), it is rolled back and `work` runs again whole, up to the
// limits above, after a short random pause. `again` may let another failure
// of `work` run again too (a lost race for a key). A COMMIT whose session is
// lost fails with DbError::outcomeUnknown(); any other failure is thrown
// after the rollback, and so is any failure of a session the pool cut off,
// which runs nothing again. `isolation` ("REPEATABLE READ") applies to each try.
void RunTransaction(Session& session, const std::function<void()>& work,
                    std::string_view isolation = {},
                    const std::function<bool(const std::exception&)>& again = nullptr);

// A bounded pool of sessions. Each request holds one session for its whole
// life, so its user variables, its statements and its rows are its own; a
// session comes back with its user variables cleared, so the next request
// never meets what an earlier one left (a @pv_flag a failed write left at 1).
//
// The bank's database serves tellers and other applications too, so the pool
// never runs more statements there than it has places, and leaves none
// running that nobody waits for. Work that is cut off (a client that left,
// an answer refused for want of room, the server stopping) is ended in the
// database the way connectors' cancel calls end it: KILL QUERY of the
// session's thread, sent from a control session of the pool's own (one more
// session, with short timeouts), after checking that the control session
// reached the server the session runs on (a load balancer may send a new
// session to another node, where the thread id names nothing or another
// session; the control session connects again until it reaches that node).
// The session itself stays open and hears the database's answer: the
// statement was interrupted (rolled back) or had ended, never anything in
// between, and the session serves the next request. A session's place is
// not free until the database has ended its statement: its release waits for
// a kill on its way, and a session lost in the middle of a statement (a read
// timed out, a kill that could not be sent and was replaced by shutting its
// socket down at this end) keeps its place until the control session has
// ended its thread there (KILL CONNECTION) or found it gone.
//
// A watcher on the pool's own thread looks every kWatchEvery at the leases
// that name a test of their request's abandonment (acquire's `abandoned`),
// and cuts off those whose request was abandoned: a client that hangs up
// while its statement still computes has it ended at once, not at the next
// piece of its answer.
//
// Locks: the pool's mu_ guards its lists and what a session holds for it
// (killPending_, abandoned_, cut_), and is taken before a session's cutMu_,
// never the other way round; a session's owner takes only cutMu_, and only
// to publish or withdraw its socket and thread. No lock is held while a
// statement runs on the control session.
class ConnectionPool {
 public:
  explicit ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions = 48);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(o.pool_), session_(std::move(o.session_)), gen_(o.gen_) {
      o.pool_ = nullptr;
    }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_.get(); }
    explicit operator bool() const { return session_ != nullptr; }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::unique_ptr<Session> s, std::uint64_t gen)
        : pool_(pool), session_(std::move(s)), gen_(gen) {}
    ConnectionPool* pool_ = nullptr;
    std::unique_ptr<Session> session_;
    std::uint64_t gen_ = 0;
  };

  // A session, connected (throws DbError when the server cannot be reached).
  // `abandoned`, when given, tells whether the request the session serves
  // has been given up (its client left, the server stops); the watcher asks
  // it (under the pool's lock: it must be quick and take no lock of the pool)
  // and cuts the lease's work off once it says so.
  Lease acquire(std::function<bool()> abandoned = nullptr);
  // Closes idle sessions and those in use when they come back, so the next
  // use connects afresh with the provider's settings.
  void invalidate();
  // Whether at least one session is open (the main connection's "connected").
  bool anyConnected() const;

  // For the server stopping; both may be called from any thread. CancelWork
  // cuts off every session leased at that moment: the statement running on
  // it is ended in the database (a write still running is rolled back there;
  // one already done stays done), every later statement fails at once, and
  // it never reconnects and is closed when it comes back. The server rolls
  // back a transaction left open. Until ResumeWork, acquire() fails at once,
  // waiting callers too. Idle sessions are left as they are.
  void CancelWork();
  void ResumeWork();

  // Sessions leased, and sessions whose place is held until the database
  // has ended them (tests, the operator).
  std::size_t leased() const;

  static constexpr std::chrono::milliseconds kWatchEvery{100};
  // The pool's thread stops looking once no lease was watched for this long.
  static constexpr std::chrono::seconds kRestAfter{1};
  // A kill not sent within this long after the cut (no control session to
  // be had, no way to reach the session's node) is replaced by shutting the
  // session's socket down at this end.
  static constexpr std::chrono::milliseconds kKillWithin{1500};
  // How long the pool tries to end a lost session's thread in the database
  // before it gives its place back anyway.
  static constexpr std::chrono::milliseconds kOrphanWithin{3000};

 private:
  friend class Session;
  friend class RowCursor;
  class Control;
  struct OrphanEnd {
    Session::Orphan orphan;
    bool holdsPlace = false;  // its place is given back once it has ended
    std::chrono::steady_clock::time_point by;  // given up then, its place given back all the same
    std::shared_ptr<bool> ended;  // told to the one waiting for it (under mu_)
    bool killed = false;
  };
  struct Kill {
    Session* session;
    std::chrono::steady_clock::time_point by;  // sent by then, or the socket shut down
  };
  void release(std::unique_ptr<Session> s, std::uint64_t gen);
  // Under mu_: cuts the lease's work off and sends a kill of its statement.
  void CutLocked(Session& s);
  // Ends the session's statement in the database and waits until the kill
  // is sent (or its socket shut down); the lease is not cut off, so the
  // request may go on with other statements (a cursor left by an exception).
  void EndStatement(Session& s);
  // Ends a lost session's thread in the database and waits (bounded).
  void EndOrphan(const Session::Orphan& orphan);
  void Watch();  // the pool's thread
  // On the pool's thread, no lock held.
  void SendKill(const Kill& kill);
  // True once the orphan's thread has ended (or it is given up).
  bool EndInDatabase(OrphanEnd& o);
  Session::SettingsProvider provider_;
  std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;      // a place came free
  std::condition_variable settled_; // a kill was sent, an orphan ended
  std::condition_variable wake_;    // work for the pool's thread
  std::vector<std::unique_ptr<Session>> idle_;
  std::vector<Session*> leased_;  // what CancelWork and the watcher cut off
  std::vector<Kill> kills_;        // to send
  std::vector<OrphanEnd> orphans_;  // to end
  std::size_t orphansEnding_ = 0;  // taken by the pool's thread, not ended yet
  std::size_t watched_ = 0;        // leases with an abandonment test
  bool resting_ = false;           // the pool's thread waits for work, not looking
  bool cancelling_ = false;
  bool closing_ = false;
  std::size_t out_ = 0;
  std::uint64_t generation_ = 0;
  std::unique_ptr<Control> control_;  // the pool's thread's only
  std::thread thread_;
};

}  // namespace lumora
