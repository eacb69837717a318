// Work cut off ends in the database, against a real MariaDB server, as its
// process list shows (the tests never end a statement themselves): a
// statement cut off because its client left, because the server stops or
// because a cursor was left by an exception is ended there at once; a write
// cut off is rolled back, never stored after the lock it waited for goes; a
// pool never has more sessions there than it has places, a session lost in
// the middle of a statement included; no session is handed out while the
// server stops, and one cut off for the stop is never used again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/Transaction.h"
#include "framework/db/DataModule.h"
#include "framework/request/MyTemLib.h"
#include "framework/request/ParamStore.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using test::TwoWays;
using test::ConnectionId;
using test::ErrorOf;
using test::Running;
using test::Sleeping;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "session_cancel";
constexpr const char* kStopping = "the server is stopping";
constexpr const char* kGivenUp = "the request was given up";
// Far longer than any test waits for a statement cut off under it.
constexpr auto kPrompt = 10s;
// How soon a statement cut off must be gone from the database: a kill is a
// round trip on a session the pool keeps, after a look every 100 ms; the
// sanitizers' build runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kEndsWithin = 4s;
#else
constexpr auto kEndsWithin = 2s;
#endif

ConnectSettings OnSchema(bool second = false) { return DbConfig::FromEnv().Settings(kSchema, second); }
// Helper sessions name no schema, so they are never taken for the pool's.
ConnectSettings Bare() { return DbConfig::FromEnv().Settings(""); }

// Settings of the test schema's database that go through a relay's port.
ConnectSettings Through(unsigned short port, bool second = false) {
  ConnectSettings s = OnSchema(second);
  s.port = port;
  return s;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kPrompt,
             std::chrono::milliseconds every = 10ms) {
  return test::WaitFor(condition, bound, every);
}

// Connection ids in ascending order, joined by commas.
std::string IdList(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return std::stoll(a) < std::stoll(b); });
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
  return list;
}

// Of the given server connection ids, those the server still has, in order.
std::string Alive(const std::vector<std::string>& ids) {
  return QueryValue("SELECT COALESCE(GROUP_CONCAT(id ORDER BY id), '') FROM information_schema.PROCESSLIST "
                    "WHERE id IN (" + IdList(ids) + ")", "").value_or("?");
}

// Statements of the schema's sessions that the database runs and that read
// or write `table` (the tests' own helper sessions name no schema).
int StatementsOn(const std::string& schema, const std::string& table) {
  return std::stoi(QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = '" + schema +
                              "' AND command = 'Query' AND info LIKE '%" + table + "%'", "")
                       .value_or("0"));
}

// Whether a statement of the connection waits for a row lock.
bool WaitsForARowLock(const std::string& id, const std::string& statementStart) {
  // The server refreshes what INNODB_TRX shows only once nobody has read it
  // for 0.1 s, so callers ask less often than that.
  return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST p JOIN information_schema.INNODB_TRX t "
                    "ON t.trx_mysql_thread_id = p.id WHERE p.id = " + id + " AND p.info LIKE '" +
                    statementStart + "%' AND t.trx_state = 'LOCK WAIT'", "") == "1";
}

// What a statement run on a leased session came to, seen from its thread.
struct Outcome {
  std::string error;  // the DbError's text, empty when the statement succeeded
  bool outcomeUnknown = false;
  std::string next;   // the error of the next statement on the same session
};

// Runs `work` on the session; after its failure, one more statement.
Outcome RunThenOneMore(Session& s, const std::function<void()>& work) {
  Outcome o;
  try {
    work();
  } catch (const DbError& e) {
    o.error = e.what();
    o.outcomeUnknown = e.outcomeUnknown();
  }
  o.next = ErrorOf([&] { s.execute("SELECT 1"); });
  return o;
}

// The largest number of the schema's sessions, and of those running a
// statement, the database showed while it looked.
class ProcessListWatch {
 public:
  explicit ProcessListWatch(std::string schema) : schema_(std::move(schema)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::string both =
            QueryValue("SELECT CONCAT(COUNT(*), ',', COALESCE(SUM(command = 'Query'), 0)) FROM "
                       "information_schema.PROCESSLIST WHERE db = '" + schema_ + "'", "")
                .value_or("0,0");
        const auto comma = both.find(',');
        sessions_ = std::max(sessions_.load(), std::stoi(both.substr(0, comma)));
        running_ = std::max(running_.load(), std::stoi(both.substr(comma + 1)));
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~ProcessListWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sessions() const { return sessions_; }
  int running() const { return running_; }

 private:
  std::string schema_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0}, running_{0};
  std::thread thread_;
};

class SessionCancel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (bool second : {false, true}) RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema, "", second);
  }
  void SetUp() override {
    RunSql("DROP TABLE IF EXISTS account;"
           "CREATE TABLE account (id INT PRIMARY KEY, balance INT NOT NULL) ENGINE=InnoDB;"
           "INSERT INTO account VALUES (1, 100);",
           kSchema);
  }
  void TearDown() override { RunSql("DROP TABLE IF EXISTS account", kSchema); }
};

// Some 100 KB of rows, more than the server holds back before it sends,
// then a row that takes 30 s: the client is left waiting among the rows.
constexpr const char* kStalling = "SELECT seq, REPEAT('x', 1000), IF(seq = 100, SLEEP(30), 0) FROM seq_1_to_100";

