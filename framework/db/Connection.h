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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Rows of an open query, read one at a time from the server.
//
// A cursor left normally reads and drops the rest of its stream, so its
// session can serve the next request. A cursor left because an exception is
// unwinding (the client went away, the answer found no room, the server
// stops) would read tens of MB of an unfiltered wide table for nobody: it cuts
// its session off instead, and the session is closed, not reused.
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
// the pool may cut it off from another thread (see ConnectionPool::CancelWork).
class Session {
 public:
  using SettingsProvider = std::function<ConnectSettings()>;
  explicit Session(SettingsProvider provider);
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
  // again, and a read whose session was lost runs once more on a fresh one; a
  // write whose session was lost fails with DbError::outcomeUnknown().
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

  // Cut off by the pool while the server stops: every statement fails at
  // once, and the session never connects again.
  bool cancelled() const { return cancelled_; }

  // The database of the current settings (schema of the main connection).
  const std::string& database() const { return current_.database; }
  MYSQL* handle() { return mysql_; }

  // Clears the user variables a request's statements named (and those the
  // catalogue's statements use), by name, so the next request meets none of
  // them; the session's own settings (what the deployment set at connect)
  // stay as they are. A session that cannot be cleared is closed.
  void ResetUserState();

 private:
  friend class RowCursor;
  friend class ConnectionPool;
  // Marks the session cancelled and shuts its socket down; any thread.
  void cancel();
  // Shuts the socket down, so a thread blocked in the connector returns.
  void shutDownSocket();
  void noteUserState(std::string_view statement);
  void runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry);
  // The server has closed the session (or said something unasked) while it
  // sat idle: nothing sent on it now could run.
  bool droppedWhileIdle() const;
  [[noreturn]] void fail(bool outcomeUnknown = false);
  SettingsProvider provider_;
  ConnectSettings current_;
  MYSQL* mysql_ = nullptr;
  // Another thread may shut the socket down while this one is blocked in the
  // connector. It does so through a descriptor of the session's own (a
  // duplicate of the connector's): the connector closes its descriptor by
  // itself when it meets a lost session, and that number may already belong
  // to another socket; the duplicate is closed only here, under cutMu_, so
  // the socket it names stays the session's for as long as it is published.
  std::mutex cutMu_;
  int cutSocket_ = -1;                   // guarded by cutMu_
  std::atomic<bool> cancelled_ = false;  // set under cutMu_, read anywhere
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
// Locks: the pool's mu_ guards its lists and is taken before a session's
// cutMu_, never the other way round; a session's owner takes only cutMu_,
// and only to publish or withdraw its socket. CancelWork shuts sockets down
// under both, which never blocks.
class ConnectionPool {
 public:
  explicit ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions = 48);
  ~ConnectionPool();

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
  Lease acquire();
  // Closes idle sessions and those in use when they come back, so the next
  // use connects afresh with the provider's settings.
  void invalidate();
  // Whether at least one session is open (the main connection's "connected").
  bool anyConnected() const;

  // For the server stopping; both may be called from any thread. CancelWork
  // cuts off every session leased at that moment: its socket is shut down,
  // so a statement running on it (a read computing, a write waiting for a row
  // lock, a host that stopped answering) fails at once, and so does every
  // later statement; it never reconnects, and is closed when it comes back.
  // The server rolls back a transaction left open; an autocommit write that
  // was running fails as of unknown outcome. Until ResumeWork, acquire()
  // fails at once, waiting callers too. Idle sessions are left as they are.
  void CancelWork();
  void ResumeWork();

 private:
  void release(std::unique_ptr<Session> s, std::uint64_t gen);
  Session::SettingsProvider provider_;
  std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Session>> idle_;
  std::vector<Session*> leased_;  // what CancelWork cuts off
  bool cancelling_ = false;
  std::size_t out_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace lumora
