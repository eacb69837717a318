#include "framework/db/Connect.h"

#include <errmsg.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "framework/db/DbError.h"

namespace lumora {

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag g_libraryInit;

// Drives a non-blocking call of the connector to its end: waits for what it
// waits for (the connector's own timeout bounds each step, counted from when
// this drive of it began), and lets it go on. `cont(happened)` continues the
// call and returns what it waits for next (0 when it is done). False when the
// bound ended it first: the call is then not done, and `waits` holds what it
// waits for, so it may be driven on.
template <class Cont>
bool Drive(MYSQL* m, int& waits, const Cont& cont, const CallBound& bound) {
  while (waits != 0) {
    // This step's own timeout, when the connector set one.
    const auto stepEnds = (waits & MYSQL_WAIT_TIMEOUT) != 0
                              ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m))
                              : Clock::time_point::max();
    pollfd p{static_cast<int>(mysql_get_socket(m)), 0, 0};
    if (waits & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (waits & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (waits & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    int happened = 0;
    for (;;) {
      const auto now = Clock::now();
      if ((bound.givenUp && bound.givenUp()) || now >= bound.by) return false;
      // Once the step's time is up the socket is still looked at once, with
      // no wait: what came before that moment is its answer, not a timeout.
      const bool stepOver = now >= stepEnds;
      const auto slice = std::min({stepEnds, bound.by, now + std::chrono::milliseconds(100)}) - now;
      const int ms = stepOver ? 0 : std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      const int n = ::poll(&p, 1, ms);
      if (n < 0 && errno != EINTR) {
        happened = MYSQL_WAIT_EXCEPT;
        break;
      }
      if (n > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
        happened &= waits | MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
        if (happened) break;
      }
      if (stepOver) {
        happened = MYSQL_WAIT_TIMEOUT;
        break;
      }
    }
    waits = cont(happened);
  }
  return true;
}

// A call the bound ended: its socket is shut down, so the connector, let go
// on, meets the end of its stream at once and finishes the call with an
// error. The session is of no further use.
template <class Cont>
void AbandonCall(MYSQL* m, const Cont& cont) {
  ::shutdown(static_cast<int>(mysql_get_socket(m)), SHUT_RDWR);
  int waits = cont(MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  for (int turns = 0; waits != 0 && turns < 1000; ++turns) waits = cont(MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
}

// Every database socket has the system watch its peer, as libpq's keepalive
// and tcp_user_timeout settings do: an idle connection is probed after a few
// seconds, and one whose host stopped acknowledging (it lost power, a cable
// was cut: nothing says so) is ended by the system within kSilentHostAfter,
// whether it sat idle or waited for an answer, instead of holding whoever
// waits on it until a read timeout of minutes. A host that answers the
// probes is never let go, however long its statement runs.
constexpr int kProbeAfterIdle = 5;  // seconds
constexpr int kProbeEvery = 2;      // seconds
constexpr int kProbes = 3;
constexpr unsigned kSilentHostAfter = (kProbeAfterIdle + kProbeEvery * kProbes) * 1000;  // ms

void WatchPeer(int socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kProbeAfterIdle, sizeof kProbeAfterIdle);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kProbeEvery, sizeof kProbeEvery);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes);
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &kSilentHostAfter, sizeof kSilentHostAfter);
}

// How a node names itself (its id, host name and start), as columns of a
// statement: MariaDB's, then MySQL's.
constexpr std::string_view kNodeColumns[] = {
    "@@server_uid, @@hostname, UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
    "WHERE VARIABLE_NAME = 'UPTIME')",
    "@@server_uuid, @@hostname, UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM performance_schema.global_status "
    "WHERE VARIABLE_NAME = 'Uptime')",
};
constexpr std::size_t kNodeColumnCount = 3;

NodeIdentity NodeFrom(const Reply::Row& row, std::size_t first) {
  const auto text = [&](std::size_t i) { return row[first + i].value_or(""); };
  return NodeIdentity{text(0), text(1), std::strtoll(text(2).c_str(), nullptr, 10)};
}

