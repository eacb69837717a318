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
// and left outstanding, its answer read whenever it comes. So is a call
// whose answer does not come within its bound: a slow database never costs
// the session. Every other call waits for what is out first, within its own
// bound (kTimeout at most, and never past the call's deadline). What comes
// late therefore does not close the session by itself: its pool judges it
// as it judges any session's check (see HealthCheck), gone once the
// database has answered a login elsewhere since it was sent, when what is
// out is a ping, whose answer needs no work of the database's. A look or a
// kill is answered only once the database has run it, however long that
// takes, so a login elsewhere says nothing of its way unless it reached a
// later run of the session's node (which holds nothing of the earlier
// run's sessions: see JudgeSession). What has no answer at all is given up
// once it is older than kIoTimeout, when a call needs the session (a kill
// to send, a lost session to judge), as a connector's read timeout bounds
// a call: that bounds how long a session whose way went silent behind
// something that acknowledges for it (a proxy, a host lost whose address
// still answers) is kept when nothing else can tell (a look or a kill left
// out on the same run, a database full of other clients' sessions), while
// a database that only stops a while, with nothing to end meanwhile, keeps
// it. (When nothing acknowledges what was sent at all, its pool judges it
// gone a second after, as it judges a checked session.)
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
  // write timeouts it connects with), and how long what is out may stay
  // unanswered before a call that needs the session gives it up, on a
  // session it adopted too.
  static constexpr std::chrono::seconds kIoTimeout{10};

  // For a call that needs it: connected and not closed by the server since
  // (a restart, its idle timeout, an administrator's kill). Asks the socket,
  // no round trip: what is out is read if its answer came, and what failed,
  // or is still out kIoTimeout after it was sent, closes it. Not to be
  // called under its pool's lock.
  bool Connected();
  // The same, for a look that needs nothing of it: what is out, however
  // late, keeps it.
  bool Standing();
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
  // connected, or something is out already).
  bool SendPing();
  // When what is out (a ping, or a call left out) was sent; nothing when
  // nothing is.
  std::optional<Clock::time_point> Outstanding() const;
  // Whether what is out is a ping, whose answer needs no work of the
  // database's; a look or a kill is answered only once the database has run
  // it, however long that takes.
  bool PingOutstanding() const;
  // The socket what is out waits on.
  int socket() const;
  // The ping answered since this was last asked: when it was sent and when
  // its answer was read.
  struct PingAnswer {
    Clock::time_point sent, at;
  };
  std::optional<PingAnswer> TakePingAnswer();
  // When it next wants the control thread: a look at what is out soon, or
  // its ping due (max when not connected).
  Clock::time_point NextDue() const;

  // The node it reaches (empty when not connected or not told).
  const NodeIdentity& node() const { return node_; }
  // "host:port" of the settings it last connected with, for the log.
  const std::string& where() const { return where_; }

  enum class Found { kThatSession, kGone, kOtherNode, kStale, kLost, kBusy };
  // Where the session is, seen from the node reached (see JudgeSession).
  // kStale: the control session is on an earlier run than the session's, and
  // closed; kLost: it was lost, and closed; kBusy: nothing is known yet, as
  // what was out had no answer within the call's bound (kTimeout, and never
  // past `by`), or the look itself has none yet (it is left out, and the
  // same look made again takes its answer).
  Found Find(const SessionIdentity& who, Clock::time_point by);
  // Where each of these sessions is, in one look at the process list, each
  // judged by its own row.
  std::vector<Found> FindEach(const std::vector<SessionIdentity>& who, Clock::time_point by);
  // KILL QUERY (the statement) or KILL CONNECTION (the whole session) of a
  // thread found. kUnknown: sent, and no answer yet (left out), or the
  // session lost on the way.
  StatementCut::KillOutcome Kill(unsigned long threadId, bool wholeSession, Clock::time_point by);

 private:
  CallBound Bound(Clock::time_point by) const;
  // What came of a call: whether it was sent, and the database's answer
  // when it came within the bound (none: left out, or the session lost and
  // closed).
  struct Asked {
    bool sent = false;
    std::optional<Reply> reply;
  };
  Asked Call(const std::string& sql, Clock::time_point by);
  // Where each of `who` is, from the process list's rows of `ids` ("= n",
  // "IN (a, b)").
  std::vector<Found> Look(const std::vector<SessionIdentity>& who, const std::string& ids, Clock::time_point by);
  // What is out, if anything, answered by `by`: false when it still waits
  // (the session stays as it is) or failed (closed then). A ping's answer is
  // kept for TakePingAnswer.
  bool OutDone(Clock::time_point by);
  void Took(MYSQL* m, int socket, const NodeIdentity& node, std::chrono::seconds idleLimit,
            Clock::time_point lastUsed);

  std::function<ConnectSettings()> provider_;
  MYSQL* m_ = nullptr;
  NodeIdentity node_;
  std::string where_;
  std::chrono::milliseconds pingEvery_{0};
  Clock::time_point lastUsed_;
  std::unique_ptr<PendingCall> out_;        // a ping or a call out, or a call's answer not yet taken
  std::optional<PingAnswer> pingAnswered_;  // not yet taken
  // A descriptor of its own for the connector's socket, closed only here
  // under the lock, so another thread never shuts down a number the
  // connector closed and the system gave to another socket.
  mutable std::mutex socketMu_;
  int socket_ = -1;
};

}  // namespace lumora