struct LongStatement {
  const char* name;
  std::function<void(Session&)> run;
};
const std::vector<LongStatement>& LongStatements() {
  static const std::vector<LongStatement> cases = {
      {"still computing its first row", [](Session& s) { s.execute("SELECT SLEEP(30)"); }},
      {"among rows nobody asked for", [](Session& s) { s.execute(kStalling); }},
      {"among the rows of a cursor",
       [](Session& s) {
         RowCursor rows = s.open(kStalling);
         while (rows.next()) {
         }
       }},
      {"the last statement of a text", [](Session& s) { s.execute("SET @a = 1; SELECT SLEEP(30)"); }},
  };
  return cases;
}

TEST_F(SessionCancel, AStatementCutOffForTheStopEndsInTheDatabase) {
  for (const auto& c : LongStatements()) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool([] { return OnSchema(); }, 4);
    std::promise<std::string> started;
    auto outcome = std::async(std::launch::async, [&] {
      auto lease = pool.acquire();
      started.set_value(ConnectionId(*lease));
      return RunThenOneMore(*lease, [&] { c.run(*lease); });
    });
    const std::string id = started.get_future().get();
    ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
    pool.CancelWork();
    EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin));
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.error, kStopping);
    EXPECT_FALSE(o.outcomeUnknown);  // a read
    EXPECT_EQ(o.next, kStopping);    // and the session did not connect again
    // Cut off for the stop, it is closed once given back.
    EXPECT_TRUE(WaitFor([&] { return Alive({id}).empty(); }));
  }
}

TEST_F(SessionCancel, AStatementWhoseClientLeftEndsInTheDatabaseAndTheSessionServesOn) {
  for (const auto& c : LongStatements()) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool([] { return OnSchema(); }, 1);
    std::atomic<bool> clientGone{false};
    std::promise<std::string> started;
    auto outcome = std::async(std::launch::async, [&] {
      auto lease = pool.acquire([&] { return clientGone.load(); });
      started.set_value(ConnectionId(*lease));
      return RunThenOneMore(*lease, [&] { c.run(*lease); });
    });
    const std::string id = started.get_future().get();
    ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
    const auto left = Clock::now();
    clientGone = true;  // nobody tells the pool: it looks by itself
    EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin));
    std::cout << c.name << ": ended " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
              << " ms after its client left\n";
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.error, kGivenUp);
    EXPECT_FALSE(o.outcomeUnknown);
    EXPECT_EQ(o.next, kGivenUp);  // nothing more runs for a request given up
    // The session heard the database end its statement: it serves the next
    // request, with nothing left of the kill.
    auto next = pool.acquire();
    EXPECT_EQ(ConnectionId(*next), id);
    EXPECT_EQ(next->selectValue("SELECT balance FROM account WHERE id = 1"), "100");
  }
}

TEST_F(SessionCancel, AWriteCutOffInALockWaitIsRolledBackAndNeverStoredLater) {
  struct Case {
    const char* name;
    bool inTransaction;
    bool forTheStop;  // else its client left
  } cases[] = {{"autocommit, the server stops", false, true},
               {"in a transaction, the server stops", true, true},
               {"autocommit, the client left", false, false},
               {"in a transaction, the client left", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSql("UPDATE account SET balance = 100 WHERE id = 1", kSchema);
    Session holder([] { return Bare(); });
    holder.begin();
    holder.selectValue(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1 FOR UPDATE");

    ConnectionPool pool([] { return OnSchema(); }, 4);
    std::atomic<bool> clientGone{false};
    std::promise<std::string> started;
    std::atomic<int> runs{0};
    auto outcome = std::async(std::launch::async, [&] {
      auto lease = pool.acquire([&] { return clientGone.load(); });
      started.set_value(ConnectionId(*lease));
      return RunThenOneMore(*lease, [&] {
        const auto write = [&] {
          ++runs;
          lease->execute("UPDATE account SET balance = balance + 10 WHERE id = 1");
        };
        if (c.inTransaction)
          RunTransaction(*lease, write);
        else
          write();
      });
    });
    const std::string id = started.get_future().get();
    ASSERT_TRUE(WaitFor([&] { return WaitsForARowLock(id, "UPDATE account"); }, kPrompt, 150ms));
    if (c.forTheStop)
      pool.CancelWork();
    else
      clientGone = true;
    // It no longer waits for the row: the lock's going cannot let it land.
    EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin));
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.error, c.forTheStop ? kStopping : kGivenUp);
    // The database said it was interrupted: rolled back, not of unknown outcome.
    EXPECT_FALSE(o.outcomeUnknown);
    EXPECT_EQ(runs.load(), 1);
    holder.commit();
    EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT balance FROM account WHERE id = 1", kSchema), "100");
  }
}

// Whether the connection's transaction has changed rows: its write has run,
// and waits for its COMMIT.
bool WroteInItsTransaction(const std::string& id) {
  // The server refreshes what INNODB_TRX shows only once nobody has read it
  // for 0.1 s, so callers ask less often than that.
  return QueryValue("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id = " + id +
                    " AND trx_rows_modified > 0", "") == "1";
}

