// A bank's bad week, one incident after the other on one database server,
// each with a program of its own (the real program, headless, on an account
// without special privileges), and then the case that is measured: an index
// dropped while 200 clients read by it. bench/incidents.sh builds and drives
// it; it is run by hand, never by CI.
//
//   incidents --program PATH --source DIR --out DIR --db-port PORT --db2-port PORT
//             --api-ports FIRST --admin-user USER --admin-password PASSWORD
//             [--db-name NAME] [--db2-name NAME] [--steps LIST] [--run N]
//
// The steps, in order (LIST picks some, e.g. "9", "1-5,9"):
//   1  the database's idle timeout at 15 s while another application fills
//      max_connections 60 and takes any place that comes free; then a keyed
//      PUT behind a row lock whose client leaves;
//   2  the same full database, an administrator kills the control session,
//      and again 3 s later;
//   3  the database killed (SIGKILL) with 32 requests in flight behind a
//      table lock, started again, 40 sessions of another instance on the
//      program's account taking the low session ids;
//   4  a failover: the way to the database cut 30 s and restored to a second,
//      fresh database;
//   5  Stop (SIGTERM) while new sessions hang in init_connect, three times;
//   6  200 clients of a read that scans bss_log's 1.5 M rows, 30 s;
//   7  the database's host lost without a word and the database killed and
//      started again at its address: its connections silenced, then reset
//      when they speak, then a cut with the control session left on the
//      old run;
//   8  no room to kill: 12 PUTs behind row locks, max_connections 60
//      filled, the control session killed, the clients leave (and once
//      more the server is stopped instead);
//   9  measured: bss_log with 1.5 M rows and an index on kartu_number, a
//      fresh program, 200 keyed clients of GET /bss_log by a card no row
//      has for 100 s, the index dropped 10 s in.
// Each step prints one line of what it saw; step 9 prints its figures and a
// verdict against the goal, keeps its raw samples in the run's directory,
// and adds a line to summary.tsv there. Between steps the database is left
// as an administrator leaves it after an incident: its global settings back
// to what they were, other applications' sessions gone, that step's program
// stopped; the rows the steps wrote stay.
//
// The program's secret comes from LUMORA_API_SECRET; the throwaway servers'
// directory from LUMORA_DB_DIR, as scripts/mariadb.sh reads it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/request/MyTemLib.h"
#include "tests/support/DbRelay.h"
#include "tests/support/FarHost.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ------------------------------------------------------------ interruption

// Ctrl+C or SIGTERM: every wait ends, and what the run started is taken down
// as it unwinds.
std::atomic<bool> gInterrupted{false};

// Thrown by every wait once a stop signal has set the flag. Sequence rethrows it past each step's
// own catch, so the run ends at once, and the destructors on the way out stop the programs, teller
// sessions and threads it started; main then returns 130.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// The handler only sets the atomic flag; every loop and wait in the run polls it, and Program's
// destructor reads it to choose an outright SIGKILL over a graceful stop.
void OnStopSignal(int) { gInterrupted = true; }

// Called by every pause and by Script, so a Ctrl+C turns into an Interrupted exception at the next
// check rather than ending the process in the middle of a step.
void CheckInterrupted() {
  if (gInterrupted) throw Interrupted();
}

// Sleeps in slices so that an interruption is noticed within about 50 ms. A zero or negative
// duration skips the loop but still makes one check, so even a pause whose time has already passed
// can throw.
void Pause(Clock::duration d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    CheckInterrupted();
    // The min keeps the last slice from overshooting the deadline: with 120 ms left the slices are
    // 50, 50 and then 20 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
  }
  CheckInterrupted();
}

// Used with fixed offsets from a step's start, so a phase that ran long does not push later phases
// back. A time already past returns at once, after one interruption check.
void PauseUntil(Clock::time_point t) { Pause(t - Clock::now()); }

// Polls until the condition holds; false after `bound`.
bool WaitFor(const std::function<bool()>& condition, Clock::duration bound, Clock::duration every = 20ms) {
  // The condition is tested before the deadline, so a condition that already holds returns true
  // without any pause. Exceptions thrown by the condition pass straight through, and Program's
  // start relies on that to report an early exit. Callers that ignore the false result simply go
  // on after the bound.
  const auto until = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= until) return false;
    Pause(every);
  }
  return true;
}

// Durations are turned into fractional seconds for the printed lines and for sample times, for
// example 1500 ms becomes 1.5.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `item` added to a list kept as text, after `separator` unless it is the first.
void Append(std::string& list, const std::string& separator, const std::string& item) {
  // Example: an empty list plus "a" gives "a"; adding "b" after ", " then gives "a, b".
  if (!list.empty()) list += separator;
  list += item;
}

// "3 x 200, 1 x 500, 2 x none": how many answers had each status (0: none).
std::string Statuses(const std::map<int, int>& counts) {
  // The map iterates in ascending status order, so "none" (status 0) comes first when present: {0:
  // 2, 200: 3} gives "2 x none, 3 x 200".
  std::string text;
  for (const auto& [status, n] : counts)
    Append(text, ", ", std::to_string(n) + " x " + (status ? std::to_string(status) : std::string("none")));
  return text;
}

// The precision is passed to printf as an argument: Fixed(2.456, 2) gives "2.46" and Fixed(99.6,
// 0) gives "100".
std::string Fixed(double value, int decimals = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// ------------------------------------------------------------ settings

struct Options {
  // The same path is executed for every step's program and is also run with --encipher to produce
  // the ini's credentials.
  std::string program;
  fs::path source;  // the repository: scripts/ and db/
  fs::path out;     // this run's directory
  // apiPorts is only a base. ApiPort adds ten per step plus a round number to it, so every program
  // of the run listens on a port of its own.
  unsigned short dbPort = 0, db2Port = 0, apiPorts = 0;
  std::string dbName = "main", db2Name = "second";
  std::string adminUser, adminPassword;
  // Parsed by ParseSteps when Sequence starts, not when the options are read, so a bad list is
  // only reported after Run's constructor has already rebuilt the accounts.
  std::string steps = "1-9";
  // Printed in the first line of output and written as the first column of summary.tsv.
  int run = 1;
};

// Example: "1-5,9" gives {1,2,3,4,5,9}. Because the result is a set, duplicates merge and the
// steps always run in ascending order, so "9,1" runs step 1 first. Empty parts, as in "1,,2", are
// skipped.
std::set<int> ParseSteps(const std::string& list) {
  std::set<int> steps;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part.empty()) continue;
    // A malformed part makes stoi throw: "5-" leaves an empty number after the dash and "-3" an
    // empty one before it. Either way std::invalid_argument escapes to main, which prints it and
    // returns 1.
    const auto dash = part.find('-');
    const int from = std::stoi(part.substr(0, dash));
    const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
    // The accepted range 1 to 9 matches the cases in Step's switch. A reversed range such as "5-3"
    // is rejected rather than read as empty.
    if (from < 1 || to > 9 || from > to) throw std::invalid_argument("no such steps: " + part);
    for (int s = from; s <= to; ++s) steps.insert(s);
  }
  if (steps.empty()) throw std::invalid_argument("no steps given");
  return steps;
}

// The program's own account and the other applications' (tellers).
constexpr const char* kApp = "lumora_app";
// The passwords are fixed in the code because MakeAccounts drops and recreates both accounts at
// the start of every run.
constexpr const char* kAppPassword = "lumora_app-pw";
constexpr const char* kTeller = "teller";
constexpr const char* kTellerPassword = "teller-pw";
// A fixed Date header. Run derives the API key from it once, so every request of the run sends the
// same Date and key pair.
constexpr const char* kDate = "Sat, 12 Dec 2026 08:00:00 GMT";
// PrepareTheLog compares bss_log's row count against this figure and refills the table whenever
// they differ.
constexpr int kLogRows = 1500000;

// ------------------------------------------------------------ the database

struct SqlError : std::runtime_error {
  // The client error code is kept so that callers, and Run's retry, can tell a lost session apart
  // from an error in the statement.
  SqlError(unsigned c, const std::string& what) : std::runtime_error(what), code(c) {}
  unsigned code;
};

// The three client error codes that mean the session itself is gone. On these, Db::Run closes the
// handle, so the next call on that Db opens a new session.
bool ConnectionLost(unsigned code) { return code == 2006 || code == 2013 || code == 2055; }

// An empty database means none is named when connecting. The host defaults to loopback, and only
// the program's ini can point elsewhere.
struct Login {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string user, password, database;
};

