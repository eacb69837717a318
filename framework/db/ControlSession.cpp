#include "framework/db/ControlSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <errmsg.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "framework/db/DbError.h"

namespace lumora {

namespace {

constexpr unsigned kErNoSuchThread = 1094;

// How often it pings when the database did not say how long it may sit idle.
constexpr std::chrono::seconds kPingWhenNotTold{60};
// It pings at the latest this long after its last call, well inside the
// wait_timeout the database gave it.
std::chrono::milliseconds PingEvery(std::chrono::seconds idleLimit) {
  if (idleLimit.count() <= 0) return kPingWhenNotTold;
  return std::max(std::chrono::milliseconds(100), std::chrono::milliseconds(idleLimit) / 3);
}

}  // namespace

Whereabouts JudgeSession(const SessionIdentity& who, const NodeIdentity& reached,
                         const std::optional<std::string>& rowHost) {
  const auto byRow = [&] { return rowHost && *rowHost == who.host ? Whereabouts::kThatSession : Whereabouts::kGone; };
  if (!who.node.known() || !reached.known()) return byRow();
  if (!reached.SameNode(who.node)) return Whereabouts::kOtherNode;
  if (reached.LaterRunThan(who.node)) return Whereabouts::kGone;
  if (who.node.LaterRunThan(reached)) return Whereabouts::kStaleControl;
  return byRow();
}

bool ControlSession::Connected() const {
  if (!m_) return false;
  // Nothing is ever asked of it between calls: a readable socket is the
  // server closing it (an error packet, then the end).
  pollfd p{static_cast<int>(mysql_get_socket(m_)), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

CallBound ControlSession::Bound(Clock::time_point by) const {
  return CallBound{std::min(by, Clock::now() + kTimeout), nullptr};
}

void ControlSession::Took(MYSQL* m, int socket, const NodeIdentity& node, std::chrono::seconds idleLimit,
                          Clock::time_point lastUsed) {
  m_ = m;
  node_ = node;
  pingEvery_ = PingEvery(idleLimit);
  lastUsed_ = lastUsed;
  std::lock_guard lock(socketMu_);
  socket_ = socket;
}

ControlSession::Connecting ControlSession::Connect(const CallBound& bound) {
  Close();
  ConnectSettings settings;
  try {
    settings = provider_();
  } catch (...) {
    return Connecting::kFailed;  // no settings to be had now (a profile being edited): later
  }
  where_ = settings.host + ":" + std::to_string(settings.port);
  ConnectOptions options;
  options.connectTimeoutSeconds = static_cast<unsigned>(kTimeout.count());
  // Every call is bounded on its own (a kill by kTimeout, the description
  // of the indexes longer): this only bounds each wait of the connector's.
  options.ioTimeoutSeconds = 10;
  options.withDatabase = false;
  options.bound = bound;
  ConnectAttempt c = ConnectSession(settings, options);
  if (!c.ok) {
    mysql_close(c.handle);
    return !c.gaveUp && IsNoRoom(c.code) ? Connecting::kNoRoom : Connecting::kFailed;
  }
  const int socket = ::fcntl(static_cast<int>(mysql_get_socket(c.handle)), F_DUPFD_CLOEXEC, 0);
  if (socket < 0) {
    mysql_close(c.handle);
    return Connecting::kFailed;
  }
  Took(c.handle, socket, c.who.node, c.idleLimit, Clock::now());
  return Connecting::kConnected;
}

void ControlSession::Adopt(MYSQL* m, int socket, const SessionIdentity& who, std::chrono::seconds idleLimit,
                           Clock::time_point lastUsed) {
  Close();
  Took(m, socket, who.node, idleLimit, lastUsed);
}

void ControlSession::Close() {
  {
    std::lock_guard lock(socketMu_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  if (m_) mysql_close(m_);
  m_ = nullptr;
  node_ = {};
}

void ControlSession::ShutDown() {
  std::lock_guard lock(socketMu_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

bool ControlSession::KeepAlive(Clock::time_point now) {
  if (!Connected()) {
    Close();
    return false;
  }
  if (now < PingDue()) return true;
  if (!Ping(m_, Bound(Clock::time_point::max()))) {
    Close();
    return false;
  }
  lastUsed_ = Clock::now();
  return true;
}

bool ControlSession::Answers(Clock::time_point by) {
  if (!Connected()) {
    Close();
    return false;
  }
  if (!Ping(m_, Bound(by))) {
    Close();
    return false;
  }
  lastUsed_ = Clock::now();
  return true;
}

ControlSession::Clock::time_point ControlSession::PingDue() const {
  return m_ ? lastUsed_ + pingEvery_ : Clock::time_point::max();
}

ControlSession::Found ControlSession::Find(const SessionIdentity& who, Clock::time_point by) {
  if (!m_) return Found::kLost;
  // The row is read on whatever node is reached: the judge looks at the node
  // first, and reads the row only where it names the session.
  const Reply r = Ask(m_, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(who.threadId),
                      Bound(by));
  if (!r.ok) {
    Close();
    return Found::kLost;
  }
  lastUsed_ = Clock::now();
  std::optional<std::string> host;
  if (!r.rows.empty()) host = r.rows.front().empty() ? "" : r.rows.front()[0].value_or("");
  switch (JudgeSession(who, node_, host)) {
    case Whereabouts::kThatSession:
      return Found::kThatSession;
    case Whereabouts::kGone:
      return Found::kGone;
    case Whereabouts::kOtherNode:
      return Found::kOtherNode;
    case Whereabouts::kStaleControl:
      break;
  }
  Close();
  return Found::kStale;
}

std::vector<ControlSession::Found> ControlSession::FindEach(const std::vector<SessionIdentity>& who,
                                                           Clock::time_point by) {
  std::vector<Found> found(who.size(), Found::kLost);
  if (!m_ || who.empty()) return found;
  std::string sql = "SELECT ID, HOST FROM information_schema.PROCESSLIST WHERE ID IN (";
  for (std::size_t i = 0; i < who.size(); ++i) sql += (i > 0 ? ", " : "") + std::to_string(who[i].threadId);
  sql += ")";
  const Reply r = Ask(m_, sql, Bound(by));
  if (!r.ok) {
    Close();
    return found;
  }
  lastUsed_ = Clock::now();
  bool stale = false;
  for (std::size_t i = 0; i < who.size(); ++i) {
    const std::string id = std::to_string(who[i].threadId);
    std::optional<std::string> host;
    for (const Reply::Row& row : r.rows)
      if (row.size() >= 2 && row[0] == id) host = row[1].value_or("");
    switch (JudgeSession(who[i], node_, host)) {
      case Whereabouts::kThatSession:
        found[i] = Found::kThatSession;
        break;
      case Whereabouts::kGone:
        found[i] = Found::kGone;
        break;
      case Whereabouts::kOtherNode:
        found[i] = Found::kOtherNode;
        break;
      case Whereabouts::kStaleControl:
        found[i] = Found::kStale;
        stale = true;
        break;
    }
  }
  if (stale) Close();  // it connects again, and reaches the node's current run
  return found;
}

StatementCut::KillOutcome ControlSession::Kill(unsigned long threadId, bool wholeSession, Clock::time_point by) {
  using Outcome = StatementCut::KillOutcome;
  if (!m_) return Outcome::kNotSent;
  const Reply r = Ask(m_, (wholeSession ? "KILL CONNECTION " : "KILL QUERY ") + std::to_string(threadId), Bound(by));
  if (r.ok || r.code == kErNoSuchThread) {
    lastUsed_ = Clock::now();
    return Outcome::kSent;
  }
  if (!r.gaveUp && !IsConnectionLost(r.code)) {
    lastUsed_ = Clock::now();
    return Outcome::kNotSent;  // the database answered, and refused it
  }
  // Sent, perhaps, and no answer: the database may carry it out later.
  Close();
  return Outcome::kUnknown;
}

}  // namespace lumora
