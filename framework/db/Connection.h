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
  DbError(unsigned code, const std::string& message) : std::runtime_error(message), code_(code) {}
  unsigned code() const { return code_; }

 private:
  unsigned code_;
};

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
  unsigned columns_ = 0;
  MYSQL_FIELD* fields_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

// One MariaDB session. Not shared between threads while in use.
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
  // returns the affected rows of the last one. A lost connection is reopened
  // and the failed statement run once more.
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

  // The database of the current settings (schema of the main connection).
  const std::string& database() const { return current_.database; }
  MYSQL* handle() { return mysql_; }

  // Clears what a request left on the session (user variables, session
  // settings, temporary tables) so the next request meets a fresh one; a
  // session that cannot be reset is closed.
  void ResetUserState();

 private:
  friend class RowCursor;
  void noteUserState(std::string_view statement);
  void runOne(const std::string& statement, bool wantRows, MYSQL_RES** res, bool mayRetry);
  [[noreturn]] void fail();
  SettingsProvider provider_;
  ConnectSettings current_;
  MYSQL* mysql_ = nullptr;
  bool inTransaction_ = false;
  bool streaming_ = false;
  bool userState_ = false;  // a statement naming a user variable ran since the last reset
};

// A bounded pool of sessions. Each request holds one session for its whole
// life, so its user variables, its statements and its rows are its own; a
// session comes back with its user variables cleared, so the next request
// never meets what an earlier one left (a @pv_flag a failed write left at 1).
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

 private:
  void release(std::unique_ptr<Session> s, std::uint64_t gen);
  Session::SettingsProvider provider_;
  std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Session>> idle_;
  std::size_t out_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace lumora