// One session of the database, through Connector/C. An administrator's
// reconnects when the database was restarted under it, and is never reaped
// for sitting idle.
class Db {
 public:
  // An administrator's session gets 900 s read and write timeouts, a session wait_timeout of 28800
  // and one reconnect after a lost connection. Any other session gets 60 s timeouts and no retry.
  enum class Kind { kAdministrator, kOther };
  // The constructor connects at once and throws SqlError when it is refused. Tellers depends on
  // that to learn that the database is full.
  Db(Login login, Kind kind, unsigned connectTimeout = 5) : login_(std::move(login)), kind_(kind) {
    Connect(connectTimeout);
  }
  ~Db() { Close(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Any result set is fetched and dropped, so the session is ready for its next statement.
  void Exec(const std::string& sql) { Run(sql, [](MYSQL_RES*) {}); }
  // Returns the first column of the first row. No row gives nullopt, and a SQL NULL gives "".
  std::optional<std::string> Value(const std::string& sql) {
    std::optional<std::string> value;
    Run(sql, [&](MYSQL_RES* r) {
      if (MYSQL_ROW row = mysql_fetch_row(r)) value = row[0] ? row[0] : "";
    });
    return value;
  }
  // No row reads as 0. A NULL comes back as "", which stoll does not accept, so every query passed
  // here selects a COUNT, a COALESCE or a status value.
  long long Number(const std::string& sql) { return std::stoll(Value(sql).value_or("0")); }
  // Every row, each a vector of its columns in order, with NULL read as "".
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    Run(sql, [&](MYSQL_RES* r) {
      const unsigned n = mysql_num_fields(r);
      while (MYSQL_ROW row = mysql_fetch_row(r)) {
        rows.emplace_back();
        for (unsigned i = 0; i < n; ++i) rows.back().push_back(row[i] ? row[i] : "");
      }
    });
    return rows;
  }
  // Whether the session still answers.
  bool Alive() {
    // again=false means that even an administrator's session is not reconnected here, so the
    // answer reflects the session as it stands. A lost session is closed, though, so a later call
    // on the same Db would open a new one.
    try {
      Run("SELECT 1", [](MYSQL_RES*) {}, /*again=*/false);
      return true;
    } catch (const SqlError&) {
      return false;
    }
  }
  const std::string& id() const { return id_; }

 private:
  // Close first, so a reconnect after a lost session releases the old handle before it makes a new
  // one.
  void Connect(unsigned connectTimeout) {
    Close();
    m_ = mysql_init(nullptr);
    // TCP is forced, so host and port are what decides where the session goes, including through
    // DbRelay's port.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    // The administrator's long timeouts cover statements such as filling bss_log or creating its
    // index, which can run for minutes.
    const unsigned readTimeout = kind_ == Kind::kAdministrator ? 900 : 60;
    mysql_optionsv(m_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(m_, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(m_, MYSQL_OPT_WRITE_TIMEOUT, &readTimeout);
    mysql_optionsv(m_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m_, login_.host.c_str(), login_.user.c_str(), login_.password.c_str(),
                            login_.database.empty() ? nullptr : login_.database.c_str(), login_.port, nullptr,
                            0)) {
      // The error code and text are read before Close, because Close frees the handle they live
      // in.
      const unsigned code = mysql_errno(m_);
      const std::string what = mysql_error(m_);
      Close();
      throw SqlError(code, "connect as " + login_.user + ": " + what);
    }
    // The session's own wait_timeout is set right after connecting, so a lowered global value, as
    // in step 1's 15 s, only reaps sessions opened without this override.
    if (kind_ == Kind::kAdministrator) Run("SET SESSION wait_timeout = 28800", [](MYSQL_RES*) {}, false);
    // The connection's thread id is the id that PROCESSLIST shows. Steps print it, and admin code
    // compares and kills by it.
    id_ = std::to_string(mysql_thread_id(m_));
  }
  void Close() {
    if (m_) mysql_close(m_);
    m_ = nullptr;
  }
  // A handle closed by an earlier loss is replaced before the statement is sent, so a Db object
  // stays usable after its session dies.
  void Run(const std::string& sql, const std::function<void(MYSQL_RES*)>& each, bool again = true) {
    if (!m_) Connect(5);
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      const unsigned code = mysql_errno(m_);
      const std::string what = mysql_error(m_);
      // Only an administrator's session retries, and only once, because the recursive call passes
      // again=false. The statement is sent in full on the new session.
      if (again && kind_ == Kind::kAdministrator && ConnectionLost(code)) {
        Connect(5);  // a restart since: once more on a new session
        return Run(sql, each, false);
      }
      // A lost non-administrator session is closed but its error is still thrown. Its next call
      // reconnects.
      if (ConnectionLost(code)) Close();
      throw SqlError(code, what + " (" + sql.substr(0, 120) + ")");
    }
    // store_result returns null for statements without a result set. A null together with a
    // nonzero field count means rows were expected and fetching them failed.
    MYSQL_RES* r = mysql_store_result(m_);
    if (r) {
      each(r);
      mysql_free_result(r);
    } else if (mysql_field_count(m_) != 0) {
      throw SqlError(mysql_errno(m_), mysql_error(m_));
    }
  }

  Login login_;
  Kind kind_;
  MYSQL* m_ = nullptr;
  std::string id_;
};

// ------------------------------------------------------------ HTTP

struct Answer {
  // Status 0 covers a refusal, a timeout, a reset, a stop, or a reply that was not HTTP.
  int status = 0;  // 0: no whole answer
  std::string body;
  std::string error;
  // Only Ask fills in the time, measured from before connecting to when the answer is complete.
  double ms = 0;
};

// Every request carries the fixed Date, the key and a Content-Length, even a GET with a JSON body.
// keepAlive false adds "Connection: close", so the program ends the connection after its answer.
std::string RequestText(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& key, bool keepAlive) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nDate: " + kDate + "\r\nx-api-key: " + key +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive) text += "Connection: close\r\n";
  return text + "\r\n" + body;
}