// A write has run in the database, and its answer is still on its way back
// (held by the way to the database), when its work is cut off: its client
// leaves, or the server stops while its client still waits. No COMMIT goes
// after that: the database rolls the write back, so it is never stored, and
// its caller is told why it failed. Written plainly, and as the statement
// log's runner writes its texts (a comment line first).
TEST_F(SessionCancel, AWriteCutOffBeforeItsCommitIsNeverStored) {
  // Long enough for the cut to come first on a loaded machine. The stop's
  // deadline lies past it, so the write's answer comes back and the COMMIT
  // would be the next step.
  constexpr auto kAnswerHeld = 1500ms;
  const struct {
    const char* what;
    bool logged;  // run by the statement log's runner
    bool byStop;  // else its client leaves
  } cases[] = {
      {"a write, its client leaves", false, false},
      {"a write, the server stops", false, true},
      {"a write of the statement log's runner, its client leaves", true, false},
      {"a write of the statement log's runner, the server stops", true, true},
  };
  const auto stored = [] { return QueryValue("SELECT balance FROM account WHERE id = 1", kSchema).value_or("?"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSql("UPDATE account SET balance = 100 WHERE id = 1", kSchema);
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    relay.DelayRepliesAfter("balance = 110", kAnswerHeld);
    TwoWays ways([&] { return Through(relay.port()); }, [] { return OnSchema(); });
    ConnectionPool pool(std::ref(ways), 1);
    std::atomic<bool> clientGone{false};
    std::promise<std::string> started;
    auto outcome = std::async(std::launch::async, [&] {
      ways.OnARequest();
      auto lease = pool.acquire([&] { return clientGone.load(); });
      started.set_value(ConnectionId(*lease));
      const std::string write = "UPDATE account SET balance = 110 WHERE id = 1";
      return ErrorOf([&] {
        if (!c.logged)
          lease->execute(write);
        else if (!MyExecuteSQL(*lease, ServerSettings{}, write))
          throw DbError(0, "the write failed, and was logged");
      });
    });
    const std::string id = started.get_future().get();
    ASSERT_TRUE(WaitFor([&] { return WroteInItsTransaction(id) || stored() != "100"; }, kPrompt, 150ms));
    if (c.byStop)
      pool.CancelWork(Clock::now() + kPrompt);
    else
      clientGone = true;
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(outcome.get(), c.byStop ? kStopping : kGivenUp);
    EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT balance FROM account WHERE id = 1", kSchema), "100");
  }
}

TEST_F(SessionCancel, APoolNeverRunsMoreSessionsThanItHasPlaces) {
  Session holder([] { return Bare(); });
  holder.begin();
  holder.selectValue(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1 FOR UPDATE");
  ConnectionPool pool([] { return OnSchema(); }, 2);
  ProcessListWatch watch(kSchema);
  // A read that computes, and an autocommit write that waits for a row lock.
  const auto busy = [&](std::atomic<bool>& gone, std::vector<std::future<std::string>>& work) {
    std::promise<std::string> reading, writing;
    work.push_back(std::async(std::launch::async, [&] {
      auto lease = pool.acquire([&] { return gone.load(); });
      reading.set_value(ConnectionId(*lease));
      return ErrorOf([&] { lease->execute("SELECT SLEEP(30)"); });
    }));
    work.push_back(std::async(std::launch::async, [&] {
      auto lease = pool.acquire([&] { return gone.load(); });
      writing.set_value(ConnectionId(*lease));
      return ErrorOf([&] { lease->execute("UPDATE account SET balance = balance + 10 WHERE id = 1"); });
    }));
    const std::string reader = reading.get_future().get(), writer = writing.get_future().get();
    EXPECT_TRUE(WaitFor([&] { return Sleeping(reader) && WaitsForARowLock(writer, "UPDATE account"); }, kPrompt,
                        150ms));
  };
  const auto twoReads = [&] {
    auto a = std::async(std::launch::async, [&] { return pool.acquire()->selectValue("SELECT SLEEP(0.2)"); });
    auto b = std::async(std::launch::async, [&] { return pool.acquire()->selectValue("SELECT SLEEP(0.2)"); });
    EXPECT_EQ(a.get(), "0");
    EXPECT_EQ(b.get(), "0");
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      // Their client leaves; two new requests come at once.
      std::atomic<bool> gone{false};
      std::vector<std::future<std::string>> work;
      busy(gone, work);
      gone = true;
      twoReads();
      for (auto& w : work) EXPECT_EQ(w.get(), kGivenUp);
    }
    {
      // The server stops and listens again; two new requests come at once.
      std::atomic<bool> gone{false};
      std::vector<std::future<std::string>> work;
      busy(gone, work);
      pool.CancelWork();
      pool.ResumeWork();
      twoReads();
      for (auto& w : work) EXPECT_EQ(w.get(), kStopping);
    }
  }
  watch.Stop();
  EXPECT_LE(watch.sessions(), 2);
  EXPECT_LE(watch.running(), 2);
  holder.commit();
  EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT balance FROM account WHERE id = 1", kSchema), "100");
}

// A pool of one session whose requests go straight to the database and
// whose control session goes through a relay, which can slow it down.
struct SlowControl {
  SlowControl() : slow(static_cast<unsigned short>(DbConfig::FromEnv().port)) { ways.OnARequest(); }
  test::DbRelay slow;
  TwoWays ways{[] { return OnSchema(); }, [this] { return Through(slow.port()); }};
  ConnectionPool pool{std::ref(ways), 1};
};

// A pool of one session whose control session goes through the relay
// `slow`, and a request whose client leaves while its statement runs: once
// the control session is connected, `slowDown` has what it sends reach the
// database late, and the statement (one that ends by itself soon) ends
// before its kill lands. Returns the session's thread id; the request is
// given back with its kill still on its way.
std::string EndsWhileItsKillIsOnItsWay(ConnectionPool& pool, const std::function<void()>& slowDown,
                                       const std::string& statement) {
  std::atomic<bool> clientGone{false};
  auto lease = pool.acquire([&] { return clientGone.load(); });
  const std::string id = ConnectionId(*lease);
  // The control session (the only one that names no schema) is connected.
  EXPECT_TRUE(WaitFor([] {
    return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db IS NULL AND command = 'Sleep'",
                      "") == "1";
  }));
  slowDown();
  auto running = std::async(std::launch::async, [&] { return ErrorOf([&] { lease->execute(statement); }); });
  EXPECT_TRUE(WaitFor([&] { return Sleeping(id); }));
  clientGone = true;
  EXPECT_EQ(running.get(), "");  // it ended by itself before the kill came
  EXPECT_EQ(ErrorOf([&] { lease->execute("SELECT 1"); }), kGivenUp);  // nothing more runs for it
  return id;
}

