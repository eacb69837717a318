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
// connection in the process list, and its node), and a session is judged
// by its node first: on its own node, row n of the process list is that
// session only when it shows that host and port, and no such row means it
// has ended (a node never gives an id twice in one run); a node restarted
// since holds none of its earlier run's sessions; any other node holds
// nothing of it.
//
// Every call it makes is bounded (a kill is one short round trip), and it
// is kept from being reaped as idle: it pings once it has sat idle for a
// third of the wait_timeout the database gave it. A ping (that one, or the
// pool's question of the database's health) is never waited on: it is sent
// and left outstanding, its answer read whenever it comes, and every other
// call waits for it first, within its own bound (kTimeout at most, and never
// past the call's deadline). A ping that comes late therefore does not close
// the session by itself: its pool judges it as it judges any session's check
// (see HealthCheck), gone once the database has answered a login elsewhere
// since it was sent. A ping with no answer at all times out as any call of
// the session's would, kIoTimeout after it was sent, closing the session:
// that bounds how long a session whose way went silent behind something
// that acknowledges for it (a proxy, a host lost whose address still answers)
// is kept when nothing else can tell, a database full of other clients'
// sessions included. (The system's TCP timeouts end it sooner when nothing
// acknowledges at all.)
#include <mysql.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/db/Connect.h"
#include "framework/db/StatementCut.h"

namespace lumora {

// Where a session is, judged from the node the control session reaches and
// the process list's row of the session's thread id there (nullopt: no such
// row):
// - A node is told by its id, host name and run (when it started): the
//   session's own node in the same run holds it when the row shows its host
//   and port (no such row: it has ended, as a node never gives an id twice in
//   one run); a later run of its node holds nothing of it (it ended with its
//   run); an earlier run means the control session is still attached to a
//   run that has since ended (a host lost without a word, then back): it is
//   stale, connects again and judges again; any other node holds nothing of
//   it.
// - A node that gives no id (either of the two) cannot be told from
//   another: it is taken for the only node there is, and the row alone
//   judges, as it does on one node.
enum class Whereabouts {
  kThatSession,   // the row is it: a kill may go
  kGone,          // it has ended
  kOtherNode,     // nothing of it is on the node reached
  kStaleControl,  // the control session reaches an earlier run than the session's
};
Whereabouts JudgeSession(const SessionIdentity& who, const NodeIdentity& reached,
                         const std::optional<std::string>& rowHost);

class ControlSession {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ControlSession(std::function<ConnectSettings()> provider) : provider_(std::move(provider)) {}
  ~ControlSession() { Close(); }
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  // What one call waits for at most.
  static constexpr std::chrono::seconds kTimeout{1};
  // What each wait of the connector's may take on its session (the read and
  // write timeouts it connects with), and what a ping left outstanding may
  // take, on a session it adopted too.
  static constexpr std::chrono::seconds kIoTimeout{10};

  // Connected and not closed by the server since (a restart, its idle
  // timeout, an administrator's kill): asks the socket, no round trip (an
  // outstanding ping's answer is read if it came, and a ping that failed or
  // timed out closes it). Not to be called under its pool's lock.
  bool Connected();
  // Holds a session, connected when last looked at: no look, no I/O.
  bool open() const { return m_ != nullptr; }
  enum class Connecting { kConnected, kNoRoom, kFailed };
  // Connects (again) within the bound; kNoRoom when the database refused it
  // for want of room.
  Connecting Connect(const CallBound& bound);
  // Takes over a session of its pool's, connected already under the same
  // account (the database has no room for one more): its handle, a
  // descriptor of its own for the socket, what it told when it connected,
  // and when it last heard from the database (its idle clock, which the
  // database's idle timeout counts from).
  void Adopt(MYSQL* m, int socket, const SessionIdentity& who, std::chrono::seconds idleLimit,
             Clock::time_point lastUsed);
  void Close();
  // Shuts its socket down, from any thread: a call blocked on a node that
  // stopped answering returns at once (the pool closes).
  void ShutDown();

  // Pings it once it has sat idle long enough to be reaped soon (the ping
  // left outstanding); false when it is lost (closed then).
  bool KeepAlive(Clock::time_point now);
  // A ping sent now and left outstanding; false when it cannot go (not
  // connected, or one is out already).
  bool SendPing();
  // The outstanding ping, when one is out: when it was sent, and the socket it waits on.
  std::optional<Clock::time_point> PingSent() const;
  int socket() const;
  // Reads the outstanding ping's answer if it has come (a look at the socket,
  // no wait); a ping that failed closes the session.
  void LookAtPing();
  // The ping answered since this was last asked: when it was sent and when
  // its answer was read.
  struct PingAnswer {
    Clock::time_point sent, at;
  };
  std::optional<PingAnswer> TakePingAnswer();
  // When it next wants the control thread: a look at its outstanding ping
  // soon, or its ping due (max when not connected).
  Clock::time_point NextDue() const;

  // The node it reaches (empty when not connected or not told).
  const NodeIdentity& node() const { return node_; }
  // "host:port" of the settings it last connected with, for the log.
  const std::string& where() const { return where_; }

  enum class Found { kThatSession, kGone, kOtherNode, kStale, kLost, kBusy };
  // Where the session is, seen from the node reached (see JudgeSession).
  // kStale: the control session is on an earlier run than the session's, and
  // closed; kLost: it was lost, and closed; kBusy: its outstanding ping had
  // no answer within the call's bound (kTimeout, and never past `by`), so
  // nothing was asked.
  Found Find(const SessionIdentity& who, Clock::time_point by);
  // Where each of these sessions is, in one look at the process list, each
  // judged by its own row.
  std::vector<Found> FindEach(const std::vector<SessionIdentity>& who, Clock::time_point by);
  // KILL QUERY (the statement) or KILL CONNECTION (the whole session) of a
  // thread found.
  StatementCut::KillOutcome Kill(unsigned long threadId, bool wholeSession, Clock::time_point by);

 private:
  CallBound Bound(Clock::time_point by) const;
  // Where each of `who` is, from the process list's rows of `ids` ("= n",
  // "IN (a, b)").
  std::vector<Found> Look(const std::vector<SessionIdentity>& who, const std::string& ids, Clock::time_point by);
  // Its outstanding ping, if one is out, answered by `by`: false when it
  // still waits (the session stays as it is) or failed or timed out (closed
  // then).
  bool PingDone(Clock::time_point by);
  void Took(MYSQL* m, int socket, const NodeIdentity& node, std::chrono::seconds idleLimit,
            Clock::time_point lastUsed);

  std::function<ConnectSettings()> provider_;
  MYSQL* m_ = nullptr;
  NodeIdentity node_;
  std::string where_;
  std::chrono::milliseconds pingEvery_{0};
  Clock::time_point lastUsed_;
  std::unique_ptr<PendingPing> ping_;       // outstanding
  std::optional<PingAnswer> pingAnswered_;  // not yet taken
  // A descriptor of its own for the connector's socket, closed only here
  // under the lock, so another thread never shuts down a number the
  // connector closed and the system gave to another socket.
  mutable std::mutex socketMu_;
  int socket_ = -1;
};

}  // namespace lumora
