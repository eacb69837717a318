#include "framework/db/ControlSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <errmsg.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "framework/db/DbError.h"

namespace lumora {

namespace {

constexpr unsigned kErNoSuchThread = 1094;

// How often it pings when the database did not say how long it may sit idle.
constexpr std::chrono::seconds kPingWhenNotTold{60};
// What is out (a ping, or a look or a kill left out) is looked at this
// often.
constexpr std::chrono::milliseconds kLookAtOutEvery{50};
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

bool ControlSession::Connected() {
  if (!Standing()) return false;
  // A call needs it: what is still out past the session's I/O timeout will
  // not be answered (its answer, had it come, was read just now).
  if (const auto out = Outstanding(); out && Clock::now() >= *out + kIoTimeout) {
    Close();
    return false;
  }
  return true;
}

bool ControlSession::Standing() {
  if (!m_) return false;
  if (Outstanding()) {
    OutDone(Clock::now());
    // Its answer still to come: the socket says nothing more.
    if (Outstanding()) return true;
    if (!m_) return false;
  }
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
  // Every call is bounded on its own: each wait for its answer by kTimeout,
  // and what is left out (a ping, or a look or a kill past its bound) by
  // kIoTimeout from its sending, when a call needs the session (see
  // Connected). This bounds each wait of the connector's within one drive
  // of a call.
  options.ioTimeoutSeconds = static_cast<unsigned>(kIoTimeout.count());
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
  if (out_) out_->Abandon();
  out_.reset();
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
  if (!Standing()) {
    Close();
    return false;
  }
  if (!Outstanding() && now >= lastUsed_ + pingEvery_) SendPing();
  return true;
}

bool ControlSession::SendPing() {
  if (!m_ || Outstanding()) return false;
  // Driven a slice at a time, it is never bounded by the connector's own
  // read timeout, which counts within one drive: a call that needs the
  // session gives it up once it is older than the session's I/O timeout
  // (see Connected).
  out_ = std::make_unique<PendingCall>(m_);
  return true;
}

std::optional<ControlSession::Clock::time_point> ControlSession::Outstanding() const {
  if (!out_ || out_->over()) return std::nullopt;
  return out_->sent();
}

bool ControlSession::PingOutstanding() const { return Outstanding() && out_->sql().empty(); }

int ControlSession::socket() const { return m_ ? static_cast<int>(mysql_get_socket(m_)) : -1; }

bool ControlSession::OutDone(Clock::time_point by) {
  if (!Outstanding()) return true;
  if (!out_->Over(CallBound{by, nullptr})) return false;
  if (out_->failed()) {
    Close();
    return false;
  }
  lastUsed_ = Clock::now();
  if (out_->sql().empty()) {
    pingAnswered_ = PingAnswer{out_->sent(), lastUsed_};
    out_.reset();
  }
  // A call's answer stays with it, for the same call asked again.
  return true;
}

std::optional<ControlSession::PingAnswer> ControlSession::TakePingAnswer() { return std::exchange(pingAnswered_, {}); }

ControlSession::Clock::time_point ControlSession::NextDue() const {
  // What is out is looked at often: a ping's answer's time is what tells a
  // database that answers here from one that does not, and a look or a kill
  // left out has its answer read soon after it comes, for the lost session
  // that waits for it.
  if (Outstanding()) return Clock::now() + kLookAtOutEvery;
  return m_ ? lastUsed_ + pingEvery_ : Clock::time_point::max();
}

ControlSession::Asked ControlSession::Call(const std::string& sql, Clock::time_point by) {
  Asked asked;
  if (!m_) return asked;
  const CallBound bound = Bound(by);
  // What is out goes first, unless it is this very call, sent before and
  // left out when its caller's bound ended: that is not sent again.
  if (!out_ || out_->sql() != sql) {
    if (!OutDone(bound.by)) return asked;  // nothing was sent
    out_ = std::make_unique<PendingCall>(m_, sql);
  }
  asked.sent = true;
  // No answer within the bound: left out, as a ping is, and the session
  // kept; a slow database costs it nothing.
  if (!out_->Over(bound)) return asked;
  const std::unique_ptr<PendingCall> done = std::move(out_);
  if (done->failed()) {
    Close();
    return asked;
  }
  lastUsed_ = Clock::now();
  asked.reply = done->reply();
  return asked;
}

ControlSession::Found ControlSession::Find(const SessionIdentity& who, Clock::time_point by) {
  return Look({who}, "= " + std::to_string(who.threadId), by).front();
}

std::vector<ControlSession::Found> ControlSession::FindEach(const std::vector<SessionIdentity>& who,
                                                           Clock::time_point by) {
  std::string ids;
  for (std::size_t i = 0; i < who.size(); ++i) ids += (i > 0 ? ", " : "") + std::to_string(who[i].threadId);
  return Look(who, "IN (" + ids + ")", by);
}

std::vector<ControlSession::Found> ControlSession::Look(const std::vector<SessionIdentity>& who,
                                                       const std::string& ids, Clock::time_point by) {
  std::vector<Found> found(who.size(), Found::kLost);
  if (!m_ || who.empty()) return found;
  // The rows are read on whatever node is reached: the judge looks at the
  // node first, and reads a row only where it names the session.
  const Asked asked = Call("SELECT ID, HOST FROM information_schema.PROCESSLIST WHERE ID " + ids, by);
  if (!asked.reply) {
    // Nothing known yet of any of them: what was out had no answer by then,
    // or this look has none yet (left out).
    if (m_) found.assign(who.size(), Found::kBusy);
    return found;
  }
  const Reply& r = *asked.reply;
  if (!r.ok) {
    Close();
    return found;
  }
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
  const Asked asked = Call((wholeSession ? "KILL CONNECTION " : "KILL QUERY ") + std::to_string(threadId), by);
  // Sent, and no answer (left out, or the session lost on the way): the
  // database may carry it out later.
  if (!asked.reply) return asked.sent ? Outcome::kUnknown : Outcome::kNotSent;
  const Reply& r = *asked.reply;
  if (r.ok || r.code == kErNoSuchThread) return Outcome::kSent;
  return Outcome::kNotSent;  // the database answered, and refused it
}

}  // namespace lumora