// A session is not handed on while a kill of it is on its way: the next
// request's statement would be the one it ends. Here the control session's
// requests reach the database late, and the statement it was sent for has
// ended meanwhile.
TEST_F(SessionCancel, AKillOnItsWayNeverEndsTheNextRequestsStatement) {
  SlowControl c;
  ConnectionPool& pool = c.pool;
  const std::string first =
      EndsWhileItsKillIsOnItsWay(pool, [&] { c.slow.DelayRequests(300ms); }, "SELECT SLEEP(0.5)");
  auto next = pool.acquire();
  EXPECT_EQ(ConnectionId(*next), first);
  EXPECT_EQ(next->selectValue("SELECT SLEEP(1)"), "0");  // not interrupted
}

// The database forgets a kill that reaches a session between two statements
// (it clears it when the next one begins). A cut that comes after the
// statement left this end and before it began there must not be lost: while
// the session is still in that statement, its kill is sent again.
TEST_F(SessionCancel, AKillThatLandsBeforeItsStatementBeganIsSentAgain) {
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay relay(static_cast<unsigned short>(db.port));
  TwoWays ways([&] { return Through(relay.port()); }, [] { return OnSchema(); });
  ConnectionPool pool(std::ref(ways), 1);
  std::atomic<bool> clientGone{false};
  std::promise<std::string> started;
  auto work = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire([&] { return clientGone.load(); });
    started.set_value(ConnectionId(*lease));
    relay.DelayRequests(400ms);  // what the session sends reaches the database late
    std::string slept;
    const std::string error = ErrorOf([&] { slept = lease->selectValue("SELECT SLEEP(30)").value_or("NULL"); });
    return error.empty() ? "slept " + slept : error;
  });
  const std::string id = started.get_future().get();
  ASSERT_TRUE(relay.WaitForRequest("SLEEP(30)", kPrompt));  // sent, not there yet
  const auto left = Clock::now();
  clientGone = true;
  ASSERT_EQ(work.wait_for(kEndsWithin + 400ms), std::future_status::ready) << "the statement ran on";
  // The database reports a SLEEP its kill ended as interrupted, or now and
  // then answers the sleep's own value for an interruption, 1.
  const std::string outcome = work.get();
  EXPECT_TRUE(outcome == kGivenUp || outcome == "slept 1") << outcome;
  EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin)) << "its statement ran on";
  // Ended by its kill, not cut off at this end: the session serves on.
  ways.OnARequest();
  EXPECT_EQ(ConnectionId(*pool.acquire()), id);
  std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
            << " ms after its client left, its statement having reached the database 400 ms after it was sent\n";
}

// Of the database at `port`: the id the next connection gets, read by
// making one; and `count` connections made and closed, each taking an id.
unsigned long NextIdAt(unsigned short port) {
  Session s([port] { ConnectSettings c = Bare(); c.port = port; return c; });
  return std::stoul(s.selectValue("SELECT CONNECTION_ID()").value_or("0")) + 1;
}
void TakeIdsAt(unsigned short port, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    Session s([port] { ConnectSettings c = Bare(); c.port = port; return c; });
    s.connect();
  }
}