// Who the session is to the database, and how long it may sit idle there;
// one round trip (a second one on a MySQL server). A question the server
// refuses leaves the parts empty; a session lost or a bound ended fails it.
struct FirstAnswer {
  bool ok = true;
  bool gaveUp = false;
  SessionIdentity who;
  std::chrono::seconds idleLimit{0};
};
FirstAnswer AskWhoItIs(MYSQL* m, const CallBound& bound) {
  FirstAnswer out;
  out.who.threadId = mysql_thread_id(m);
  for (std::string_view node : kNodeColumns) {
    const std::string sql = "SELECT CONNECTION_ID(), (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = "
                            "CONNECTION_ID()), " + std::string(node) + ", @@wait_timeout";
    const Reply r = Ask(m, sql, bound);
    if (r.gaveUp || (!r.ok && IsConnectionLost(r.code))) {
      out.ok = false;
      out.gaveUp = r.gaveUp;
      return out;
    }
    if (!r.ok || r.rows.empty() || r.rows.front().size() < 3 + kNodeColumnCount) continue;
    const Reply::Row& row = r.rows.front();
    out.who.threadId = std::strtoul(row[0].value_or("").c_str(), nullptr, 10);
    out.who.host = row[1].value_or("");
    out.who.node = NodeFrom(row, 2);
    out.idleLimit = std::chrono::seconds(std::strtoll(row[2 + kNodeColumnCount].value_or("").c_str(), nullptr, 10));
    break;
  }
  return out;
}

// Two readings of one start time (the current time less the uptime, each to
// the second) differ by this much at most.
constexpr long long kStartReadWithin = 2;

}  // namespace

// The connector's failures of a login that something took in and then ended
// (the connection lost or closed while the handshake went on), as a proxy
// does when the server behind it goes down.
bool EndedBeforeLogin(unsigned code) {
  switch (code) {
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
      return true;
    default:
      return false;
  }
}

bool NodeIdentity::SameNode(const NodeIdentity& o) const {
  return known() && uid == o.uid && hostname == o.hostname;
}

bool NodeIdentity::Same(const NodeIdentity& o) const {
  return SameNode(o) && std::llabs(startedAt - o.startedAt) <= kStartReadWithin;
}

bool NodeIdentity::LaterRunThan(const NodeIdentity& o) const {
  return SameNode(o) && startedAt - o.startedAt > kStartReadWithin;
}

void EnsureConnectorLibrary() {
  std::call_once(g_libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
}

ConnectAttempt ConnectSession(const ConnectSettings& s, const ConnectOptions& o) {
  EnsureConnectorLibrary();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError(CR_OUT_OF_MEMORY, "out of memory for a database session");
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // the profile names a host and a port
  const unsigned timeout = o.connectTimeoutSeconds;
  const unsigned ioTimeout = o.ioTimeoutSeconds;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const my_bool noInfile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
  const char* database = o.withDatabase && !s.database.empty() ? s.database.c_str() : nullptr;
  ConnectAttempt c;
  c.handle = m;
  // The whole connect, its login exchange and its first question included,
  // is bounded by the connect timeout (the connector's own timeouts bound
  // each wait, the login's reads by the long one statements have), or by the
  // caller's deadline when that comes first: either way it timed out. What
  // ends it otherwise is the caller's test: given up.
  const auto began = Clock::now();
  CallBound whole = o.bound;
  whole.by = std::min(whole.by, began + std::chrono::seconds(o.connectTimeoutSeconds));
  const auto givenUp = [&] { return o.bound.givenUp && o.bound.givenUp(); };
  // How long it had, in whole seconds, for the log.
  const std::string allowed =
      std::to_string(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(whole.by - began).count()));
  MYSQL* connected = nullptr;
  int waits = mysql_real_connect_start(&connected, m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                       database, s.port, nullptr, 0);
  if (!Drive(m, waits, [&](int ready) { return mysql_real_connect_cont(&connected, m, ready); }, whole)) {
    c.gaveUp = givenUp();
    c.code = CR_SERVER_LOST;
    c.message = "the database did not complete a new session's login within " + allowed + " s";
    return c;
  }
  if (!connected) {
    c.code = mysql_errno(m);
    c.message = mysql_error(m);
    c.endedBeforeLogin = EndedBeforeLogin(c.code);
    return c;
  }
  WatchPeer(static_cast<int>(mysql_get_socket(m)));
  if (!o.asksWhoItIs) {
    c.ok = true;
    return c;
  }
  const FirstAnswer answer = AskWhoItIs(m, whole);
  if (!answer.ok) {
    c.gaveUp = givenUp();
    c.code = CR_SERVER_LOST;
    c.message = answer.gaveUp ? "the database did not answer a new session within " + allowed + " s of its login"
                              : "the database closed a new session just after its login";
    return c;
  }
  c.ok = true;
  c.who = answer.who;
  c.idleLimit = answer.idleLimit;
  return c;
}

