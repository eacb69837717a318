#pragma once
// The session a pool ends its sessions' statements with, as connectors'
// cancel calls do: KILL QUERY of a session's thread from a second session
// (KILL CONNECTION of a session lost in the middle of a statement). An
// account may end its own sessions: no privilege is needed.
//
// A thread id names a session only on the node that gave it, and only
// until that node restarts; behind a load balancer another node may give the
// same id to another session. So every session records how the database
// sees it when it connects (its thread id and the host and port of its
// connection in the process list), and the control session ends thread n
// only when the process list's row n is that session; otherwise it has
// reached another node, and connects again.
#include <mysql.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "framework/db/Connect.h"

namespace lumora {

// A database node as it names itself: its id (@@server_uid of MariaDB,
// @@server_uuid of MySQL), its host name and when it started. Told apart
// this way, a node may be taken for another only when all three agree (a
// clone started within the same two seconds).
struct NodeIdentity {
  std::string uid;
  std::string hostname;
  long long startedAt = 0;  // seconds since the epoch
  bool known() const { return !uid.empty(); }
  // The same node, not restarted since (the start time is read to the
  // second, at two moments, so it may differ by a second or two).
  bool Same(const NodeIdentity& o) const;
  // The same node, restarted since: every session of its earlier run is gone.
  bool Restarted(const NodeIdentity& o) const;
};

// How the database sees a session: its thread (CONNECTION_ID()), the host
// and port of its connection as the process list shows them, and its node.
struct SessionIdentity {
  unsigned long threadId = 0;
  std::string host;
  NodeIdentity node;
  // Without the process list's host, no kill can be sure of its session.
  bool known() const { return threadId != 0 && !host.empty(); }
};

// Reads a freshly connected session's identity (one round trip; a second
// one on a MySQL server). Parts the server does not tell stay empty.
SessionIdentity ReadIdentity(MYSQL* m);

class ControlSession {
 public:
  // The pool's settings; the control session's calls time out after
  // kTimeout, a kill being one short round trip.
  explicit ControlSession(std::function<ConnectSettings()> provider) : provider_(std::move(provider)) {}
  ~ControlSession() { Close(); }
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  static constexpr unsigned kTimeoutSeconds = 1;

  // Connected and not closed by the server since (a restart, its idle
  // timeout): asks the socket, no round trip.
  bool Connected() const;
  // Connects (again) by the deadline; `givenUp` may end the connect sooner.
  bool Connect(std::chrono::steady_clock::time_point by, const std::function<bool()>& givenUp = nullptr);
  void Close();
  // Shuts its socket down, from any thread: a call blocked on a node that
  // stopped answering returns at once (the server stops).
  void ShutDown();

  enum class Found {
    kThatSession,  // row n is the session: the kill may go
    kGone,         // this is the session's node, and row n is not there: it has ended
    kElsewhere,    // another node (or it could not be told): connect again
    kLost,         // the control session was lost: connect again
  };
  // Whether thread `who.threadId` of the node reached is that session.
  Found Find(const SessionIdentity& who);
  // KILL QUERY (the statement) or KILL CONNECTION (the whole session) of a
  // thread found; true when sent, or the thread had gone meanwhile.
  bool Kill(unsigned long threadId, bool wholeSession);

 private:
  std::function<ConnectSettings()> provider_;
  MYSQL* m_ = nullptr;
  NodeIdentity node_;
  // A descriptor of its own for the connector's socket, closed only here
  // under the lock, so another thread never shuts down a number the
  // connector closed and the system gave to another socket.
  mutable std::mutex socketMu_;
  int socket_ = -1;
};

}  // namespace lumora