// Behind a load balancer the control session may reach another node, where
// the thread id of the session to end names another session: a kill ends
// thread n only where the process list's row n is the session it was sent
// for, and otherwise connects again until it reaches that session's node.
// Here the second test database is the session's node and the first the
// other one, where a session of the same id sleeps.
TEST_F(SessionCancel, AKillNeverEndsASessionOfTheSameIdOnAnotherNode) {
  const DbConfig db = DbConfig::FromEnv();
  const auto home = static_cast<unsigned short>(db.port2), other = static_cast<unsigned short>(db.port);
  test::DbRelay toHome(home);
  test::DbRelay balancer({other, home});  // round robin, the other node first
  TwoWays ways([&] { return Through(toHome.port(), true); }, [&] { return Through(balancer.port()); });
  ConnectionPool pool(std::ref(ways), 1);
  ways.OnARequest();
  std::atomic<bool> clientGone{false};
  auto lease = pool.acquire([&] { return clientGone.load(); });
  // The session's thread id, taken on the other node by a session of its own.
  std::optional<Session> victim;
  std::string id;
  for (int tries = 0; tries < 5 && !victim; ++tries) {
    id = ConnectionId(*lease);
    const unsigned long n = std::stoul(id), next = NextIdAt(other);
    if (next > n) {
      TakeIdsAt(home, next - n);  // the session's node catches up, and the session connects again
      lease->disconnect();
      continue;
    }
    TakeIdsAt(other, n - next);
    victim.emplace([other] { ConnectSettings c = Bare(); c.port = other; return c; });
    if (ConnectionId(*victim) != id) victim.reset();  // another connection took it: once more
  }
  ASSERT_TRUE(victim) << "no session of the same id on the other node";
  auto victimSleeps = std::async(std::launch::async, [&] { return victim->selectValue("SELECT SLEEP(3)"); });
  auto statement = std::async(std::launch::async, [&] { return ErrorOf([&] { lease->execute("SELECT SLEEP(30)"); }); });
  Session onHome([home] { ConnectSettings c = Bare(); c.port = home; return c; });
  const auto sleepingAtHome = [&] {
    return onHome.selectValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id +
                              " AND state = 'User sleep'") == "1";
  };
  ASSERT_TRUE(WaitFor([&] { return Sleeping(id) && sleepingAtHome(); }));  // both, each on its node
  clientGone = true;
  ASSERT_EQ(statement.wait_for(kEndsWithin), std::future_status::ready) << "the session's statement ran on";
  EXPECT_EQ(statement.get(), kGivenUp);
  EXPECT_FALSE(sleepingAtHome());
  EXPECT_EQ(victimSleeps.get(), "0") << "the other node's session of the same id was interrupted";
}

// When no kill can be sent (the control session cannot be had), the session
// is cut off at this end only and the database goes on with its statement:
// its place stays taken until the control session has ended it there.
TEST_F(SessionCancel, ASessionCutOffAtThisEndKeepsItsPlaceUntilItHasEndedInTheDatabase) {
  std::atomic<bool> controlReachable{false};
  TwoWays ways([] { return OnSchema(); },
               [&] {
                 if (!controlReachable) throw std::runtime_error("the control session cannot be had");
                 return OnSchema();
               });
  ConnectionPool pool(std::ref(ways), 1);
  ProcessListWatch watch(kSchema);
  std::atomic<bool> clientGone{false};
  std::promise<std::string> started;
  auto work = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire([&] { return clientGone.load(); });
    started.set_value(ConnectionId(*lease));
    return ErrorOf([&] { lease->execute("SELECT SLEEP(6)"); });
  });
  const std::string id = started.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
  clientGone = true;
  ASSERT_EQ(work.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(work.get(), kGivenUp);
  EXPECT_TRUE(Sleeping(id));  // cut off here only: the database sleeps on
  auto next = std::async(std::launch::async, [&] {
    ways.OnARequest();
    return pool.acquire()->selectValue("SELECT 1");
  });
  EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout);  // no place yet
  controlReachable = true;
  ASSERT_EQ(next.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(next.get(), "1");
  EXPECT_EQ(Alive({id}), "");
  watch.Stop();
  EXPECT_LE(watch.sessions(), 1);
}

TEST_F(SessionCancel, ALostReadEndsInTheDatabaseBeforeItRunsAgain) {
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay relay(static_cast<unsigned short>(db.port));
  ConnectionPool pool(
      [&] {
        ConnectSettings s = OnSchema();
        s.port = relay.port();
        return s;
      },
      1);
  auto lease = pool.acquire();
  const std::string first = ConnectionId(*lease);
  auto read = std::async(std::launch::async, [&] { return lease->selectValue("SELECT SLEEP(3)"); });
  ASSERT_TRUE(WaitFor([&] { return Sleeping(first); }));
  relay.SeverClients();  // the session is lost here; the database sleeps on
  // The read runs once more on a fresh session, and only once its first
  // copy is no longer running in the database.
  ProcessListWatch watch(kSchema);
  ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(read.get(), "0");
  watch.Stop();
  EXPECT_LE(watch.running(), 1);
  EXPECT_EQ(Alive({first}), "");
  EXPECT_NE(ConnectionId(*lease), first);
}

// A host where a database seems to be: it takes connections in and then says
// nothing more, or only the greeting a real server sent, and then nothing.
class SilentHost {
 public:
  explicit SilentHost(bool greets) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = test::ListenOnLoopback(listener_, "silent host");
    if (greets) {
      // What a real server says first.
      const int real = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<unsigned short>(DbConfig::FromEnv().port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(real, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        char buf[1024];
        const ssize_t got = ::recv(real, buf, sizeof buf, 0);
        if (got > 0) greeting_.assign(buf, static_cast<std::size_t>(got));
      }
      ::close(real);
    }
    accepting_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        if (!greeting_.empty()) ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        std::lock_guard lock(mu_);
        taken_.push_back(c);
      }
    });
  }
  ~SilentHost() {
    ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    for (int c : taken_) ::close(c);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  // Whether a connection has come in (and been greeted, if it greets).
  bool Reached() {
    std::lock_guard lock(mu_);
    return !taken_.empty();
  }

 private:
  int listener_;
  unsigned short port_ = 0;
  std::string greeting_;
  std::mutex mu_;
  std::vector<int> taken_;
  std::thread accepting_;
};

