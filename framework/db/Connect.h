#pragma once
// How every session of this server connects to the database: over TCP (a
// profile names a host and a port), in utf8mb4, with LOCAL INFILE off, and
// step by step through the connector's non-blocking calls, so that a
// connect can be given up at once: a host that stopped answering never
// holds the one who waits for it past what it allows. A connect ends with
// the session's first question (who it is to the database), under the same
// bounds: a database that stalls just after a login (a slow init_connect, a
// node that stops answering) fails the connect at its timeout, and a cut or
// a deadline gives it up, as it would give up the login.
#include <mysql.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct ConnectSettings {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  unsigned connectTimeoutSeconds = 10;
  bool operator==(const ConnectSettings&) const = default;
};

// Makes sure the connector is initialised once for the process.
void EnsureConnectorLibrary();

// A database node as it names itself: its id (@@server_uid of MariaDB,
// @@server_uuid of MySQL), its host name and when it started. Told apart
// this way, a node may be taken for another only when all three agree (a
// clone started within the same two seconds). A node that gives no id
// cannot be told from another (see JudgeSession).
struct NodeIdentity {
  std::string uid;
  std::string hostname;
  long long startedAt = 0;  // seconds since the epoch
  bool known() const { return !uid.empty(); }
  // The same node (its id and host name), whatever run of it.
  bool SameNode(const NodeIdentity& o) const;
  // The same node in the same run (the start time is read to the second, at
  // two moments, so it may differ by a second or two).
  bool Same(const NodeIdentity& o) const;
  // The same node in a run that began after o's (o's run has ended).
  bool LaterRunThan(const NodeIdentity& o) const;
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

// What bounds one call to the database: a deadline, and a test looked at
// every tenth of a second that gives the call up sooner.
struct CallBound {
  std::chrono::steady_clock::time_point by = std::chrono::steady_clock::time_point::max();
  std::function<bool()> givenUp;
};

struct ConnectOptions {
  unsigned connectTimeoutSeconds = 10;  // the whole connect, the login exchange and first question included
  unsigned ioTimeoutSeconds = 600;      // a statement's reads and writes, once connected
  bool withDatabase = true;             // connects into the settings' database
  bool asksWhoItIs = true;              // ends with the session's first question (see ConnectSession)
  CallBound bound;                      // the whole connect
};

// The outcome of a connect: a connected handle, or the connector's error (a
// handle to read it from, to be closed), or nothing when it was given up.
struct ConnectAttempt {
  MYSQL* handle = nullptr;
  bool ok = false;
  bool gaveUp = false;                // the bound's givenUp ended it (its deadline is a failure, below)
  unsigned code = 0;                  // the failure, when not ok and not given up
  std::string message;
  // Something took the connection and ended it before the database accepted
  // the login (a proxy whose server went down meanwhile): nothing ran, and a
  // connect made again may well get through.
  bool endedBeforeLogin = false;
  SessionIdentity who;               // parts the server does not tell stay empty
  std::chrono::seconds idleLimit{0};  // the session's wait_timeout; 0 when not told
};
// Connects with the settings and asks the session who it is; the caller
// owns the handle in every outcome (mysql_close it). Throws only when the
// connector has no memory for one. A connect its bound's deadline ends
// fails as one that timed out: CR_SERVER_LOST, not given up.
ConnectAttempt ConnectSession(const ConnectSettings& settings, const ConnectOptions& options);
// The node a connected session is on, as it names itself; one round trip
// (a second one on a MySQL server). Nothing known (empty) when the server
// does not say, or not within the bound.
NodeIdentity AskNode(MYSQL* m, const CallBound& bound);
// Whether a connect that failed with the connector's `code` was ended before
// the database accepted its login by something that took it in (a proxy
// whose server went down meanwhile): nothing ran, and a connect made again
// may well get through. A connection nobody took (refused, no such host), a
// refusal by the database itself (an account, a database, no room) and a
// connect that timed out are not: made again, each would fail the same way.
bool EndedBeforeLogin(unsigned code);

// One statement on a connected handle, driven through the connector's
// non-blocking calls within the bound. A call given up (or timed out) has
// its socket shut down: the session is of no further use and is closed by
// its owner.
struct Reply {
  bool ok = false;        // the statement succeeded
  bool gaveUp = false;    // the bound ended it; the session is unusable
  unsigned code = 0;      // the error, when not ok
  using Row = std::vector<std::optional<std::string>>;
  std::vector<std::string> columns;  // the names of its result's columns
  std::vector<Row> rows;             // every row of its result, if it gave one
};
Reply Ask(MYSQL* m, std::string_view sql, const CallBound& bound);
// A call sent and then driven a step at a time, so its answer may be waited
// for within one bound, or left outstanding and read whenever it comes: a
// COM_PING, or a statement and its whole result. Nothing else may be sent on
// the handle while it is out. The connector's own timeouts bound only one
// drive of it at a time: whoever leaves a call out decides how long it may
// stay out.
class PendingCall {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PendingCall(MYSQL* m);     // sends a ping
  PendingCall(MYSQL* m, std::string sql);  // sends the statement
  ~PendingCall();
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Drives it until `bound` ends it, looking at the socket at least once:
  // true once it is over (answered or failed).
  bool Over(const CallBound& bound);
  bool over() const { return over_; }
  // Over, and answered: a ping with its answer, a statement with its result
  // or the database's own error (in reply()).
  bool answered() const { return over_ && failed_ == 0; }
  // Over, and the database's answer never came: the session is lost.
  bool failed() const { return over_ && failed_ != 0; }
  // A statement's outcome (rows, or the database's error), once answered.
  const Reply& reply() const { return reply_; }
  // The statement it sends ("" for a ping).
  const std::string& sql() const { return sql_; }
  Clock::time_point sent() const { return sent_; }
  // Gives it up: its socket is shut down and the call ends with an error;
  // the handle is of no further use.
  void Abandon();