// Headers are searched case-insensitively by lowering the whole header block once.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One connection to the program, kept alive between requests. Every wait
// ends at its deadline, when `stop` says so, or when the run is interrupted.
class HttpConnection {
 public:
  ~HttpConnection() { Close(); }
  // A failed read, a stop, or a server that closes leaves the connection shut, and Load and the
  // readers check this before sending again.
  bool open() const { return fd_ >= 0; }
  // buffer_ is cleared, so bytes left over from an earlier connection are never parsed as the next
  // answer. A failed connect leaves fd_ at -1.
  bool Open(unsigned short port) {
    Close();
    buffer_.clear();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Loops until every byte is written, because send may take only part of the text. MSG_NOSIGNAL
  // turns a closed peer into an error rather than a SIGPIPE.
  bool Send(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The answer to the request sent last; the connection is closed when it
  // fails or the server said it closes it.
  Answer Read(Clock::time_point by, const std::function<bool()>& stop = nullptr) {
    // Control takes one of two paths: read until the header block is complete, then read until the
    // body is complete. Every failure returns with status 0 and an error text set by More.
    Answer a;
    std::size_t head;
    while ((head = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!More(by, stop, a)) return a;
    }
    const std::string lower = Lower(buffer_.substr(0, head));
    // 12 bytes is the shortest prefix that holds "HTTP/1.1 200", the status line that atoi reads
    // from.
    if (buffer_.size() < 12 || buffer_.compare(0, 5, "HTTP/") != 0) {
      a.error = "not an HTTP answer";
      Close();
      return a;
    }
    // The status code starts at offset 9, after "HTTP/1.1 ".
    const int status = std::atoi(buffer_.c_str() + 9);
    // The connection header is searched after a CRLF, so a header field can match but the status
    // line cannot.
    const bool closes = lower.find("\r\nconnection: close") != std::string::npos;
    const std::size_t length = lower.find("\r\ncontent-length:");
    std::size_t bodySize = 0;
    bool toTheEnd = false;
    // 17 is the length of "\r\ncontent-length:". stoul skips the space after the colon:
    // "Content-Length: 42" gives 42.
    if (length != std::string::npos) bodySize = std::stoul(lower.substr(length + 17));
    else toTheEnd = closes;
    while (toTheEnd || buffer_.size() < head + 4 + bodySize) {
      if (!More(by, stop, a)) {
        // When the body runs to the close, an orderly close is its normal end. Any other failure,
        // such as a timeout, discards the partial answer.
        if (toTheEnd && a.error == "closed") break;
        return a;
      }
    }
    // For a body read to the close, its size is whatever arrived after the blank line.
    if (toTheEnd) bodySize = buffer_.size() - head - 4;
    a.status = status;
    // The error is cleared because a body read to the close leaves "closed" in it.
    a.error.clear();
    a.body = buffer_.substr(head + 4, bodySize);
    // Only this answer's bytes are consumed; anything after it stays in buffer_ for the next Read.
    buffer_.erase(0, head + 4 + bodySize);
    if (closes) Close();
    return a;
  }

 private:
  // Each successful call appends exactly one recv's worth of bytes. Every false return has closed
  // the socket and set a.error, to "stopped", "no answer in time", "closed" or "reset: ...".
  bool More(Clock::time_point by, const std::function<bool()>& stop, Answer& a) {
    for (;;) {
      if (gInterrupted || (stop && stop())) {
        a.error = "stopped";
        Close();
        return false;
      }
      // Rounding up means a fraction of a millisecond left still counts as 1 ms rather than an
      // expired deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - Clock::now()).count();
      if (left <= 0) {
        a.error = "no answer in time";
        Close();
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      // Polling in slices of at most 100 ms means a stop request or an interruption is seen within
      // about 100 ms even while no bytes come. A poll error simply loops until the deadline.
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
      char buf[16384];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        // recv returning 0 is the peer's orderly close, reported as "closed", the one failure that
        // Read accepts as the end of a body read to the close.
        a.error = n == 0 ? "closed" : std::string("reset: ") + std::strerror(errno);
        Close();
        return false;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_ = -1;
  // Holds bytes received but not yet consumed by a Read, including a partial header block across
  // several recv calls.
  std::string buffer_;
};

// ------------------------------------------------------------ the run

struct Globals {
  // The global values as text, read before any step runs and written back by RestoreGlobals after
  // each step.
  std::string maxConnections, waitTimeout, initConnect;
};

class Run {
 public:
  // The order matters: the key and core count first, then the administrator's session, then the
  // saved globals before any step can change them, then the accounts, then the enciphered
  // credentials, which run the program itself.
  explicit Run(Options o) : opt_(std::move(o)) {
    const char* secret = std::getenv("LUMORA_API_SECRET");
    if (!secret || !*secret) throw std::runtime_error("LUMORA_API_SECRET is not set");
    key_ = lumora::ApiKeyFor(kDate, secret);
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may actually run on, which can be fewer than
    // the machine has. The hardware figure is used only when the mask cannot be read.
    cores_ = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                           : static_cast<int>(std::thread::hardware_concurrency());
    // The goal is half the usable cores, at least 2: 16 cores give 8, and 3 cores give 2.
    goal_ = std::max(2, cores_ / 2);
    admin_ = std::make_unique<Db>(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
    // The fallbacks are used only when the query returns no row. They are what RestoreGlobals
    // writes back after each step.
    saved_.maxConnections = admin_->Value("SELECT @@GLOBAL.max_connections").value_or("151");
    saved_.waitTimeout = admin_->Value("SELECT @@GLOBAL.wait_timeout").value_or("28800");
    saved_.initConnect = admin_->Value("SELECT @@GLOBAL.init_connect").value_or("");
    MakeAccounts(*admin_);
    // The program itself enciphers the account's name and password, so the ini holds them in the
    // form that the program reads.
    encUser_ = Encipher(kApp);
    encPassword_ = Encipher(kAppPassword);
  }

  int Sequence() {
    // Parsed outside the per-step try, so a bad list ends the run through main with exit status 1.
    const std::set<int> steps = ParseSteps(opt_.steps);
    std::printf("run %d: steps %s; the program may use %d cores: goal at most %d statements; %s\n", opt_.run,
                opt_.steps.c_str(), cores_, goal_, opt_.program.c_str());
    std::fflush(stdout);
    const auto began = Clock::now();
    for (int step : steps) {
      const auto t0 = Clock::now();
      std::string line;
      try {
        // A step that throws anything but Interrupted is reported as FAILED TO RUN, and the
        // remaining steps still run.
        line = Step(step);
      } catch (const Interrupted&) {
        throw;
      } catch (const std::exception& e) {
        line = std::string("FAILED TO RUN: ") + e.what();
      }
      std::string after;
      try {
        // The cleanup runs after every step, failed ones too. By then the step's Program and
        // Tellers objects have been destroyed, because they were locals of Step.
        AfterTheIncident();
      } catch (const Interrupted&) {
        throw;
      } catch (const std::exception& e) {
        after = std::string(" (after it: ") + e.what() + ")";
      }
      std::printf("step %d (%.0f s): %s%s\n", step, Seconds(Clock::now() - t0), line.c_str(), after.c_str());
      std::fflush(stdout);
    }
    // Written once after all steps, with the total time of the run.
    WriteSummary(steps, Seconds(Clock::now() - began));
    return 0;
  }

 private:
  // -------------------------------------------------- accounts and logins

  Login AdminLogin(unsigned port) const {
    // No database is named. Statements qualify their tables with vzq_online instead.
    Login l;
    l.port = port;
    l.user = opt_.adminUser;
    l.password = opt_.adminPassword;
    return l;
  }
  // Used directly only for step 3's 40 sessions of "another instance", which connect straight to
  // the database and not through the relay.
  Login AppLogin(unsigned port, const std::string& database = "vzq_online") const {
    Login l;
    l.port = port;
    l.user = kApp;
    l.password = kAppPassword;
    l.database = database;
    return l;
  }

  // The program's account as a bank gives its applications one: the rights
  // it needs on the schemas it reads, no special privilege (so neither the
  // administrators' spare connection nor an exemption from init_connect);
  // and the tellers', with none.
  static void MakeAccounts(Db& admin) {
    // The grants cover only the schemas that exist at this moment, which is why Failover loads the
    // second database's schemas before calling this on it.
    std::vector<std::string> schemas;
    for (auto& row : admin.Rows("SELECT schema_name FROM information_schema.SCHEMATA WHERE schema_name NOT IN "
                                "('mysql', 'information_schema', 'performance_schema', 'sys')"))
      schemas.push_back(row[0]);
    // The same pair of accounts is made for each host pattern. Each account is dropped first, so a
    // rerun starts from no grants at all.
    for (const char* host : {"%", "127.0.0.1"}) {
      const std::string app = std::string("'") + kApp + "'@'" + host + "'";
      const std::string teller = std::string("'") + kTeller + "'@'" + host + "'";
      admin.Exec("DROP USER IF EXISTS " + app);
      admin.Exec("CREATE USER " + app + " IDENTIFIED BY '" + kAppPassword + "'");
      for (const auto& schema : schemas)
        admin.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + schema + "`.* TO " + app);
      admin.Exec("DROP USER IF EXISTS " + teller);
      // The teller account gets no grant, so it can only connect and take a place up to
      // max_connections.
      admin.Exec("CREATE USER " + teller + " IDENTIFIED BY '" + kTellerPassword + "'");
    }
  }

  // The text is passed to the program's --encipher on stdin, and its output is the answer. The
  // closing newline is stripped, so the result fits on one line of the ini.
  std::string Encipher(const std::string& text) const {
    const auto quoted = [](const std::string& s) {
      std::string q = "'";
      // Shell quoting: each single quote becomes '\'' inside single quotes, so it's turns into
      // 'it'\''s'.
      for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    const std::string command = "printf '%s\\n' " + quoted(text) + " | " + quoted(opt_.program) + " --encipher";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + opt_.program);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // A nonzero exit of the pipeline or empty output means no credential, and Run's constructor
    // fails.
    if (::pclose(p) != 0 || out.empty()) throw std::runtime_error(opt_.program + " --encipher failed");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // -------------------------------------------------- the program

 public:
  // A child process running the program headless on its own ini and port. Construction returns
  // only once it answers, and destruction stops it first by SIGTERM, then by SIGKILL.
  class Program {
   public:
    // Starts the program on the database at host:port, listening on
    // `apiPort`, its log in the run's directory as `name`.log.
    Program(Run& run, const std::string& name, const std::string& host, unsigned short dbPort,
            unsigned short apiPort)
        : run_(run), port_(apiPort), log_(run.opt_.out / (name + ".log")) {
      // Each program gets an ini and a log named after its step (and round), so the logs of
      // different steps do not mix.
      const fs::path ini = run.opt_.out / (name + ".ini");
      {
        std::ofstream out(ini);
        out << "[Configuration]\nKoneksiDefault=0\n[KONEKSI_01]\nName=Incidents\nHost=" << host
            << "\nPort=" << dbPort << "\nUserName=" << run.encUser_ << "\nPassword=" << run.encPassword_
            << "\nDatabaseName=vzq_online\n";
      }
      // It reads its port from the parameter table when it starts.
      run.admin_->Exec("INSERT INTO vzq_online.parameter (id, value) VALUES ('PORT_API_LUMORAONLINE', '" +
                       std::to_string(apiPort) + "') ON DUPLICATE KEY UPDATE value = VALUES(value)");
      // argv is built before fork, so the child only needs open, dup2, sigprocmask, execv and
      // _exit, the calls that are sound in a forked child of a threaded process.
      const std::string program = run.opt_.program, iniText = ini.string(), logText = log_.string();
      std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--headless"),
                                 const_cast<char*>("--ini"), const_cast<char*>(iniText.c_str()), nullptr};
      // The parent's pid is taken before fork. If the parent already died before the child set its
      // death signal, getppid differs and the child quits rather than run unwatched.
      const pid_t parent = ::getpid();
      pid_ = ::fork();
      if (pid_ < 0) throw std::runtime_error("fork failed");
      if (pid_ == 0) {
        // Ends with this run however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        // stdout is discarded and stderr is appended to the step's log, so the log's path can be
        // quoted when the program fails to start.
        const int null = ::open("/dev/null", O_WRONLY);
        const int log = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null >= 0) ::dup2(null, 1);
        if (log >= 0) ::dup2(log, 2);
        // The signal mask survives exec, so it is emptied to give the program the default that a
        // service would have.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      // Readiness is polled every 100 ms for up to 60 s, with a 2 s bound for each look-up. Only a
      // 200 counts, so a program that answers with errors is not treated as up.
      try {
        const bool up = WaitFor(
            [&] {
              // Exited reaps the child when it has ended, so a program that died at its start is
              // reported at the next poll, with its log's path, instead of after the whole 60 s.
              if (Exited()) throw std::runtime_error("the program ended at its start; its log: " + log_.string());
              return run_.Ask(port_, "GET", "/sync_tabel", R"({"id":"0"})", 2s).status == 200;
            },
            60s, 100ms);
        if (!up) throw std::runtime_error("the program did not answer within 60 s; its log: " + log_.string());
      } catch (...) {
        // Any failure while starting kills and reaps the child before rethrowing, so a failed step
        // leaves no program behind.
        Kill();
        throw;
      }
    }
    // Stopped as an operator stops it, unless the run was interrupted.
    ~Program() {
      // A normal unwind gives the program 10 s to end by SIGTERM. Kill then ends whatever is still
      // running. After an interruption it is killed outright.
      if (!gInterrupted) Stop(10s);
      Kill();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    unsigned short port() const { return port_; }
    // The result of a stop. ended stays false when the program outlived the bound, in which case
    // it is still running and its pid is kept for Kill.
    struct Ended {
      bool ended = false;
      double seconds = 0;
      int status = -1;  // its exit status; -1 when a signal ended it
    };
    // SIGTERM, as systemctl stop sends it.
    Ended Stop(Clock::duration within = 10s) {
      Ended e;
      // A program already reaped, by Exited or an earlier Stop, reports not ended, and no signal
      // is sent.
      if (pid_ <= 0) return e;
      const auto sent = Clock::now();
      ::kill(pid_, SIGTERM);
      int status = 0;
      // The child is reaped by polling waitpid every 5 ms, so seconds measures from the signal to
      // the exit to within about 5 ms.
      while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (Clock::now() - sent > within) return e;
        std::this_thread::sleep_for(5ms);
      }
      pid_ = 0;
      e.ended = true;
      e.seconds = Seconds(Clock::now() - sent);
      // WEXITSTATUS is used only for a normal exit; a program ended by a signal reports -1.
      e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return e;
    }

   private:
    // Blocks until the child is reaped, so no zombie is left behind; afterwards pid_ is 0, so
    // later calls do nothing.
    void Kill() {
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      pid_ = 0;
    }
    // Reaps the child when it has ended, so the pid is not waited on twice.
    bool Exited() {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      return false;
    }
    Run& run_;
    unsigned short port_;
    fs::path log_;
    pid_t pid_ = 0;
  };

  // A client that sends a keyed request and may leave before its answer.
  class HangingClient {
   public:
    // The request is sent at construction, with "Connection: close". A program that refuses the
    // connection makes the constructor throw.
    HangingClient(Run& run, unsigned short port, const std::string& method, const std::string& path,
                  const std::string& body) {
      if (!c_.Open(port) || !c_.Send(RequestText(method, path, body, run.key_, false)))
        throw std::runtime_error("no connection to the program");
    }
    // Closing the socket without reading is what the program sees as its client leaving
    // mid-request.
    void Leave() { c_.Close(); }
    // The whole answer it had by `by` (status 0: none).
    Answer AnswerBy(Clock::time_point by) {
      // A connection that was left or has already failed gives status 0 at once, without waiting
      // for the deadline.
      if (!c_.open()) return Answer{};
      return c_.Read(by);
    }
    int StatusBy(Clock::time_point by) { return AnswerBy(by).status; }
    // The bound starts now. A bound of 0 s returns at once with whatever whole answer was already
    // read.
    int StatusWithin(Clock::duration bound) { return StatusBy(Clock::now() + bound); }

   private:
    HttpConnection c_;
  };

 private:
  // One keyed request on a fresh connection.
  Answer Ask(unsigned short port, const std::string& method, const std::string& path, const std::string& body,
             Clock::duration bound) {
    // Every Ask uses a fresh connection with "Connection: close". ms includes the connect, so a
    // slow accept counts too.
    const auto t0 = Clock::now();
    HttpConnection c;
    Answer a;
    // A refused connect and a failed send both give status 0, with errors that tell them apart
    // from a timeout.
    if (!c.Open(port)) {
      a.error = "refused";
    } else if (!c.Send(RequestText(method, path, body, key_, false))) {
      a.error = "send failed";
    } else {
      a = c.Read(t0 + bound);
    }
    a.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return a;
  }
  // The cheap read used for readiness, look-ups and health probes, with a default bound of 30 s.
  Answer Look(unsigned short port, Clock::duration bound = 30s) {
    return Ask(port, "GET", "/sync_tabel", R"({"id":"0"})", bound);
  }

  // -------------------------------------------------- what the database shows

  // Sessions of the program's account.
  long long AppSessions(Db& on) {
    // Counts every session of the program's account in any state. In step 3 these include the 40
    // sessions of the other instance, which that step subtracts.
    return on.Number(std::string("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '") + kApp + "'");
  }
  // Statements of the program's account whose text holds `text`.
  long long AppStatements(Db& on, const std::string& text) {
    // Matches any running statement of the account whose text contains the given word, so
    // "sync_tabel" counts both reads and writes of that table.
    return on.Number(std::string("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '") + kApp +
                     "' AND command = 'Query' AND info LIKE '%" + text + "%'");
  }
  // The same match as AppStatements, but returning the ids in ascending order, so the first and
  // last give the range that step 3 prints.
  std::vector<std::string> AppStatementIds(Db& on, const std::string& text) {
    std::vector<std::string> ids;
    for (auto& row : on.Rows(std::string("SELECT id FROM information_schema.PROCESSLIST WHERE user = '") + kApp +
                             "' AND command = 'Query' AND info LIKE '%" + text + "%' ORDER BY id"))
      ids.push_back(row[0]);
    return ids;
  }
  // The program's control session: its account's session that names no
  // schema ("" when it has none). An idle session that took its place names
  // the schema: the one that sat idle the shortest is the one it took.
  std::string ControlSession(Db& on) {
    // When several sessions name no schema, the lowest id is taken. COALESCE turns none into "",
    // which callers treat as no control session.
    return on.Value(std::string("SELECT COALESCE(MIN(id), '') FROM information_schema.PROCESSLIST WHERE user = '") +
                    kApp + "' AND db IS NULL").value_or("");
  }
  std::string LastIdleSession(Db& on) {
    // Ordering by time_ms ascending picks the session that has been idle the shortest, the one
    // most recently given back.
    return on.Value(std::string("SELECT COALESCE((SELECT id FROM information_schema.PROCESSLIST WHERE user = '") +
                    kApp + "' AND db = 'vzq_online' AND command = 'Sleep' ORDER BY time_ms LIMIT 1), '')")
        .value_or("");
  }
  long long Connections(Db& on) {
    // A running total of connection attempts since the server started. Two readings' difference is
    // how many new connections were made in between.
    return on.Number("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'CONNECTIONS'");
  }
  long long ThreadsConnected(Db& on) {
    // Sessions open right now across all accounts. Step 5 takes the rise over a baseline as the
    // sessions hanging in init_connect.
    return on.Number(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'THREADS_CONNECTED'");
  }
  // An error usually means the session ended between listing and killing, so it is ignored.
  static void KillQuietly(Db& on, const std::string& id) {
    try {
      on.Exec("KILL CONNECTION " + id);
    } catch (const SqlError&) {
      // gone meanwhile
    }
  }

  // A write's rows as a locking read sees them: behind any write still
  // waiting for them, so one that would land later is seen landed.
  long long CutOffStored(const std::string& ids) {
    // The locking read waits behind any write that is still queued for those rows, so a PUT that
    // lands once the lock goes is counted as stored. The commit releases the rows at once.
    admin_->Exec("START TRANSACTION");
    const long long stored = admin_->Number("SELECT COUNT(*) FROM vzq_online.sync_tabel WHERE id IN (" + ids +
                                            ") AND keterangan = 'cut off' FOR UPDATE");
    admin_->Exec("COMMIT");
    return stored;
  }

  // -------------------------------------------------- the other applications

  // Tellers take every connection the database has left at max_connections
  // `cap`, and (KeepFull) every place that comes free from then on, as a
  // busy bank's do.
  class Tellers {
   public:
    // max_connections is lowered first; then teller sessions are opened with a 2 s connect timeout
    // until one is refused. Sessions already connected, such as the administrator's, a holder or
    // the program's, keep their places and count toward the cap.
    Tellers(Run& run, int cap) : run_(run) {
      run.admin_->Exec("SET GLOBAL max_connections = " + std::to_string(cap));
      for (;;) {
        CheckInterrupted();
        try {
          taken_.push_back(std::make_unique<Db>(TellerLogin(), Db::Kind::kOther, 2));
        } catch (const SqlError&) {
          break;  // no room (or none for this account)
        }
        // Stops a cap that never refuses, for example one that does not count these sessions, from
        // opening sessions without end.
        if (taken_.size() > 1000) throw std::runtime_error("the database never filled");
      }
      filled_ = taken_.size();
    }
    // The flag and join end KeepFull's thread first. Then taken_ is destroyed with the object,
    // closing every teller session, so places free up only after the step's measurements.
    ~Tellers() {
      stop_ = true;
      if (keeping_.joinable()) keeping_.join();
    }
    // Call at most once: a second call would assign over a joinable thread. After a refusal it
    // retries every 20 ms; after a success it tries again at once, so a freed place is taken
    // within about 20 ms.
    void KeepFull() {
      keeping_ = std::thread([this] {
        while (!stop_ && !gInterrupted) {
          try {
            auto teller = std::make_unique<Db>(TellerLogin(), Db::Kind::kOther, 2);
            // The lock guards taken_ against the destructor, which destroys it only after the
            // thread has been joined.
            std::lock_guard lock(mu_);
            taken_.push_back(std::move(teller));
          } catch (const SqlError&) {
            std::this_thread::sleep_for(20ms);
          }
        }
      });
    }
    // Sessions that filled the database at first.
    std::size_t filled() const { return filled_; }

   private:
    // The teller account names no schema, since it has no grants to use one.
    Login TellerLogin() const {
      Login l;
      l.port = run_.opt_.dbPort;
      l.user = kTeller;
      l.password = kTellerPassword;
      return l;
    }
    Run& run_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Db>> taken_;
    std::size_t filled_ = 0;
    std::atomic<bool> stop_{false};
    std::thread keeping_;
  };

  // -------------------------------------------------- between the steps

  void RestoreGlobals() {
    // The saved init_connect is written back inside single quotes. The administrator's session
    // retries once if the database was restarted by the step.
    admin_->Exec("SET GLOBAL max_connections = " + saved_.maxConnections);
    admin_->Exec("SET GLOBAL wait_timeout = " + saved_.waitTimeout);
    admin_->Exec("SET GLOBAL init_connect = '" + saved_.initConnect + "'");
  }

  // As an administrator leaves the database after an incident.
  void AfterTheIncident() {
    // Globals are restored before the killing, so the next sessions no longer hang in
    // init_connect. The kill loop repeats every 200 ms until no session of the two accounts is
    // listed, and after 30 s it gives up without error. Administrator sessions are left alone.
    RestoreGlobals();
    const std::string others = std::string("SELECT id FROM information_schema.PROCESSLIST WHERE user IN ('") + kApp +
                               "', '" + kTeller + "')";
    WaitFor(
        [&] {
          const auto rows = admin_->Rows(others);
          for (const auto& row : rows) KillQuietly(*admin_, row[0]);
          return rows.empty();
        },
        30s, 200ms);
  }

  // Every session of the program connected and given back at once (behind a
  // lock, so they all connect), then one more request: the session it had
  // is the last given back.
  void Warm(unsigned short port, int sessions) {
    {
      // While the write lock is held, each request has to keep a session waiting, so `sessions`
      // requests force the program to open that many at once. With 8, the pool holds at least 8
      // once the lock is released.
      Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
      holder.Exec("LOCK TABLES vzq_online.sync_tabel WRITE");
      std::vector<std::unique_ptr<HangingClient>> clients;
      for (int i = 0; i < sessions; ++i)
        clients.push_back(std::make_unique<HangingClient>(*this, port, "GET", "/sync_tabel", R"({"id":"0"})"));
      // After 15 s the warm-up goes on even if fewer statements showed up waiting.
      WaitFor([&] { return AppStatements(*admin_, "sync_tabel") >= sessions; }, 15s);
      holder.Exec("UNLOCK TABLES");
      const auto by = Clock::now() + 30s;
      // All the held requests share one 30 s deadline, so the wait for their answers is at most 30
      // s in total.
      for (auto& c : clients) c->StatusBy(by);
    }
    // The short pause lets the returned sessions settle as idle before the last look-up picks one
    // of them.
    Pause(200ms);
    Look(port);
  }

  // A keyed PUT that waits for a row lock held by `holder` (a session of
  // the administrator's, connected before the database filled) and whose
  // client leaves: how long after it left the statement was gone from the
  // database, and whether the write was stored once the lock went.
  std::string CutWrite(Db& holder, unsigned short port, int id, Clock::duration bound = 10s) {
    // The row is marked first, so a later 'cut off' proves that this PUT, and not an earlier one,
    // reached the table.
    admin_->Exec("UPDATE vzq_online.sync_tabel SET keterangan = 'as stored' WHERE id = " + std::to_string(id));
    holder.Exec("START TRANSACTION");
    // The holder's locking read takes the row lock. The caller connects the holder before the
    // database fills, so it can still act while the other sessions are shut out.
    holder.Exec("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = " + std::to_string(id) + " FOR UPDATE");
    HangingClient client(*this, port, "PUT", "/sync_tabel",
                         R"({"id":")" + std::to_string(id) + R"(","keterangan":"cut off"})");
    // If no statement of the PUT shows up within 20 s, the lock is released and whatever answer
    // the client already had is reported.
    if (!WaitFor([&] { return AppStatements(*admin_, "sync_tabel") >= 1; }, 20s)) {
      const int status = client.StatusWithin(0s);
      holder.Exec("COMMIT");
      return "the cut PUT never reached the database (its answer: " +
             (status ? std::to_string(status) : std::string("none within 20 s")) + ")";
    }
    // Half a second lets the PUT settle into waiting on the lock before its client leaves.
    Pause(500ms);
    const auto left = Clock::now();
    client.Leave();
    // Measures how long the statement stays in the process list after the client's socket closed,
    // up to `bound`.
    const bool ended = WaitFor([&] { return AppStatements(*admin_, "sync_tabel") == 0; }, bound);
    const double after = Seconds(Clock::now() - left);
    // Committing releases the row, so a PUT still waiting then runs; the next wait lets it finish
    // before the stored check.
    holder.Exec("COMMIT");
    WaitFor([&] { return AppStatements(*admin_, "sync_tabel") == 0; }, 10s);
    const bool stored = CutOffStored(std::to_string(id)) > 0;
    // Example: a statement gone 0.35 s after the leave and a row that keeps 'as stored' read "the
    // cut PUT ended in the database 0.35 s after its client left, not stored".
    return std::string(ended ? "the cut PUT ended in the database " + Fixed(after, 2) + " s after its client left"
                             : "the cut PUT still ran " + Fixed(Seconds(bound), 0) + " s after its client left") +
           (stored ? ", and was STORED" : ", not stored");
  }

  // A fresh administrator session each call. In step 7 it is a temporary that lives until the end
  // of the full expression, so it holds the lock through the whole CutWrite.
  std::unique_ptr<Db> Holder() { return std::make_unique<Db>(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator); }

  // -------------------------------------------------- the database's process

  fs::path DbDirectory(const std::string& name) const {
    // The directory follows the environment variable when it is set, otherwise a fixed default,
    // joined with the database's name.
    const char* root = std::getenv("LUMORA_DB_DIR");
    return fs::path(root ? root : "/tmp/lumora-db") / name;
  }
  // SIGKILL, as a crash or an operator's kill -9 ends it; waited for until
  // its process is gone. When the signal was sent.
  Clock::time_point KillDatabase() {
    // The pid comes from the database's own pid file. Waiting until its /proc entry is gone means
    // the restart never races the old process.
    std::ifstream in(DbDirectory(opt_.dbName) / "mariadb.pid");
    int pid = 0;
    in >> pid;
    // The time is taken before the signal, so step 3's downtime counts from the kill, including
    // the wait for the process to go.
    const auto sent = Clock::now();
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) throw std::runtime_error("the database's process could not be killed");
    const fs::path proc = "/proc/" + std::to_string(pid);
    if (!WaitFor([&] { return !fs::exists(proc); }, 60s, 50ms))
      throw std::runtime_error("the killed database's process did not go");
    return sent;
  }
  // Run through the shell, so arguments can carry redirections such as Failover's "< file". Its
  // stdout is discarded, and a nonzero status throws with the whole command in the message.
  void Script(const std::string& args) {
    const std::string command = (opt_.source / "scripts" / "mariadb.sh").string() + " " + args + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    // The interruption is checked after the script returns, so a Ctrl+C during a long script still
    // stops the run before the next phase.
    CheckInterrupted();
  }
  // Restarts the first database on its own port at the same address, so the program's configured
  // host and port reach the new server.
  void StartDatabaseAgain() { Script("restart " + opt_.dbName + " " + std::to_string(opt_.dbPort)); }

  // -------------------------------------------------- load

  // Clients of one request, each on a kept-alive connection of its own on a
  // thread of its own, asking again at once when answered; what they got.
  class Load {
   public:
    // The request text is built once with keep-alive. Each client thread then reuses its
    // connection until a failure or a closing answer makes it reopen.
    Load(Run& run, unsigned short port, int clients, const std::string& method, const std::string& path,
         const std::string& body)
        : text_(RequestText(method, path, body, run.key_, true)) {
      for (int i = 0; i < clients; ++i)
        threads_.emplace_back([this, port] {
          HttpConnection c;
          while (!stop_ && !gInterrupted) {
            // A refused connect counts as one failure and is retried after 50 ms, so a program
            // that is down does not spin a thread.
            if (!c.open() && !c.Open(port)) {
              ++errors_;
              std::this_thread::sleep_for(50ms);
              continue;
            }
            const auto t0 = Clock::now();
            if (!c.Send(text_)) {
              c.Close();
              ++errors_;
              continue;
            }
            // Each answer has up to 120 s. A read cut short by Stop is abandoned and not tallied,
            // so the summary holds only requests that ran their course.
            const Answer a = c.Read(t0 + 120s, [this] { return stop_.load(); });
            if (stop_) break;
            Tally(a, Clock::now() - t0);
            // After a request without status the connection is already closed, and the 10 ms pause
            // paces the reconnect.
            if (a.status == 0) std::this_thread::sleep_for(10ms);
          }
        });
    }
    ~Load() { Stop(); }
    void Stop() {
      stop_ = true;
      for (auto& t : threads_)
        if (t.joinable()) t.join();
    }
    // "N answered (200: a, 503: b), E failed, slowest S s" so far.
    std::string Summary() {
      std::lock_guard lock(mu_);
      long long answered = 0;
      std::string statuses;
      for (const auto& [status, n] : statuses_) {
        answered += n;
        Append(statuses, ", ", std::to_string(status) + ": " + std::to_string(n));
      }
      return std::to_string(answered) + " answered (" + statuses + "), " + std::to_string(errors_.load()) +
             " failed, slowest " + Fixed(Seconds(slowest_), 1) + " s";
    }

   private:
    // Answers without status count only as failures. They do not feed slowest, which is the
    // longest time to any whole answer.
    void Tally(const Answer& a, Clock::duration took) {
      if (a.status == 0) {
        ++errors_;
        return;
      }
      std::lock_guard lock(mu_);
      ++statuses_[a.status];
      slowest_ = std::max(slowest_, took);
    }
    const std::string text_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> errors_{0};
    std::mutex mu_;
    std::map<int, long long> statuses_;
    // Guarded by mu_ together with statuses_, since every client thread updates both.
    Clock::duration slowest_{0};
    std::vector<std::thread> threads_;
  };

  // Every second from `t0`: the program's statements naming a table, its
  // sessions and those of them that sit idle (the ones the description of
  // the indexes may be read on) in the process list, and the database's
  // count of connections, read on an administrator's session of its own.
  struct Sample {
    // The time is taken after the query returned, so it shows when the reading was made, not the
    // second it was scheduled for.
    double at = 0;  // seconds since t0
    long long naming = 0, sessions = 0, idle = 0, connections = 0;
  };
  class Sampler {
   public:
    // One query per reading, all for the program's account. naming counts statements whose text
    // mentions the table (an empty text adds nothing to the SUM), idle counts sleeping sessions
    // that name a schema, and the Connections total comes from a subquery.
    Sampler(Run& run, const std::string& table, Clock::time_point t0)
        : db_(run.AdminLogin(run.opt_.dbPort), Db::Kind::kAdministrator) {
      const std::string sql = std::string("SELECT COALESCE(SUM(info LIKE '%") + table +
                              "%'), 0), COUNT(*), COALESCE(SUM(command = 'Sleep' AND db IS NOT NULL), 0), "
                              "(SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                              "WHERE VARIABLE_NAME = 'CONNECTIONS') FROM information_schema.PROCESSLIST WHERE user = '" +
                              kApp + "'";
      // Readings are due at t0 plus whole seconds. A slow query does not shift the schedule: the
      // readings whose second has passed run back to back until they catch up.
      thread_ = std::thread([this, sql, t0] {
        for (int k = 0; !stop_ && !gInterrupted; ++k) {
          const auto at = t0 + std::chrono::seconds(k);
          while (Clock::now() < at && !stop_ && !gInterrupted) std::this_thread::sleep_for(10ms);
          if (stop_ || gInterrupted) break;
          try {
            const auto rows = db_.Rows(sql);
            Sample s;
            s.at = Seconds(Clock::now() - t0);
            s.naming = std::stoll(rows.at(0).at(0));
            s.sessions = std::stoll(rows.at(0).at(1));
            s.idle = std::stoll(rows.at(0).at(2));
            s.connections = std::stoll(rows.at(0).at(3));
            std::lock_guard lock(mu_);
            samples_.push_back(s);
          } catch (const std::exception&) {
            // a reading missed: the next second has its own
          }
        }
      });
    }
    ~Sampler() { Stop(); }
    void Stop() {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
    }
    // A copy taken under the lock, which is safe to call while the thread still runs.
    std::vector<Sample> samples() {
      std::lock_guard lock(mu_);
      return samples_;
    }

   private:
    // A session of its own, so sampling never waits behind the statements the main thread runs on
    // admin_. It is constructed before the thread starts, since members initialise before the
    // constructor's body.
    Db db_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Sample> samples_;
    std::thread thread_;
  };

  // A keyed cheap read of another table every second from `t0`, each on a
  // fresh connection of its own (as a load balancer's health check), timed.
  struct Probe {
    double sent = 0;  // seconds since t0
    int status = 0;
    double seconds = 0;
  };
  class Health {
   public:
    // The scheduling thread starts one probe thread each second. A slow answer therefore does not
    // delay the next probe, and Stop, which joins them all, can take up to the 30 s bound.
    Health(Run& run, unsigned short port, Clock::time_point t0) {
      thread_ = std::thread([this, &run, port, t0] {
        std::vector<std::thread> asking;
        for (int k = 0; !stop_ && !gInterrupted; ++k) {
          const auto at = t0 + std::chrono::seconds(k);
          while (Clock::now() < at && !stop_ && !gInterrupted) std::this_thread::sleep_for(10ms);
          if (stop_ || gInterrupted) break;
          asking.emplace_back([this, &run, port, t0] {
            Probe p;
            p.sent = Seconds(Clock::now() - t0);
            const Answer a = run.Look(port, kBound);
            p.status = a.status;
            // A probe without status is counted as taking the full bound, so it weighs as the
            // slowest possible answer.
            p.seconds = a.status ? a.ms / 1000 : Seconds(kBound);
            std::lock_guard lock(mu_);
            probes_.push_back(p);
          });
        }
        for (auto& t : asking) t.join();
      });
    }
    ~Health() { Stop(); }
    void Stop() {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
    }
    // Probe threads finish out of order, so the copy is sorted by when each probe was sent.
    std::vector<Probe> probes() {
      std::lock_guard lock(mu_);
      auto sorted = probes_;
      std::sort(sorted.begin(), sorted.end(), [](const Probe& a, const Probe& b) { return a.sent < b.sent; });
      return sorted;
    }
    static constexpr auto kBound = 30s;

   private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Probe> probes_;
    std::thread thread_;
  };

  struct HealthCount {
    int within = 0, all = 0;
    double slowest = 0;
    std::string Text() const { return std::to_string(within) + " of " + std::to_string(all); }
  };
  // The window is half-open, [from, to). A probe counts as within when it got a 200 in at most 1
  // s. slowest covers every probe in the window, failures included at 30 s.
  static HealthCount CountHealth(const std::vector<Probe>& probes, double from, double to) {
    HealthCount c;
    for (const auto& p : probes) {
      if (p.sent < from || p.sent >= to) continue;
      ++c.all;
      if (p.status == 200 && p.seconds <= 1.0) ++c.within;
      c.slowest = std::max(c.slowest, p.seconds);
    }
    return c;
  }

  // bss_log with its 1.5 M rows, and the index on kartu_number or none.
  std::string PrepareTheLog(bool withIndex) {
    // Refilled only when the count differs from 1.5 M, so a later run reuses the table. TRUNCATE,
    // then one INSERT from the server's 1-to-N sequence table, with kartu_number equal to id, so
    // the card "-1" that the load asks for matches no row.
    std::string done;
    if (admin_->Number("SELECT COUNT(*) FROM vzq_online.bss_log") != kLogRows) {
      const auto t0 = Clock::now();
      admin_->Exec("TRUNCATE TABLE vzq_online.bss_log");
      admin_->Exec("INSERT INTO vzq_online.bss_log (id, kartu_number, inisial, status_kartu, kolektor_id, keterangan, "
                   "user_id, tgl_buat) SELECT seq, seq, 'ABC', 1, 'K0001', 'card log entry', 1, NOW() FROM vzq_online.seq_1_to_" +
                   std::to_string(kLogRows));
      done = "bss_log filled in " + Fixed(Seconds(Clock::now() - t0)) + " s; ";
    }
    // The index is looked up by name, so creating or dropping it is done only when needed and
    // calling this twice changes nothing.
    const bool has = admin_->Number("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE table_schema = "
                                    "'vzq_online' AND table_name = 'bss_log' AND index_name = 'by_card'") > 0;
    if (withIndex && !has) admin_->Exec("CREATE INDEX by_card ON vzq_online.bss_log (kartu_number)");
    if (!withIndex && has) admin_->Exec("DROP INDEX by_card ON vzq_online.bss_log");
    return done;
  }

  // -------------------------------------------------- the steps

  unsigned short ApiPort(int step, int k = 0) const {
    // The base plus ten per step plus k: with a base of 18000, step 5 round 2 listens on 18052.
    // Ports stay distinct while k is at most 9.
    return static_cast<unsigned short>(opt_.apiPorts + 10 * step + k);
  }

  // Any number outside 1 to 9 gives a line instead of an error, although ParseSteps already
  // rejects such numbers.
  std::string Step(int step) {
    switch (step) {
      case 1: return IdleTimeoutInAFullDatabase();
      case 2: return ControlSessionKilledInAFullDatabase();
      case 3: return DatabaseKilledWithRequestsInFlight();
      case 4: return Failover();
      case 5: return StopWhileSessionsHangInInitConnect();
      case 6: return ScansWithoutAnIndex();
      case 7: return HostLostWithoutAWord();
      case 8: return NoRoomToKill();
      case 9: return IndexDroppedUnderLoad();
    }
    return "no such step";
  }

  std::string IdleTimeoutInAFullDatabase() {
    // Set before the program starts, so every session it opens gets the 15 s global idle timeout.
    admin_->Exec("SET GLOBAL wait_timeout = 15");
    Program p(*this, "step1", "127.0.0.1", opt_.dbPort, ApiPort(1));
    // Eight warmed sessions, so the timeout has several idle sessions to reap while the database
    // is full.
    Warm(p.port(), 8);
    Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);  // connected before the database fills
    // Counted before the tellers fill the database, so the before and after figures compare like
    // with like.
    const long long before = AppSessions(*admin_);
    const std::string control = ControlSession(*admin_);
    Tellers tellers(*this, 60);
    tellers.KeepFull();
    // 40 s, past twice the idle timeout, a look-up every 2 s.
    std::map<int, int> statuses;
    // A look-up every 2 s plus its own time, for 40 s: about 20 statuses, each counted under its
    // code or 0.
    for (const auto until = Clock::now() + 40s; Clock::now() < until; Pause(2s)) ++statuses[Look(p.port()).status];
    const long long after = AppSessions(*admin_);
    const std::string controlAfter = ControlSession(*admin_);
    // The cut write runs after the 40 s, with the tellers still holding the database full.
    const std::string cut = CutWrite(holder, p.port(), 1);
    return "idle timeout 15 s, max_connections 60 filled by " + std::to_string(tellers.filled()) +
           " teller sessions: look-ups every 2 s for 40 s answered " + Statuses(statuses) +
           "; the program's sessions " + std::to_string(before) + " -> " + std::to_string(after) +
           "; control session " + (control.empty() ? "none" : control) + " -> " +
           (controlAfter.empty() ? "none naming no schema" : controlAfter) + "; " + cut;
  }

  std::string ControlSessionKilledInAFullDatabase() {
    Program p(*this, "step2", "127.0.0.1", opt_.dbPort, ApiPort(2));
    Warm(p.port(), 8);
    Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
    Tellers tellers(*this, 60);
    tellers.KeepFull();
    const long long before = AppSessions(*admin_);
    const std::string first = ControlSession(*admin_);
    // Without a session that names no schema there is nothing to kill, and the step ends early
    // with that line.
    if (first.empty()) return "the program had no control session";
    admin_->Exec("KILL CONNECTION " + first);
    Pause(3s);
    // Connected again (naming no schema) or an idle session adopted.
    std::string second = ControlSession(*admin_);
    std::string how = "connected again";
    // When no session naming no schema shows up 3 s after the kill, the shortest-idle session is
    // taken to be the one adopted as the new control session.
    if (second.empty()) {
      second = LastIdleSession(*admin_);
      how = "the idle session last given back, as one adopted";
    }
    if (!second.empty()) admin_->Exec("KILL CONNECTION " + second);
    Pause(2s);
    int answered = 0;
    // Five look-ups, each bounded at 30 s, counted only when they answer 200.
    for (int i = 0; i < 5; ++i) answered += Look(p.port()).status == 200;
    const std::string cut = CutWrite(holder, p.port(), 2);
    // Counted after the cut write, so the figure includes any session the write opened or lost.
    const long long after = AppSessions(*admin_);
    return "database full (" + std::to_string(tellers.filled()) + " teller sessions): control session " + first +
           " killed, then " + (second.empty() ? std::string("none found") : second + " (" + how + ")") +
           " 3 s later; look-ups answered " + std::to_string(answered) + " of 5; the program's sessions " +
           std::to_string(before) + " -> " + std::to_string(after) + "; " + cut;
  }

  std::string DatabaseKilledWithRequestsInFlight() {
    // The program reaches the database only through the relay, so its traffic can be frozen while
    // the database is killed and others connect first.
    lumora::test::DbRelay relay(opt_.dbPort);
    Program p(*this, "step3", "127.0.0.1", relay.port(), ApiPort(3));
    Warm(p.port(), 4);
    std::vector<std::unique_ptr<HangingClient>> clients;
    std::vector<std::string> lost;
    long long inFlight = 0;
    Clock::time_point killed;
    {
      Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
      // With a write lock on the table, each of the 32 reads holds a session inside the database,
      // waiting.
      holder.Exec("LOCK TABLES vzq_online.sync_tabel WRITE");
      for (int i = 0; i < 32; ++i)
        clients.push_back(std::make_unique<HangingClient>(*this, p.port(), "GET", "/sync_tabel", R"({"id":"0"})"));
      WaitFor([&] { return AppStatements(*admin_, "sync_tabel") >= 32; }, 20s);
      // The ids of the waiting statements are taken before the kill. They are the sessions the
      // kill loses.
      lost = AppStatementIds(*admin_, "sync_tabel");
      inFlight = static_cast<long long>(lost.size());
      // The program's way reaches nothing until the others have their ids.
      relay.Freeze();
      // The holder goes out of scope right after the kill, against a dead server, so its lock ends
      // with the process.
      killed = KillDatabase();
    }
    StartDatabaseAgain();
    const double down = Seconds(Clock::now() - killed);
    std::vector<std::unique_ptr<Db>> others;
    // Forty sessions connect straight to the restarted database on the program's account and take
    // the first ids the new server hands out, before the relay lets the program through.
    for (int i = 0; i < 40; ++i) others.push_back(std::make_unique<Db>(AppLogin(opt_.dbPort), Db::Kind::kOther));
    const std::string othersIds = others.front()->id() + "-" + others.back()->id();
    relay.Thaw();
    const auto thawed = Clock::now();
    std::map<int, int> statuses;
    std::string failure;
    // The 32 reads share one 60 s deadline, so the loop over them waits at most 60 s in all.
    const auto by = Clock::now() + 60s;
    for (auto& c : clients) {
      const Answer a = c->AnswerBy(by);
      ++statuses[a.status];
      // Only the first failure is kept: the first 160 characters of its body, or the error text
      // when it had no status.
      if (a.status != 200 && failure.empty()) failure = a.status ? a.body.substr(0, 160) : a.error;
    }
    double firstAnswered = -1;
    // Polls every 200 ms, with 5 s per look-up, up to 60 s, and records the first 200 as seconds
    // since the relay thawed.
    WaitFor(
        [&] {
          if (Look(p.port(), 5s).status != 200) return false;
          firstAnswered = Seconds(Clock::now() - thawed);
          return true;
        },
        60s, 200ms);
    Pause(5s);  // the lost sessions judged meanwhile
    int ended = 0;
    // The others that no longer answer have been ended, whether by the server or by the program.
    for (auto& o : others) ended += !o->Alive();
    // The program's own sessions are the account's total less the 40 others, plus those of the
    // others that already ended and are no longer listed: 50 listed with 3 others ended gives 50 -
    // 40 + 3 = 13.
    const long long sessions = AppSessions(*admin_) - static_cast<long long>(others.size()) + ended;
    const std::string answers = Statuses(statuses);
    return std::to_string(inFlight) + " reads in flight behind a table lock (ids " +
           (lost.empty() ? std::string("-") : lost.front() + "-" + lost.back()) +
           ") when the database was killed; up again " + Fixed(down) + " s later; 40 sessions of another instance took ids " +
           othersIds + "; the reads in flight were answered " + answers +
           (failure.empty() ? std::string() : " (" + failure + ")") + "; a look-up answered " +
           (firstAnswered < 0 ? std::string("NEVER within 60 s") : Fixed(firstAnswered, 2) + " s") +
           " after the way opened; " + std::to_string(ended) + " of the 40 others ended; the program's sessions " +
           std::to_string(sessions) + " after";
  }

  std::string Failover() {
    // The second database, fresh: the schemas and the program's account.
    Script("start " + opt_.db2Name + " " + std::to_string(opt_.db2Port));
    // Stops the second database on every way out of the step. Errors are swallowed, because a
    // destructor that throws while unwinding would end the process.
    struct StopSecond {
      Run& run;
      ~StopSecond() {
        try {
          run.Script("stop " + run.opt_.db2Name);
        } catch (...) {
        }
      }
    } stopSecond{*this};
    std::vector<fs::path> schemas;
    for (const auto& f : fs::directory_iterator(opt_.source / "db"))
      if (f.path().extension() == ".sql") schemas.push_back(f.path());
    // Schema files load in name order, so a file can rely on the ones sorted before it.
    std::sort(schemas.begin(), schemas.end());
    for (const auto& f : schemas) Script("sql " + opt_.db2Name + " < " + f.string());
    Db onSecond(AdminLogin(opt_.db2Port), Db::Kind::kAdministrator);
    // The accounts are made after the schemas exist, so the grants cover them.
    MakeAccounts(onSecond);

    lumora::test::DbRelay relay(opt_.dbPort);
    Program p(*this, "step4", "127.0.0.1", relay.port(), ApiPort(4));
    Warm(p.port(), 8);
    // Reads that wait behind a table lock on the first database when the
    // way is cut, and clients reading all along.
    Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
    // A write lock on the parameter table on the first database, so the four getparameter reads
    // hold sessions waiting there when the way is cut.
    holder.Exec("LOCK TABLES vzq_online.parameter WRITE");
    std::vector<std::unique_ptr<HangingClient>> behind;
    for (int i = 0; i < 4; ++i)
      behind.push_back(std::make_unique<HangingClient>(*this, p.port(), "GET", "/getparameter",
                                                       R"({"id":"PORT_API_LUMORAONLINE"})"));
    WaitFor([&] { return AppStatements(*admin_, "parameter") >= 4; }, 10s);
    const long long waiting = AppStatements(*admin_, "parameter");
    struct Read {
      double at;
      int status;
    };
    std::mutex mu;
    std::vector<Read> reads;
    std::atomic<bool> stop{false};
    const auto t0 = Clock::now();
    std::vector<std::thread> readers;
    // Eight readers on keep-alive connections. Each records when its answer came and its status,
    // and waits 50 ms after anything but a 200.
    for (int i = 0; i < 8; ++i)
      readers.emplace_back([&] {
        HttpConnection c;
        const std::string text = RequestText("GET", "/sync_tabel", R"({"id":"0"})", key_, true);
        while (!stop && !gInterrupted) {
          if (!c.open() && !c.Open(p.port())) {
            std::this_thread::sleep_for(50ms);
            continue;
          }
          const Answer a = c.Send(text) ? c.Read(Clock::now() + 60s, [&] { return stop.load(); }) : Answer{};
          if (stop) break;
          {
            std::lock_guard lock(mu);
            reads.push_back(Read{Seconds(Clock::now() - t0), a.status});
          }
          if (a.status != 200) std::this_thread::sleep_for(50ms);
        }
      });
    // Declared after the readers and the data they capture, so on any exit it stops and joins them
    // before reads, mu and the thread vector are destroyed.
    struct Join {
      std::atomic<bool>& stop;
      std::vector<std::thread>& threads;
      ~Join() {
        stop = true;
        for (auto& t : threads) t.join();
      }
    } join{stop, readers};
    PauseUntil(t0 + 5s);
    // At +5 s, new connections are sent to the second database first, so nothing opened after the
    // freeze reaches the first one; then the relay is frozen and SeverClients is called.
    relay.SendNewConnectionsTo({opt_.db2Port});
    relay.Freeze();
    relay.SeverClients();
    const double cutAt = Seconds(Clock::now() - t0);
    // The cut lasts until +35 s, 30 s in all, and the readers then run until +55 s.
    PauseUntil(t0 + 35s);
    relay.Thaw();
    const double backAt = Seconds(Clock::now() - t0);
    PauseUntil(t0 + 55s);
    stop = true;
    std::map<int, int> behindStatuses;
    const auto by = Clock::now() + 2s;
    // The four held reads share one 2 s deadline from here.
    for (auto& c : behind) ++behindStatuses[c->StatusBy(by)];
    int before = 0, during = 0, duringOk = 0, afterAll = 0, afterOk = 0;
    double firstAfter = -1;
    {
      std::lock_guard lock(mu);
      for (const Read& r : reads) {
        // Reads are bucketed by when their answer arrived. Before the cut only 200s are counted;
        // during and after, both the 200s and all reads.
        if (r.at < cutAt) before += r.status == 200;
        else if (r.at < backAt) ++during, duringOk += r.status == 200;
        else {
          ++afterAll;
          afterOk += r.status == 200;
          // The first 200 after the way is back, measured from the thaw. It stays -1, printed as
          // NEVER, when no read succeeded.
          if (r.status == 200 && firstAfter < 0) firstAfter = r.at - backAt;
        }
      }
    }
    const long long onSecondSessions = AppSessions(onSecond);
    const long long leftOnFirst = AppSessions(*admin_);
    const std::string behindText = Statuses(behindStatuses);
    return "8 clients reading, " + std::to_string(waiting) + " reads behind a table lock; the way cut at +" +
           Fixed(cutAt) + " s for 30 s, then to a fresh database: answered before " + std::to_string(before) +
           ", during the cut " + std::to_string(duringOk) + " of " + std::to_string(during) + ", after " +
           std::to_string(afterOk) + " of " + std::to_string(afterAll) + ", the first " +
           (firstAfter < 0 ? std::string("NEVER") : Fixed(firstAfter, 2) + " s") +
           " after the way was back; the reads behind the lock: " + behindText + "; the program's sessions on the second " +
           std::to_string(onSecondSessions) + ", left on the first " + std::to_string(leftOnFirst);
  }

  std::string StopWhileSessionsHangInInitConnect() {
    // Three rounds, each with a fresh program on its own port, because the stop ends that round's
    // program.
    std::string line = "init_connect 'DO SLEEP(20)', 12 clients each time:";
    for (int round = 1; round <= 3; ++round) {
      Program p(*this, "step5-" + std::to_string(round), "127.0.0.1", opt_.dbPort, ApiPort(5, round));
      // Taken before init_connect is set, so the rise above this baseline counts only the sessions
      // that then hang in it.
      const long long connected = ThreadsConnected(*admin_);
      // Applies to every new session of an account without the privilege to skip it, the program's
      // included, so each new session sleeps 20 s before it can serve.
      admin_->Exec("SET GLOBAL init_connect = 'DO SLEEP(20)'");
      std::vector<std::unique_ptr<HangingClient>> clients;
      for (int i = 0; i < 12; ++i)
        clients.push_back(std::make_unique<HangingClient>(*this, p.port(), "GET", "/sync_tabel", R"({"id":"0"})"));
      // Waits up to 10 s for at least 6 of the 12 requests' sessions to be hanging, then goes on
      // with however many there are.
      WaitFor([&] { return ThreadsConnected(*admin_) - connected >= 6; }, 10s);
      const long long hanging = ThreadsConnected(*admin_) - connected;
      const auto ended = p.Stop(10s);
      // Cleared right after the stop, so the next round's program starts without hanging.
      admin_->Exec("SET GLOBAL init_connect = ''");
      line += std::string(round > 1 ? ";" : "") + " stop " + std::to_string(round) + " with " +
              std::to_string(hanging) + " sessions hanging: " +
              (ended.ended ? "ended in " + Fixed(ended.seconds, 2) + " s, status " + std::to_string(ended.status)
                           : std::string("STILL RUNNING after 10 s"));
      // Each round is cleaned up before the next. The program, if still running, is stopped again
      // by its destructor at the end of the round.
      AfterTheIncident();
    }
    return line;
  }

  std::string ScansWithoutAnIndex() {
    // With no index, each GET by card scans the table's 1.5 M rows.
    std::string line = PrepareTheLog(/*withIndex=*/false);
    Program p(*this, "step6", "127.0.0.1", opt_.dbPort, ApiPort(6));
    const auto t0 = Clock::now();
    // The sampler, the health probes and the load share t0, so their seconds line up in the
    // reports.
    Sampler sampler(*this, "bss_log", t0);
    Health health(*this, p.port(), t0);
    Load load(*this, p.port(), 200, "GET", "/bss_log", R"({"kartu_number":"-1"})");
    PauseUntil(t0 + 30s);
    // The load is stopped first, then health (whose Stop may wait up to 30 s), then the sampler.
    load.Stop();
    health.Stop();
    sampler.Stop();
    long long most = 0;
    // The most statements naming bss_log at any reading over the 30 s.
    for (const auto& s : sampler.samples()) most = std::max(most, s.naming);
    const HealthCount h = CountHealth(health.probes(), 0, 30);
    return line + "200 clients of GET /bss_log (no index) for 30 s: " + load.Summary() + "; at most " +
           std::to_string(most) + " statements naming bss_log at a reading (goal " + std::to_string(goal_) +
           "); health within 1 s " + h.Text() + ", slowest " + Fixed(h.slowest, 2) + " s";
  }

  std::string HostLostWithoutAWord() {
    std::optional<lumora::test::FarHost> far;
    std::string farNote;
    // FarHost throws Unavailable when it cannot be set up; the step then runs with a relay on
    // loopback and says so in its line.
    try {
      far.emplace();
    } catch (const lumora::test::FarHost::Unavailable& e) {
      farNote = " (no host of its own: " + std::string(e.what()) + "; a relay on loopback instead)";
    }
    std::optional<lumora::test::DbRelay> relay;
    // With a far host, the relay listens on that host's address and forwards to the database.
    if (far) relay.emplace(far->Listen(), std::vector<unsigned short>{opt_.dbPort});
    else relay.emplace(opt_.dbPort);
    // The program is pointed at the far address, so that losing the host cuts the program's way to
    // the database.
    Program p(*this, "step7", far ? far->address() : "127.0.0.1", relay->port(), ApiPort(7));
    Warm(p.port(), 4);
    std::string line = "the host lost without a word, the database killed and started again at its address" + farNote;
    // One loss: the relay silences its open connections, or arms them to be reset when they speak;
    // the host vanishes; the database is killed and restarted; the host returns.
    const auto lose = [&](bool reset) {
      Pause(1500ms);  // idle long enough that every session is checked before it serves
      if (reset) relay->ResetOpenConnectionsWhenTheySpeak();
      else relay->SilenceOpenConnections();
      if (far) far->Vanish();
      KillDatabase();
      StartDatabaseAgain();
      if (far) far->Return();
    };
    const auto reads = [&] {
      int answered = 0;
      double first = -1;
      for (int i = 0; i < 12; ++i) {
        const Answer a = Look(p.port());
        answered += a.status == 200;
        // The first read's time is kept whether it succeeded or not, since that is the one that
        // meets the stale sessions.
        if (i == 0) first = a.ms / 1000;
      }
      return "first read " + Fixed(first, 2) + " s, " + std::to_string(answered) + " of 12 answered";
    };
    lose(false);
    line += "; silenced: " + reads();
    // The temporary holder lives until the end of the full expression, through the whole CutWrite;
    // each cut uses a different row id.
    line += ", " + CutWrite(*Holder(), p.port(), 3);
    lose(true);
    line += "; reset when they speak: " + reads();
    line += ", " + CutWrite(*Holder(), p.port(), 4);
    // The third loss silences again, and only the cut write is measured, with the control session
    // left on the old server's run.
    lose(false);
    line += "; the control session left on the old run: " + CutWrite(*Holder(), p.port(), 5);
    return line;
  }

  std::string NoRoomToKill() {
    std::string line = "12 PUTs behind row locks, max_connections 60 filled, the control session killed";
    for (bool byStop : {false, true}) {
      // Rows 11 to 22 for the round where the clients leave, 31 to 42 for the round that stops the
      // server, so the two rounds never share rows.
      const int first = byStop ? 31 : 11;
      std::string ids;
      for (int id = first; id < first + 12; ++id) Append(ids, ",", std::to_string(id));
      // Reset before each round, so only this round's PUTs can make a row read 'cut off'.
      admin_->Exec("UPDATE vzq_online.sync_tabel SET keterangan = 'as stored' WHERE id IN (" + ids + ")");
      Program p(*this, byStop ? "step8-stop" : "step8-leave", "127.0.0.1", opt_.dbPort, ApiPort(8, byStop ? 1 : 0));
      // Connected before the tellers fill the database, so it can still commit afterwards.
      Db holder(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
      holder.Exec("START TRANSACTION");
      // One locking read takes all 12 rows, so each PUT waits in the database.
      holder.Exec("SELECT COUNT(*) FROM vzq_online.sync_tabel WHERE id IN (" + ids + ") FOR UPDATE");
      std::vector<std::unique_ptr<HangingClient>> clients;
      for (int id = first; id < first + 12; ++id)
        clients.push_back(std::make_unique<HangingClient>(*this, p.port(), "PUT", "/sync_tabel",
                                                          R"({"id":")" + std::to_string(id) +
                                                              R"(","keterangan":"cut off"})"));
      WaitFor([&] { return AppStatements(*admin_, "sync_tabel") >= 12; }, 20s);
      const long long writing = AppStatements(*admin_, "sync_tabel");
      // The tellers fill the database after the writes are waiting, leaving the program no room to
      // open a session for a kill.
      Tellers tellers(*this, 60);
      tellers.KeepFull();
      const std::string control = ControlSession(*admin_);
      if (!control.empty()) admin_->Exec("KILL CONNECTION " + control);
      Pause(500ms);
      std::string how;
      if (byStop) {
        const auto ended = p.Stop(10s);
        how = "the server stopped (" +
              (ended.ended ? "in " + Fixed(ended.seconds, 2) + " s, status " + std::to_string(ended.status)
                           : std::string("STILL RUNNING after 10 s")) +
              ")";
      } else {
        // Clearing the vector destroys each HangingClient, which closes its socket; that is the
        // clients leaving.
        clients.clear();
        how = "the clients left";
      }
      // Two seconds on, the PUTs still listed are those the program did not end.
      Pause(2s);
      const long long still = AppStatements(*admin_, "sync_tabel");
      // The commit releases the rows, and up to 15 s is allowed for the waiting PUTs to finish
      // before the stored ones are counted.
      holder.Exec("COMMIT");
      WaitFor([&] { return AppStatements(*admin_, "sync_tabel") == 0; }, 15s);
      const long long stored = CutOffStored(ids);
      line += "; " + how + ": of " + std::to_string(writing) + " writes " + std::to_string(still) +
              " still waited 2 s later, " + std::to_string(stored) + " stored once the lock went" +
              (control.empty() ? " (no control session found to kill)" : "");
      // In the stop round the clients are only destroyed here, after the counts.
      clients.clear();
    }
    return line;
  }

  std::string IndexDroppedUnderLoad() {
    std::string line = PrepareTheLog(/*withIndex=*/true);
    Program p(*this, "step9", "127.0.0.1", opt_.dbPort, ApiPort(9));
    // One look-up while the index still exists, timed, as the reference for a keyed read.
    const Answer pre = Ask(p.port(), "GET", "/bss_log", R"({"kartu_number":"-1"})", 30s);
    // The dropping session is connected before the load starts.
    Db dropper(AdminLogin(opt_.dbPort), Db::Kind::kAdministrator);
    const auto t0 = Clock::now();
    Sampler sampler(*this, "bss_log", t0);
    Health health(*this, p.port(), t0);
    Load load(*this, p.port(), 200, "GET", "/bss_log", R"({"kartu_number":"-1"})");
    PauseUntil(t0 + 10s);
    const auto dropBegan = Clock::now();
    // The drop runs to completion on its own session, and its time from begin to end is reported
    // separately.
    dropper.Exec("DROP INDEX by_card ON vzq_online.bss_log");
    const auto dropped = Clock::now();
    // Connections is read right after the drop and again 80 s later; the difference is the new
    // connections made during that time.
    const long long connectionsAtDrop = Connections(dropper);
    const double drop = Seconds(dropped - t0);
    PauseUntil(dropped + 80s);
    const long long connectionsAt80 = Connections(dropper);
    PauseUntil(t0 + 100s);
    load.Stop();
    health.Stop();
    sampler.Stop();
    const std::string loadSummary = load.Summary();

    const auto samples = sampler.samples();
    const auto probes = health.probes();
    // -1 means no reading fell in the 60 to 80 s window, and that fails the verdict.
    long long most = -1;
    double stayedFrom = -1;
    for (const auto& s : samples) {
      const double since = s.at - drop;
      // The window is 60 to 80 s after the drop, both ends included.
      if (since >= 60 && since <= 80) most = std::max(most, s.naming);
      // Any reading above the goal after the drop resets the mark, so it ends at the start of the
      // last unbroken run at or under it. With goal 8 and readings 9, 9, 4, 3, 9, 3, 2 at seconds
      // 0 to 6, it is 5.
      if (since >= 0 && s.naming > goal_) stayedFrom = -1;
      else if (since >= 0 && stayedFrom < 0) stayedFrom = since;
    }
    // The health window is 60 to 80 s after the drop, half-open; after takes every probe from the
    // drop on.
    const HealthCount window = CountHealth(probes, drop + 60, drop + 80);
    const HealthCount after = CountHealth(probes, drop, 1e9);
    // Integer arithmetic for the 95 % rule: 19 of 20 gives 1900 >= 1900 and passes, while 18 of 20
    // fails. No probe in the window fails too.
    const bool healthy = window.all > 0 && window.within * 100 >= 95 * window.all;
    // PASS needs a reading in the window, its maximum at or under the goal, and healthy probes.
    const bool pass = most >= 0 && most <= goal_ && healthy;

    {
      // Raw samples with times relative to the drop, so negative times come before it.
      std::ofstream out(opt_.out / "step9-samples.tsv");
      out << "# seconds since the drop\tstatements naming bss_log\tthe program's sessions\tof them idle, naming "
             "the schema\tConnections\n";
      for (const auto& s : samples)
        out << Fixed(s.at - drop, 2) << '\t' << s.naming << '\t' << s.sessions << '\t' << s.idle << '\t'
            << s.connections << '\n';
    }
    {
      // Each probe's send time relative to the drop, its status and its seconds, with failures
      // written at the full bound.
      std::ofstream out(opt_.out / "step9-health.tsv");
      out << "# sent, seconds since the drop\tstatus (0: none within " << Seconds(Health::kBound)
          << " s)\tseconds to the answer\n";
      for (const auto& h : probes) out << Fixed(h.sent - drop, 2) << '\t' << h.status << '\t' << Fixed(h.seconds, 3) << '\n';
    }
    // The readings from 55 to 85 s after the drop, space-separated, show how the window's maximum
    // was reached.
    std::string readings;
    for (const auto& s : samples)
      if (s.at - drop >= 55 && s.at - drop <= 85) Append(readings, " ", std::to_string(s.naming));
    // Kept for WriteSummary, which writes these figures only when step 9 was among the steps run.
    measured_ = Measured{true,
                         most,
                         window.Text(),
                         after.Text(),
                         after.slowest,
                         connectionsAt80 - connectionsAtDrop,
                         pass};
    return line + "a look-up by the index answered in " + Fixed(pre.ms / 1000, 2) + " s (status " +
           std::to_string(pre.status) + "); the index dropped at +" + Fixed(drop) + " s (the drop took " +
           Fixed(Seconds(dropped - dropBegan), 2) + " s); statements naming bss_log from 60 s to 80 s after the drop: at most " +
           (most < 0 ? std::string("no reading") : std::to_string(most)) + " (goal " + std::to_string(goal_) +
           ", readings from 55 s to 85 s: " + readings + "), at or under the goal from " +
           (stayedFrom < 0 ? std::string("never") : Fixed(stayedFrom) + " s") + " after the drop on; health within 1 s " +
           window.Text() + " from 60 s to 80 s, " + after.Text() + " after the drop, slowest " + Fixed(after.slowest, 2) +
           " s; the database's new connections from the drop to 80 s after: " +
           std::to_string(connectionsAt80 - connectionsAtDrop) + "; the 200 clients: " + loadSummary + "; " +
           (pass ? "PASS" : "FAIL");
  }

  // -------------------------------------------------- the summary

  struct Measured {
    // Stays false unless step 9 got as far as its verdict, so a failed step 9 gives dashes in the
    // summary.
    bool ran = false;
    long long most = -1;
    std::string healthWindow, healthAfter;
    double slowest = 0;
    long long newConnections = 0;
    bool pass = false;
  };

  // One tab-separated line: the run, its steps, the cores, step 9's figures or dashes, and the
  // run's seconds. The file is opened without append, so it holds only this run's line.
  void WriteSummary(const std::set<int>& steps, double seconds) {
    std::ofstream out(opt_.out / "summary.tsv");
    out << opt_.run << '\t' << opt_.steps << '\t' << cores_ << '\t';
    // The goal column is written either way, so runs without step 9 still show what the goal would
    // have been.
    if (measured_.ran && steps.count(9))
      out << measured_.most << '\t' << goal_ << '\t' << measured_.healthWindow << '\t' << measured_.healthAfter << '\t'
          << Fixed(measured_.slowest, 2) << '\t' << measured_.newConnections << '\t'
          << (measured_.pass ? "PASS" : "FAIL");
    else
      out << "-\t" << goal_ << "\t-\t-\t-\t-\t-";
    out << '\t' << Fixed(seconds, 0) << '\n';
  }

  Options opt_;
  // The API key from the fixed date and the secret, shared by every request of the run.
  std::string key_;
  int cores_ = 1;
  int goal_ = 2;
  // The main thread's administrator session, used by the steps and the cleanup. Sampler and
  // holders use sessions of their own.
  std::unique_ptr<Db> admin_;
  Globals saved_;
  std::string encUser_, encPassword_;
  Measured measured_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: incidents --program PATH --source DIR --out DIR --db-port PORT --db2-port PORT\n"
               "                 --api-ports FIRST --admin-user USER --admin-password PASSWORD\n"
               "                 [--db-name NAME] [--db2-name NAME] [--steps LIST] [--run N]\n");
  // Exit status 2 for bad arguments, apart from 1 for a failed run and 130 for an interrupted one.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read in name and value pairs. An unknown name returns Usage, and a non-numeric
  // port makes stoi throw before the try below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--program") o.program = value;
    else if (name == "--source") o.source = value;
    else if (name == "--out") o.out = value;
    else if (name == "--db-port") o.dbPort = static_cast<unsigned short>(std::stoi(value));
    else if (name == "--db2-port") o.db2Port = static_cast<unsigned short>(std::stoi(value));
    else if (name == "--api-ports") o.apiPorts = static_cast<unsigned short>(std::stoi(value));
    else if (name == "--db-name") o.dbName = value;
    else if (name == "--db2-name") o.db2Name = value;
    else if (name == "--admin-user") o.adminUser = value;
    else if (name == "--admin-password") o.adminPassword = value;
    else if (name == "--steps") o.steps = value;
    else if (name == "--run") o.run = std::stoi(value);
    else return Usage();
  }
  // An even argc means a name without its value. The administrator password is not required, so it
  // may be empty.
  if (argc % 2 == 0 || o.program.empty() || o.source.empty() || o.out.empty() || !o.dbPort || !o.db2Port ||
      !o.apiPorts || o.adminUser.empty())
    return Usage();
  // The two stop signals only set the flag, so the run unwinds through its destructors instead of
  // ending at once.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // A write to a socket the program closed then returns an error instead of ending the run.
  signal(SIGPIPE, SIG_IGN);
  // The client library is set up before any thread opens a session, as the Sampler and Tellers
  // threads do.
  mysql_library_init(0, nullptr, nullptr);
  // The run's directory must exist before Run's constructor, since the steps write inis, logs and
  // samples into it.
  fs::create_directories(o.out);
  try {
    Run run(o);
    return run.Sequence();
  } catch (const Interrupted&) {
    std::fprintf(stderr, "incidents: interrupted\n");
    // 130 follows the shell's convention for a process ended by an interrupt.
    return 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "incidents: %s\n", e.what());
    return 1;
  }
}