// The login exchange is bounded by the connect timeout, not by the long
// read timeout statements have; and a cut gives a connect up at once.
TEST_F(SessionCancel, AConnectToAHostThatStoppedAnsweringEndsAtItsTimeoutOrTheCut) {
  for (bool greets : {false, true}) {
    SCOPED_TRACE(greets ? "after its greeting" : "before its greeting");
    SilentHost host(greets);
    const auto settings = [&] {
      ConnectSettings s = OnSchema();
      s.port = host.port();
      s.connectTimeoutSeconds = 1;
      return s;
    };
    {
      ConnectionPool pool(settings, 1);
      const auto start = Clock::now();
      EXPECT_NE(ErrorOf([&] { pool.acquire(); }), "");
      EXPECT_LT(Clock::now() - start, 5s);
    }
    ConnectionPool pool(
        [&] {
          ConnectSettings s = settings();
          s.connectTimeoutSeconds = 30;
          return s;
        },
        1);
    auto leasing = std::async(std::launch::async, [&] { return ErrorOf([&] { pool.acquire(); }); });
    ASSERT_TRUE(WaitFor([&] { return host.Reached(); }));  // the connect waits for the host now
    const auto cut = Clock::now();
    pool.CancelWork();
    ASSERT_EQ(leasing.wait_for(kPrompt), std::future_status::ready);
    EXPECT_LT(Clock::now() - cut, 1s);
    EXPECT_EQ(leasing.get(), kStopping);
  }
}

// Whether the thread sleeps in the kernel: here, that it waits on the pool's
// condition variable for a free session.
bool BlockedInKernel(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

TEST_F(SessionCancel, NoSessionIsHandedOutDuringTheCut) {
  ConnectionPool pool([] { return OnSchema(); }, 1);
  auto held = pool.acquire();
  const std::string heldId = ConnectionId(*held);

  std::atomic<long> waiterTid{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiterTid = syscall(SYS_gettid);
    return ErrorOf([&] { pool.acquire(); });  // the only session is held: waits
  });
  // Without the cut it would wait 30 s for the held session.
  EXPECT_TRUE(WaitFor([&] { return waiterTid != 0 && BlockedInKernel(waiterTid); }));
  pool.CancelWork();
  ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kStopping);

  auto newcomer = std::async(std::launch::async, [&] { return ErrorOf([&] { pool.acquire(); }); });
  ASSERT_EQ(newcomer.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(newcomer.get(), kStopping);
  EXPECT_EQ(ErrorOf([&] { held->execute("SELECT 1"); }), kStopping);

  pool.ResumeWork();
  EXPECT_EQ(ErrorOf([&] { held->execute("SELECT 1"); }), kStopping);  // cut off for good
  held = {};
  auto fresh = pool.acquire();
  EXPECT_NE(ConnectionId(*fresh), heldId);
}

TEST_F(SessionCancel, AfterTheCutIdleSessionsServeAndCutOnesAreGone) {
  ConnectionPool pool([] { return OnSchema(); }, 4);
  auto cut = pool.acquire();
  const std::string cutId = ConnectionId(*cut);
  std::string idleId;
  {
    auto idle = pool.acquire();
    idleId = ConnectionId(*idle);
  }
  pool.CancelWork();
  pool.ResumeWork();
  cut = {};

  auto first = pool.acquire();
  auto second = pool.acquire();
  EXPECT_EQ(ConnectionId(*first), idleId);  // the idle one, untouched
  const std::string secondId = ConnectionId(*second);
  EXPECT_NE(secondId, cutId);
  EXPECT_NE(secondId, idleId);
  // Of the pool's sessions the server has only those in use.
  EXPECT_TRUE(WaitFor([&] { return Alive({cutId, idleId, secondId}) == IdList({idleId, secondId}); }))
      << Alive({cutId, idleId, secondId});
}

// A cut while a session connects (its settings are being read) lands before
// the connect is done: the session must end failed, not connected and handed
// out as if nothing happened.
TEST_F(SessionCancel, ASessionConnectingDuringTheCutFails) {
  std::promise<void> connecting, proceed;
  std::shared_future<void> proceeding = proceed.get_future().share();
  std::atomic<bool> first{true};
  ConnectionPool pool(
      [&] {
        if (first.exchange(false)) {
          connecting.set_value();
          proceeding.wait();
        }
        return OnSchema();
      },
      2);
  auto leasing = std::async(std::launch::async, [&]() -> std::string {
    try {
      auto lease = pool.acquire();
      return lease->connected() ? "a connected session" : "a session";
    } catch (const DbError& e) {
      return e.what();
    }
  });
  connecting.get_future().wait();
  pool.CancelWork();
  proceed.set_value();
  EXPECT_EQ(leasing.get(), kStopping);
  pool.ResumeWork();
  auto lease = pool.acquire();
  const std::string id = ConnectionId(*lease);
  // The one that connected after the cut was closed: only this one is left.
  EXPECT_TRUE(WaitFor([&] {
    return QueryValue(std::string("SELECT GROUP_CONCAT(id) FROM information_schema.PROCESSLIST WHERE db = '") +
                      kSchema + "'", "") == id;
  }));
}

