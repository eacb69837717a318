#pragma once
// A database failure, and what kind of failure it is: what may run again,
// what a client may be told of it, and what is a want of room rather than a
// fault.
#include <chrono>
#include <stdexcept>
#include <string>

namespace lumora {

// A database failure; what() is the server's (or the connector's) message.
class DbError : public std::runtime_error {
 public:
  DbError(unsigned code, const std::string& message, bool outcomeUnknown = false, bool atConnect = false)
      : std::runtime_error(message), code_(code), outcomeUnknown_(outcomeUnknown), atConnect_(atConnect) {}
  // The pool has no session for the request within its wait: every place
  // is taken by a session that has not ended in the database.
  static DbError NoSessionFree();
  // A request waited `waited` for the database to answer a session's check
  // and it never did: a database out of reach, not a full one.
  static DbError NotAnswering(std::chrono::seconds waited);

  unsigned code() const { return code_; }
  // A write (or a COMMIT) was sent and did not come back as done: it may or
  // may not have taken effect, so it is never run again.
  bool outcomeUnknown() const { return outcomeUnknown_; }
  // The connect itself failed: the message names the database user and host,
  // which the operator needs and a client must never see.
  bool atConnect() const { return atConnect_; }
  // The database (or the pool) has no room for the request's session: a want
  // of room, answered as every other one, not a fault of the request.
  bool noRoom() const;

 private:
  unsigned code_;
  bool outcomeUnknown_;
  bool atConnect_;
  bool ownNoRoom_ = false;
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
// Whether a COMMIT the database answered with this error (or lost on its way)
// may still have taken effect. Only a deadlock, a cluster's failed
// certification among them, says the transaction was rolled back; after
// anything else (the session lost, a node failing the COMMIT late, a kill
// landing on it) it may have been stored, so it is never run again.
bool CommitMayHaveTakenEffect(unsigned code);
// The database refuses a session for want of room: every connection taken
// (max_connections), the account's own limit (max_user_connections and the
// other per-account limits), no thread left for one.
bool IsNoRoom(unsigned code);

// What work cut off fails with. A statement that was never sent, or that the
// database interrupted, carries the code of an interrupted query, not of a
// lost session: it cannot have taken effect, and nothing may run it again as
// a lost read.
inline constexpr unsigned kErQueryInterrupted = 1317;
inline constexpr const char* kStoppingText = "the server is stopping";
inline constexpr const char* kGivenUpText = "the request was given up";

}  // namespace lumora