 private:
  enum class Step { kPing, kQuery, kResult };
  // Lets the connector go on with what it was waiting for.
  int GoOn(int ready);
  // The call's next step, once the one driven is done; false when there is none.
  bool NextStep();

  MYSQL* m_;
  std::string sql_;
  Step step_;
  Clock::time_point sent_;
  int waits_ = 0;
  int failed_ = 0;
  MYSQL_RES* res_ = nullptr;
  Reply reply_;
  bool over_ = false;
};

// The check of a session that sat idle, before it serves again (as
// connection pools check on borrow): a COM_PING, answered by `answerBy`. A
// database can go quiet two ways. A host that acknowledged nothing of the
// ping is gone without a word (it lost power, the way to it was cut), as is
// every session on it. One that acknowledged it may be the database's host,
// its database slow (stopped a moment, busy), or something between that
// acknowledges everything itself (a proxy, a load balancer) while the way
// behind it is gone: only the database's own answer elsewhere tells them
// apart (`answeredElsewhere`, asked with the time the ping was sent, from
// its answer's time on: see HealthCheck). A database that answers another
// connection while this ping still has no answer has lost this session's
// way; one that does not is slow, and its answer is waited for as long as
// `patience` allows.
enum class CheckOutcome {
  kAnswers,  // it answered: the session serves
  kFailed,   // an error, a reset or its end came: the session is lost
  kSilent,   // no answer by its time, and its way is gone: nothing sent was
             // acknowledged, or the database answered elsewhere since
  kGaveUp,   // `patience` ended the wait (its borrower gave up, the stop, its wait over)
};
// Any outcome but kAnswers leaves the session of no further use.
CheckOutcome CheckSession(MYSQL* m, std::chrono::steady_clock::time_point answerBy, const CallBound& patience,
                          const std::function<bool(std::chrono::steady_clock::time_point)>& answeredElsewhere);

// What the system's TCP knows of a connection's peer (TCP_INFO).
struct PeerState {
  bool standing = false;        // established: no end or reset heard
  unsigned unacknowledged = 0;  // segments sent and not yet acknowledged
  bool answerWaiting = false;   // what came is waiting to be read (the answer, or the end)
};
PeerState PeerStateOf(int socket);
// How a check stands: the ping answered, failed, or still waits; whether its
// answer is due, whether patience is over, what TCP knows of the peer, and
// whether the database has answered elsewhere since the ping was sent.
// Nothing while it is to be waited on, and while what came is still to be
// read: an answer that came at the moment the database answered elsewhere
// is the check's own.
enum class PingSoFar { kAnswered, kFailed, kWaiting };
std::optional<CheckOutcome> JudgeCheck(PingSoFar ping, bool answerDue, bool patienceOver, const PeerState& peer,
                                       bool answeredElsewhere);

}  // namespace lumora