TEST_F(SessionCancel, TheDataModuleCutsBothConnections) {
  Tdm_bpr1 dm;
  dm.ApplyMyCon2Settings(OnSchema());
  dm.SetMyConZovuziSettings([] { return OnSchema(/*second=*/true); });
  auto onMain = dm.MyCon2().acquire();
  auto onZovuzi = dm.MyConZovuzi().acquire();
  dm.CancelWork();
  for (ConnectionPool* pool : {&dm.MyCon2(), &dm.MyConZovuzi()})
    EXPECT_EQ(ErrorOf([&] { pool->acquire(); }), kStopping);
  EXPECT_EQ(ErrorOf([&] { onMain->execute("SELECT 1"); }), kStopping);
  EXPECT_EQ(ErrorOf([&] { onZovuzi->execute("SELECT 1"); }), kStopping);
  dm.ResumeWork();
  for (ConnectionPool* pool : {&dm.MyCon2(), &dm.MyConZovuzi()})
    EXPECT_EQ(pool->acquire()->selectValue("SELECT 1"), "1");
}

// What the server has sent to clients in all, in bytes.
long long BytesSent() {
  return std::stoll(QueryValue("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                               "WHERE VARIABLE_NAME = 'BYTES_SENT'", "").value_or("0"));
}

TEST_F(SessionCancel, ACursorLeftByAnExceptionEndsItsStatementAndKeepsItsSession) {
  // About 80 MB, far more than the sockets between client and server hold.
  constexpr const char* kWide = "SELECT seq, REPEAT('x', 400) FROM seq_1_to_200000";
  constexpr long long kStream = 200000LL * 400;
  constexpr int kAll = -1;
  struct Case {
    const char* name;
    int rows;     // read before the cursor is left; kAll: to its end
    bool thrown;  // left by an exception
    bool whole;   // the database sent the whole stream
  } cases[] = {
      {"read to its end", kAll, false, true},
      {"left normally after a few rows", 3, false, true},
      {"left by an exception after a few rows", 3, true, false},
      {"left by an exception after its end", kAll, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool([] { return OnSchema(); }, 1);
    std::string id;
    const long long before = BytesSent();
    {
      auto lease = pool.acquire();
      id = ConnectionId(*lease);
      try {
        RowCursor rows = lease->open(kWide);
        for (int read = 0; (c.rows == kAll || read < c.rows) && rows.next(); ++read) {
        }
        if (c.thrown) throw std::runtime_error("no room for the answer");
      } catch (const std::runtime_error&) {
      }
      EXPECT_TRUE(lease->connected());
      // Its end reaches the process list a moment after its last packet,
      // longer on a busy machine; a statement that ran on streams on.
      EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin)) << "its statement ran on";
    }
    if (c.whole) {
      EXPECT_GT(BytesSent() - before, kStream);
    } else {
      EXPECT_LT(BytesSent() - before, kStream / 2);
    }
    // The same session serves the next request.
    auto next = pool.acquire();
    EXPECT_EQ(next->selectValue("SELECT COUNT(*) FROM account"), "1");
    EXPECT_EQ(ConnectionId(*next), id);
  }
}

// A request's statement that waits for a kill still on its way (meant for
// the last request's statement) and whose own client leaves meanwhile is
// refused when the wait ends: the cut saw nothing running and asked for no
// kill, so sent anyway it would run uncut to its end.
TEST_F(SessionCancel, ACutWhileAStatementWaitsForAKillOnItsWayEndsThatStatement) {
  SlowControl c;
  ConnectionPool& pool = c.pool;
  const std::string first =
      EndsWhileItsKillIsOnItsWay(pool, [&] { c.slow.DelayRequests(400ms); }, "SELECT SLEEP(0.3)");
  std::atomic<bool> nextGone{false};
  std::atomic<long> tid{0};
  const auto sent = Clock::now();
  auto statement = std::async(std::launch::async, [&] {
    auto next = pool.acquire([&] { return nextGone.load(); });
    tid = syscall(SYS_gettid);
    return ErrorOf([&] { next->execute("SELECT SLEEP(4)"); });
  });
  // It waits for the kill on its way (asleep for a while, not a moment on a
  // lock); its client leaves meanwhile.
  ASSERT_TRUE(WaitFor([&] {
    for (int look = 0; look < 5; ++look, std::this_thread::sleep_for(20ms))
      if (tid == 0 || !BlockedInKernel(tid)) return false;
    return true;
  }));
  nextGone = true;
  ASSERT_EQ(statement.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(statement.get(), kGivenUp);
  EXPECT_LT(Clock::now() - sent, 3s) << "the statement ran uncut";
  // Nothing was lost on the way: the session serves the next request.
  EXPECT_EQ(ConnectionId(*pool.acquire()), first);
}

// A kill whose answer never came (the control session timed out) may
// still be carried out by the database later, on whatever the session runs
// then: that session runs nothing more, and the next request gets another.
TEST_F(SessionCancel, AKillOfUnknownOutcomeNeverReachesTheNextRequestsStatement) {
  SlowControl c;
  ConnectionPool& pool = c.pool;
  // The kill reaches the database after the control session gave up waiting
  // for its answer (1 s), and after the statement ended by itself.
  const std::string first = EndsWhileItsKillIsOnItsWay(
      pool, [&] { c.slow.DelayRequestsWith("KILL QUERY", 1500ms); }, "SELECT SLEEP(1.2)");
  ASSERT_TRUE(c.slow.WaitForRequest("KILL QUERY " + first, kPrompt));
  auto next = pool.acquire();
  // Runs while the late kill lands: not on this session.
  EXPECT_EQ(next->selectValue("SELECT SLEEP(1.5)"), "0");
  EXPECT_NE(ConnectionId(*next), first);
}

// ------------------------------------------------------ the whole server

class ServerCancel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchemaForCutOffWork();
  }
};

