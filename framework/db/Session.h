#pragma once
// One MariaDB session: it binds and runs statement texts, streams rows
// (RowCursor), runs transactions, and clears what a request left on it.
#include <mysql.h>

#include <atomic>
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
#include "framework/db/ControlSession.h"
#include "framework/db/DbError.h"
#include "framework/db/SqlText.h"
#include "framework/db/StatementCut.h"

namespace lumora {

class ConnectionPool;
class RowCursor;

// Not shared between threads while in use, except that its pool may end its
// statement or cut it off from its own threads (see ConnectionPool).
class Session : public std::enable_shared_from_this<Session> {
 public:
  using SettingsProvider = std::function<ConnectSettings()>;
  // A session of a pool has its statements ended through the pool's control
  // session when its work is cut off, and holds one of the pool's places
  // from its connect until it has ended in the database; one of its own
  // (`pool` null) is only ever cut off at its end of the socket.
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

 private:
  friend class RowCursor;
  friend class ConnectionPool;
  using Clock = std::chrono::steady_clock;

  // Marks a statement begun: it fails at once when the session was cut off,
  // and waits for a kill still on its way to land first. False when a kill
  // of unknown outcome may still reach the session: nothing more may run on
  // it.
  bool BeginStatement();
  void EndOfStatement();
  // Shuts the socket down, so a thread blocked in the connector returns.
  void shutDownSocket();
  // Closes this end of a session lost (or cut off here) in the middle of a
  // statement: the database may still be running it, so its place passes to
  // the pool, which has it ended there before the place is free. Returns
  // what tells when it has ended (null when it need not be waited for).
  std::shared_ptr<const bool> abandon();
  // Gives its connected handle, with its own descriptor of the socket, to
  // the pool's control session; the session is left closed, its place
  // given up.
  MYSQL* HandOver(int* socket, SessionIdentity* who, std::chrono::seconds* idleLimit);
  void noteUserState(std::string_view statement);
  void runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry);
  // The server has closed the session (or said something unasked) while it
  // sat idle: nothing sent on it now could run.
  bool droppedWhileIdle() const;
  [[noreturn]] void fail(bool outcomeUnknown = false);
  [[noreturn]] void failCut() const;

  // The owner's.
  SettingsProvider provider_;
  ConnectionPool* pool_;
  ConnectSettings current_;
  MYSQL* mysql_ = nullptr;
  bool holdsPlace_ = false;  // one of its pool's places is its own (connecting or connected)
  bool inTransaction_ = false;
  bool streaming_ = false;
  std::vector<std::string> userVariables_;  // named since the last reset

  // What its pool's threads reach while it is leased, under cutMu_.
  mutable std::mutex cutMu_;
  std::condition_variable cutCv_;  // a kill landed, the session was cut off here, a statement ended
  // A descriptor of the session's own for the connector's socket, to shut it
  // down from another thread: the connector closes its descriptor by itself
  // when it meets a lost session, and that number may already belong to
  // another socket; this one is closed only here, under cutMu_.
  int cutSocket_ = -1;
  SessionIdentity identity_;  // how the database sees it; empty once closed
  std::chrono::seconds idleLimit_{0};  // its wait_timeout, as the database told it
  StatementCut state_;        // its statement and the cut of its work
  bool inCuts_ = false;       // under the pool's lock: among the sessions its control thread serves

  // Under the pool's lock: whether the request it serves has been given up.
  std::function<bool()> abandoned_;
};

}  // namespace lumora