NodeIdentity AskNode(MYSQL* m, const CallBound& bound) {
  for (std::string_view node : kNodeColumns) {
    const Reply r = Ask(m, "SELECT " + std::string(node), bound);
    if (r.gaveUp || (!r.ok && IsConnectionLost(r.code))) break;
    if (r.ok && !r.rows.empty() && r.rows.front().size() >= kNodeColumnCount) return NodeFrom(r.rows.front(), 0);
  }
  return {};
}

Reply Ask(MYSQL* m, std::string_view sql, const CallBound& bound) {
  PendingCall call(m, std::string(sql));
  if (!call.Over(bound)) {
    call.Abandon();
    Reply r;
    r.gaveUp = true;
    return r;
  }
  return call.reply();
}

PendingCall::PendingCall(MYSQL* m) : m_(m), step_(Step::kPing), sent_(Clock::now()) {
  waits_ = mysql_ping_start(&failed_, m_);
}

PendingCall::PendingCall(MYSQL* m, std::string sql)
    : m_(m), sql_(std::move(sql)), step_(Step::kQuery), sent_(Clock::now()) {
  waits_ = mysql_real_query_start(&failed_, m_, sql_.data(), sql_.size());
}

PendingCall::~PendingCall() {
  if (res_) mysql_free_result(res_);
}

int PendingCall::GoOn(int ready) {
  switch (step_) {
    case Step::kPing:
      return mysql_ping_cont(&failed_, m_, ready);
    case Step::kQuery:
      return mysql_real_query_cont(&failed_, m_, ready);
    case Step::kResult:
      break;
  }
  return mysql_store_result_cont(&res_, m_, ready);
}

bool PendingCall::NextStep() {
  switch (step_) {
    case Step::kPing:
      return false;
    case Step::kQuery:
      if (failed_ != 0) {
        reply_.code = mysql_errno(m_);
        return false;
      }
      if (mysql_field_count(m_) == 0) {
        reply_.ok = true;
        return false;
      }
      step_ = Step::kResult;
      waits_ = mysql_store_result_start(&res_, m_);
      return true;
    case Step::kResult:
      break;
  }
  if (!res_) {
    failed_ = 1;
    reply_.code = mysql_errno(m_);
    return false;
  }
  const unsigned columns = mysql_num_fields(res_);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res_);
  for (unsigned i = 0; i < columns; ++i) reply_.columns.emplace_back(fields[i].name);
  while (MYSQL_ROW row = mysql_fetch_row(res_)) {  // stored: no I/O
    Reply::Row out(columns);
    for (unsigned i = 0; i < columns; ++i)
      if (row[i]) out[i] = row[i];
    reply_.rows.push_back(std::move(out));
  }
  mysql_free_result(res_);
  res_ = nullptr;
  reply_.ok = true;
  return false;
}