TEST_F(ServerCancel, AClientGoneBeforeItsFirstRowHasItsStatementEnded) {
  test::TestServer server;
  // The first request connects the main connection, which learns the
  // indexes: from then on the look-ups below run at once, not in turns.
  ASSERT_EQ(server.Send("GET", "/kredit", R"({"no_rekening":"K001"})").status, 200);
  ASSERT_TRUE(WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; }));
  Session holder([] { return Bare(); });
  holder.execute("LOCK TABLES vzq_online.kredit WRITE");
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  for (int i = 0; i < 5; ++i)
    clients.push_back(std::make_unique<test::HangingClient>(server.port(), "GET", "/kredit", R"({"no_rekening":"K001"})"));
  ASSERT_TRUE(WaitFor([] { return StatementsOn("vzq_online", "kredit") == 5; }));
  const auto left = Clock::now();
  clients.clear();  // they hang up while their statements wait for the table
  EXPECT_TRUE(WaitFor([] { return StatementsOn("vzq_online", "kredit") == 0; }, kEndsWithin));
  std::cout << "statements ended " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
            << " ms after their clients left, the table still locked\n";
  holder.execute("UNLOCK TABLES");
  // The server goes on serving, its sessions none the worse.
  EXPECT_EQ(server.Send("GET", "/kredit", R"({"no_rekening":"K001"})").status, 200);
}

TEST_F(ServerCancel, StopEndsEveryStatementAndAWriteCutOffNeverLandsLater) {
  auto server = std::make_unique<test::TestServer>();
  // Until the indexes are known every read counts as whole, and a machine
  // with two cores runs only two of those at once: learn them first, so the
  // three look-ups below all reach the database.
  ASSERT_EQ(server->Send("GET", "/kredit", R"({"no_rekening":"K001"})").status, 200);
  ASSERT_TRUE(WaitFor([&] { return server->dm().MyCon2().indexes() != nullptr; }));
  Session rowHolder([] { return Bare(); });
  rowHolder.begin();
  rowHolder.selectValue("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1 FOR UPDATE");
  Session tableHolder([] { return Bare(); });
  tableHolder.execute("LOCK TABLES vzq_online.kredit WRITE");
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  clients.push_back(
      std::make_unique<test::HangingClient>(server->port(), "PUT", "/sync_tabel", R"({"id":"1","keterangan":"cut off"})"));
  for (int i = 0; i < 3; ++i)
    clients.push_back(std::make_unique<test::HangingClient>(server->port(), "GET", "/kredit", R"({"no_rekening":"K001"})"));
  ASSERT_TRUE(WaitFor([] {
    return StatementsOn("vzq_online", "kredit") == 3 && StatementsOn("vzq_online", "sync_tabel") == 1;
  }));
  const std::string working = QueryValue("SELECT GROUP_CONCAT(id) FROM information_schema.PROCESSLIST WHERE db = "
                                         "'vzq_online' AND command = 'Query'", "").value_or("");
  const auto stop = Clock::now();
  server->Stop();
  const auto took = Clock::now() - stop;
  EXPECT_LT(took, kEndsWithin);
  // Nothing of the server's runs in the database any more, the locks still
  // held, and the sessions it cut off are closed, never handed out again.
  EXPECT_EQ(StatementsOn("vzq_online", "kredit"), 0);
  EXPECT_EQ(StatementsOn("vzq_online", "sync_tabel"), 0);
  EXPECT_TRUE(WaitFor([&] {
    return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE FIND_IN_SET(id, '" + working + "')",
                      "") == "0";
  }, kEndsWithin)) << working;
  for (auto& c : clients) EXPECT_TRUE(c->AnsweredOrClosedWithin(1s));
  rowHolder.commit();
  tableHolder.execute("UNLOCK TABLES");
  EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT keterangan FROM sync_tabel WHERE id = 1"), "as stored");
  server.reset();
}

// Stop is not held by a request whose session is still connecting to a
// database host that stopped answering.
TEST_F(ServerCancel, StopIsNotHeldByASessionConnectingToAHostThatStoppedAnswering) {
  SilentHost host(/*greets=*/false);
  auto server = std::make_unique<test::TestServer>();
  ConnectSettings silent = DbConfig::FromEnv().Settings("vzq_online");
  silent.port = host.port();
  silent.connectTimeoutSeconds = 30;
  server->dm().ApplyMyCon2Settings(silent);
  test::HangingClient client(server->port(), "GET", "/kredit", R"({"no_rekening":"K001"})");
  ASSERT_TRUE(WaitFor([&] { return host.Reached(); }));  // its session connects meanwhile
  const auto stop = Clock::now();
  server->Stop();
  EXPECT_LT(Clock::now() - stop, kEndsWithin);
  EXPECT_TRUE(client.AnsweredOrClosedWithin(1s));
  server.reset();
}

}  // namespace
}  // namespace lumora
