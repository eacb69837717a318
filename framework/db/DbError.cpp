#include "framework/db/DbError.h"

#include <errmsg.h>

namespace lumora {

namespace {

constexpr unsigned kErConCount = 1040;           // max_connections reached
constexpr unsigned kErOutOfResources = 1041;     // the server is out of memory for a session
constexpr unsigned kErCantCreateThread = 1135;   // no thread for a session
constexpr unsigned kErTooManyUserConnections = 1203;  // max_user_connections
constexpr unsigned kErUserLimitReached = 1226;   // another per-account limit
constexpr unsigned kErLockWaitTimeout = 1205;
constexpr unsigned kErLockDeadlock = 1213;

}  // namespace

DbError DbError::NoSessionFree() {
  DbError e(CR_CONNECTION_ERROR, "no free database session");
  e.ownNoRoom_ = true;
  return e;
}

DbError DbError::NotAnswering(std::chrono::seconds waited) {
  return DbError(CR_SERVER_LOST, "the database did not answer within " + std::to_string(waited.count()) + " s");
}

bool DbError::noRoom() const { return ownNoRoom_ || IsNoRoom(code_); }

bool IsConnectionLost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case 2055:  // lost connection to server at '...'
    case 1927:  // connection was killed (server shutting down)
    case 1053:  // server shutdown in progress
    case 4031:  // disconnected by the server because of inactivity
      return true;
    default:
      return false;
  }
}

bool IsRolledBackByServer(unsigned code) { return code == kErLockDeadlock || code == kErLockWaitTimeout; }

bool CommitMayHaveTakenEffect(unsigned code) { return code != kErLockDeadlock; }

bool IsNoRoom(unsigned code) {
  switch (code) {
    case kErConCount:
    case kErOutOfResources:
    case kErCantCreateThread:
    case kErTooManyUserConnections:
    case kErUserLimitReached:
      return true;
    default:
      return false;
  }
}

std::string ClientText(const DbError& e) {
  if (e.atConnect()) return "Cannot connect to the database (error " + std::to_string(e.code()) + ")";
  // The server names an account as 'user'@'host' (a command or a database
  // denied to it); the account goes, the rest of the message stays.
  std::string text = e.what();
  for (std::size_t at = text.find("'@'"); at != std::string::npos; at = text.find("'@'", at)) {
    const std::size_t open = text.rfind('\'', at - 1);
    const std::size_t close = text.find('\'', at + 3);
    if (open == std::string::npos || close == std::string::npos) break;
    std::size_t from = open, to = close + 1;
    if (from > 0 && text[from - 1] == ' ') --from;  // "to user 'u'@'h' for" keeps one blank
    text.erase(from, to - from);
    at = from;
  }
  return text;
}

}  // namespace lumora