bool PendingCall::Over(const CallBound& bound) {
  if (over_) return true;
  // At least one look at the socket, however close the bound is.
  CallBound atLeastALook = bound;
  atLeastALook.by = std::max(bound.by, Clock::now() + std::chrono::milliseconds(1));
  do {
    if (!Drive(m_, waits_, [&](int ready) { return GoOn(ready); }, atLeastALook)) return false;
  } while (NextStep());
  over_ = true;
  // A statement the database refused was answered; one whose session was
  // lost on the way was not.
  if (step_ != Step::kPing && !reply_.ok && reply_.code != 0 && !IsConnectionLost(reply_.code)) failed_ = 0;
  return true;
}

void PendingCall::Abandon() {
  if (over_) return;
  AbandonCall(m_, [&](int ready) { return GoOn(ready); });
  over_ = true;
  failed_ = 1;  // never answered, whatever the connector made of the shut socket
  reply_ = Reply{};
  reply_.gaveUp = true;
}

PeerState PeerStateOf(int socket) {
  PeerState peer;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return peer;
  peer.standing = info.tcpi_state == TCP_ESTABLISHED;
  peer.unacknowledged = info.tcpi_unacked;
  pollfd p{socket, POLLIN, 0};
  peer.answerWaiting = ::poll(&p, 1, 0) > 0;
  return peer;
}

std::optional<CheckOutcome> JudgeCheck(PingSoFar ping, bool answerDue, bool patienceOver, const PeerState& peer,
                                       bool answeredElsewhere) {
  switch (ping) {
    case PingSoFar::kAnswered:
      return CheckOutcome::kAnswers;
    case PingSoFar::kFailed:
      return CheckOutcome::kFailed;
    case PingSoFar::kWaiting:
      break;
  }
  if (patienceOver) return CheckOutcome::kGaveUp;
  if (!answerDue) return std::nullopt;
  // What came is read first: the database may have answered here at the
  // moment it answered elsewhere, and an end or a reset is heard the same way.
  if (peer.answerWaiting) return std::nullopt;
  // No answer in time. One whose peer took in nothing is a host, or a way to
  // it, gone without a word: waiting on it would only wait out the system's
  // bound. One whose peer took in everything is slow, or behind something
  // that acknowledges for it: the database answering elsewhere meanwhile says
  // which.
  if (!peer.standing) return CheckOutcome::kFailed;  // its end or a reset came meanwhile
  if (peer.unacknowledged > 0) return CheckOutcome::kSilent;
  if (answeredElsewhere) return CheckOutcome::kSilent;
  return std::nullopt;
}

CheckOutcome CheckSession(MYSQL* m, Clock::time_point answerBy, const CallBound& patience,
                          const std::function<bool(Clock::time_point)>& answeredElsewhere) {
  PendingCall ping(m);
  // Past its answer's time the wait goes a slice at a time, so what is
  // learnt elsewhere is looked at between slices.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (;;) {
    const auto now = Clock::now();
    const bool answerDue = now >= answerBy;
    const bool over =
        ping.Over(CallBound{std::min(answerDue ? now + kSlice : answerBy, patience.by), patience.givenUp});
    const PingSoFar soFar = !over ? PingSoFar::kWaiting : ping.answered() ? PingSoFar::kAnswered : PingSoFar::kFailed;
    const bool patienceOver = (patience.givenUp && patience.givenUp()) || Clock::now() >= patience.by;
    const PeerState peer = over ? PeerState{} : PeerStateOf(static_cast<int>(mysql_get_socket(m)));
    const bool due = Clock::now() >= answerBy;
    // The database is asked about only when nothing here decides.
    const bool elsewhere = !over && due && !JudgeCheck(soFar, due, patienceOver, peer, false) && answeredElsewhere &&
                           answeredElsewhere(ping.sent());
    const std::optional<CheckOutcome> outcome = JudgeCheck(soFar, due, patienceOver, peer, elsewhere);
    if (!outcome) continue;
    if (!over) ping.Abandon();  // its answer never read: the session is of no further use
    return *outcome;
  }
}

}  // namespace lumora
