// Work cut off while the server stops, against a real MariaDB server: a
// statement in progress fails at once, a write waiting for a row lock never
// lands twice and says when its outcome is unknown, no session is handed out
// meanwhile, and a session cut off is never used again. A cursor left by an
// exception in the middle of many rows drops its session instead of reading
// them all; one left normally keeps its session.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/Connection.h"
#include "framework/db/DataModule.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using namespace std::chrono_literals;

constexpr const char* kSchema = "session_cancel";
constexpr const char* kStopping = "the server is stopping";
// Far longer than any test waits for a statement cut off under it.
constexpr auto kPrompt = 10s;

ConnectSettings OnSchema(bool second = false) { return DbConfig::FromEnv().Settings(kSchema, second); }
// Helper sessions name no schema, so they are never taken for the pool's.
ConnectSettings Bare() { return DbConfig::FromEnv().Settings(""); }

// Polls until the condition holds; false after `bound`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = kPrompt,
             std::chrono::milliseconds every = 10ms) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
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

// Whether connection `id` is sleeping inside its statement.
bool Sleeping(const std::string& id) {
  return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id +
                    " AND state = 'User sleep'", "") == "1";
}

std::string ConnectionId(Session& s) { return s.selectValue("SELECT CONNECTION_ID()").value_or("?"); }

// The text of the DbError `work` fails with; "" when it does not fail.
std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const DbError& e) {
    return e.what();
  }
  return "";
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

TEST_F(SessionCancel, AStatementInProgressFailsSoonAfterTheCut) {
  // Some 100 KB of rows, more than the server holds back before it sends,
  // then a row that takes 30 s: the client is left waiting among the rows.
  constexpr const char* kStalling = "SELECT seq, REPEAT('x', 1000), IF(seq = 100, SLEEP(30), 0) FROM seq_1_to_100";
  struct Case {
    const char* name;
    std::function<void(Session&)> run;
  } cases[] = {
      {"still computing its first row", [](Session& s) { s.execute("SELECT SLEEP(30)"); }},
      {"among rows nobody asked for", [&](Session& s) { s.execute(kStalling); }},
      {"among the rows of a cursor",
       [&](Session& s) {
         RowCursor rows = s.open(kStalling);
         while (rows.next()) {
         }
       }},
      {"the last statement of a text", [](Session& s) { s.execute("SET @a = 1; SELECT SLEEP(30)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool([] { return OnSchema(); }, 4);
    std::promise<std::string> started;
    auto outcome = std::async(std::launch::async, [&] {
      auto lease = pool.acquire();
      started.set_value(ConnectionId(*lease));
      return RunThenOneMore(*lease, [&] { c.run(*lease); });
    });
    const std::string id = started.get_future().get();
    EXPECT_TRUE(WaitFor([&] { return Sleeping(id); }));  // cut off either way, so nothing hangs
    pool.CancelWork();
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.error, kStopping);
    EXPECT_FALSE(o.outcomeUnknown);  // a read
    EXPECT_EQ(o.next, kStopping);    // and the session did not connect again
    try {
      RunSql("KILL " + id, "");  // the server would sleep on for nobody
    } catch (const std::runtime_error&) {  // it noticed by itself
    }
  }
}

TEST_F(SessionCancel, AWriteWaitingForARowLockFailsAndIsNeverRunAgain) {
  struct Case {
    const char* name;
    bool inTransaction;
  } cases[] = {{"autocommit", false}, {"in a transaction", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSql("UPDATE account SET balance = 100 WHERE id = 1", kSchema);
    Session holder([] { return Bare(); });
    holder.begin();
    holder.selectValue(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1 FOR UPDATE");

    ConnectionPool pool([] { return OnSchema(); }, 4);
    std::promise<std::string> started;
    std::atomic<int> runs{0};
    auto outcome = std::async(std::launch::async, [&] {
      auto lease = pool.acquire();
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
    // The write's connection runs it, and a transaction waits for the row
    // with it. The server refreshes what INNODB_TRX shows only once nobody
    // has read it for 0.1 s, so it is asked less often than that.
    EXPECT_TRUE(WaitFor(
        [&] {
          return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST p JOIN information_schema.INNODB_TRX t "
                            "ON t.trx_query = p.info WHERE p.id = " + id +
                            " AND p.info LIKE 'UPDATE account%' AND t.trx_state = 'LOCK WAIT'", "") == "1";
        },
        kPrompt, 150ms));
    pool.CancelWork();
    ASSERT_EQ(outcome.wait_for(kPrompt), std::future_status::ready);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.error, kStopping);
    // Sent and cut off before its answer: an autocommit write may still land
    // (the server takes the lock once it is free); a transaction's is rolled back.
    EXPECT_EQ(o.outcomeUnknown, !c.inTransaction);
    EXPECT_EQ(o.next, kStopping);
    EXPECT_EQ(runs.load(), 1);
    holder.rollback();
    // The write's server session ends once its statement does.
    EXPECT_TRUE(WaitFor([&] { return Alive({id}).empty(); }));
    const std::string balance = QueryValue("SELECT balance FROM account WHERE id = 1", kSchema).value_or("?");
    if (c.inTransaction) {
      EXPECT_EQ(balance, "100");
    } else {
      EXPECT_TRUE(balance == "100" || balance == "110") << balance;  // once at most
    }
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

TEST_F(SessionCancel, ACursorLeftByAnExceptionDropsItsSessionInsteadOfReadingOn) {
  // About 80 MB, far more than the sockets between client and server hold.
  constexpr const char* kWide = "SELECT seq, REPEAT('x', 400) FROM seq_1_to_200000";
  constexpr long long kStream = 200000LL * 400;
  constexpr int kAll = -1;
  struct Case {
    const char* name;
    int rows;     // read before the cursor is left; kAll: to its end
    bool thrown;  // left by an exception
    bool kept;    // its session serves the next request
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
      EXPECT_EQ(lease->connected(), c.kept);
    }
    // What the server sent, once it is done with the stream either way.
    if (c.kept) {
      EXPECT_GT(BytesSent() - before, kStream);
    } else {
      EXPECT_TRUE(WaitFor([&] { return Alive({id}).empty(); }));
      EXPECT_LT(BytesSent() - before, kStream / 2);
    }

    auto next = pool.acquire();
    EXPECT_EQ(next->selectValue("SELECT COUNT(*) FROM account"), "1");
    if (c.kept) {
      EXPECT_EQ(ConnectionId(*next), id);
    } else {
      EXPECT_NE(ConnectionId(*next), id);
    }
  }
}

}  // namespace
}  // namespace lumora
