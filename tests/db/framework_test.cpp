// The data access layer, the parameter store and the statement log against a
// real MariaDB server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/DataModule.h"
#include "framework/db/Transaction.h"
#include "framework/request/ParamStore.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;

class Framework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  void SetUp() override {
    dm.ApplyMyCon2Settings(DbConfig::FromEnv().Settings());
    RunSql("DELETE FROM parameter; DELETE FROM temo_logbin; DELETE FROM user;", "vzq_online");
  }
  Tdm_bpr1 dm;
  ServerSettings st;  // schema names default to vzq_online
};

TEST_F(Framework, ValuesAreBoundNeverSplicedIntoTheStatement) {
  auto s = dm.MyCon2().acquire();
  // Every one of these must come back exactly as it went in, and none may
  // change what the statement does.
  const std::string values[] = {"O'Brien",           "back\\slash",   "x' OR '1'='1",
                                "\\'; DROP TABLE parameter; -- ", "Sité ünïcødé 日本", ":cOther",
                                std::string("nul\0byte", 8)};
  for (const auto& v : values) {
    const auto got = s->selectValue("SELECT :cValue", {{"cValue", v}});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, v);
  }
  // One name used twice binds both places; names compare without regard to case.
  EXPECT_EQ(*s->selectValue("SELECT CONCAT(:cA, '-', :ca)", {{"CA", "x"}}), "x-x");
  EXPECT_EQ(*s->selectValue("SELECT ':cNot'"), ":cNot");  // inside quotes: no parameter
  EXPECT_EQ(*s->selectValue("SELECT :cV IS NULL", {{"cV", std::nullopt}}), "1");
  // A name in a comment is no parameter either: the session binds what the
  // catalogue's check counts, and nothing else.
  EXPECT_EQ(*s->selectValue("SELECT 1 -- or :cOld\n"), "1");
  EXPECT_EQ(*s->selectValue("SELECT /* :cOld */ 2"), "2");
  try {
    s->selectValue("SELECT :cMissing");
    ADD_FAILURE() << "a parameter without a value was sent";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'cMissing' not found");
  }
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='vzq_online' AND table_name='parameter'"),
            "1");
}

TEST_F(Framework, StatementsOfOneTextRunOnOneSession) {
  auto s = dm.MyCon2().acquire();
  s->execute("SELECT 1 INTO @pv_flag;\nSELECT 7 INTO @other;");
  EXPECT_EQ(*s->selectValue("SELECT @pv_flag + @other"), "8");
  // Multi-statement mode stays off: a second statement hidden in one text is refused.
  const char* two = "SELECT 1; SELECT 2";
  EXPECT_NE(mysql_real_query(s->handle(), two, std::strlen(two)), 0);
}

TEST_F(Framework, SessionsOfConcurrentRequestsKeepTheirOwnVariables) {
  auto a = dm.MyCon2().acquire();
  auto b = dm.MyCon2().acquire();
  a->execute("SET @pv_per_tgl = '2024-01-31'");
  b->execute("SET @pv_per_tgl = '2025-06-30'");
  EXPECT_EQ(*a->selectValue("SELECT @pv_per_tgl"), "2024-01-31");
  EXPECT_EQ(*b->selectValue("SELECT @pv_per_tgl"), "2025-06-30");
}

TEST_F(Framework, ASessionComesBackWithoutWhatItsLastRequestLeftOnIt) {
  std::string id;
  {
    auto s = dm.MyCon2().acquire();
    id = *s->selectValue("SELECT CONNECTION_ID()");
    // A bracketed write whose statement failed leaves @pv_flag at 1.
    EXPECT_THROW(s->execute("SELECT 1 INTO @pv_flag;\nINSERT INTO no_such_table SET a=1"), DbError);
    s->execute("SET @pv_per_tgl = '2024-01-31'");
  }
  auto s = dm.MyCon2().acquire();
  EXPECT_EQ(*s->selectValue("SELECT CONNECTION_ID()"), id);  // the same session, reused
  EXPECT_EQ(*s->selectValue("SELECT CONCAT(@pv_flag IS NULL, @pv_per_tgl IS NULL)"), "11");
  // ... and still the session it was: character set and schema as connected.
  EXPECT_EQ(*s->selectValue("SELECT CONCAT(@@character_set_connection, ' ', DATABASE())"),
            "utf8mb4 vzq_online");
  EXPECT_EQ(*s->selectValue("SELECT 'Sité'"), "Sité");
}

TEST_F(Framework, ParameterStoreKeepsDefaultsAndStoredValues) {
  auto s = dm.MyCon2().acquire();
  EXPECT_EQ(GetMyParameter(*s, st, "PORT_API_LUMORAONLINE", "8080"), "8080");
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id='PORT_API_LUMORAONLINE'"), "8080");
  EXPECT_EQ(GetMyParameter(*s, st, "PORT_API_LUMORAONLINE", "9999"), "8080");  // stored wins

  RunSql("INSERT INTO parameter (id, value) VALUES ('EMPTY_ONE', ''), ('NULL_ONE', NULL)", "vzq_online");
  EXPECT_EQ(GetMyParameter(*s, st, "EMPTY_ONE", "dflt"), "");
  EXPECT_EQ(GetMyParameter(*s, st, "NULL_ONE", "dflt"), "");
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id='EMPTY_ONE'"), "");

  // Quotes and backslashes are stored intact, in the id and in the value.
  EXPECT_TRUE(SetMyParameter(*s, st, "ID'WITH\\QUOTE", "it's a \\ value"));
  EXPECT_EQ(GetMyParameter(*s, st, "ID'WITH\\QUOTE", "x"), "it's a \\ value");
  EXPECT_TRUE(SetMySysID(*s, st, "ignored group", "ID'WITH\\QUOTE", "second"));
  EXPECT_EQ(GetMyParameter(*s, st, "ID'WITH\\QUOTE", "x"), "second");
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");
}

TEST_F(Framework, FailedStatementsAreLoggedAndSuccessfulOnesAreNot) {
  auto s = dm.MyCon2().acquire();
  EXPECT_TRUE(MyExecuteSQL(*s, st, "SELECT 0 INTO @pv_flag;"));
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");

  EXPECT_FALSE(MyExecuteSQL(*s, st, "UPDATE no_such_table SET a='it''s'"));
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "1");
  EXPECT_EQ(QueryValue("SELECT source_bin FROM temo_logbin"), "UPDATE no_such_table SET a='it''s'");
  EXPECT_EQ(QueryValue("SELECT AppVer FROM temo_logbin"), AmbilVersi());
  EXPECT_NE(QueryValue("SELECT error_msg FROM temo_logbin").value_or("").find("no_such_table"), std::string::npos);
  EXPECT_EQ(QueryValue("SELECT waktu IS NOT NULL FROM temo_logbin"), "1");
}

// A write runs in a transaction (so it is stored only by the COMMIT its
// session sends while its request is still wanted), however its text opens:
// the statement log's runner opens every text with a comment line. The
// database says whether it runs in one: each write stores what
// @@in_transaction was while it ran.
TEST_F(Framework, AWriteRunsInATransactionHoweverItsTextOpens) {
  auto s = dm.MyCon2().acquire();
  const struct {
    const char* id;
    const char* opening;
  } texts[] = {
      {"PLAIN", ""},
      {"HASH", "# a note\n"},
      {"DASHES", "-- a note\n"},
      {"BLOCK", "/* a note */ "},
      {"SEVERAL", "/* one */ -- two\n# three\n"},
  };
  for (const auto& t : texts) {
    s->execute(std::string(t.opening) + "INSERT INTO parameter (id, value) SELECT '" + t.id + "', @@in_transaction");
    EXPECT_EQ(QueryValue(std::string("SELECT value FROM parameter WHERE id = '") + t.id + "'"), "1")
        << '"' << t.opening << '"';
  }
  EXPECT_TRUE(MyExecuteSQL(*s, st, "UPDATE parameter SET value = CONCAT(value, @@in_transaction) WHERE id = 'PLAIN'"));
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id = 'PLAIN'"), "11") << "through the statement log's runner";
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");
}

TEST_F(Framework, SelectRowAndUserAdmin) {
  auto s = dm.MyCon2().acquire();
  EXPECT_EQ(SelectRow(*s, "SELECT id FROM parameter WHERE 1=0"), "");
  RunSql("INSERT INTO user (user, level) VALUES ('admin', '1'), ('teller', '2'), ('o''neil', '1')", "vzq_online");
  struct Case {
    const char* name;
    bool admin;
  } cases[] = {{"admin", true}, {"teller", false}, {"nobody", false}, {"o'neil", true}, {"x' OR '1'='1", false}};
  for (const auto& c : cases) EXPECT_EQ(UserAdmin(*s, st, c.name), c.admin) << c.name;
}

TEST_F(Framework, AFailedTransactionNeverReachesTheNextUserOfTheSession) {
  {
    auto s = dm.MyCon2().acquire();
    s->begin();
    s->execute("INSERT INTO parameter (id, value) VALUES ('IN_TX', '1')");
    // The request ends with the transaction open (an error escaped).
  }
  auto s = dm.MyCon2().acquire();
  EXPECT_FALSE(s->inTransaction());
  EXPECT_EQ(*s->selectValue("SELECT COUNT(*) FROM parameter WHERE id='IN_TX'"), "0");
}

TEST_F(Framework, ReconnectsAndRunsTheStatementAgainAfterTheServerRestarts) {
  const DbConfig c = DbConfig::FromEnv();
  const char* name = std::getenv("LUMORA_TEST_DB_NAME");
  auto s = dm.MyCon2().acquire();
  ASSERT_EQ(*s->selectValue("SELECT 1"), "1");
  const std::string cmd = c.scriptsDir + "/mariadb.sh restart " + (name ? name : "main") + " " +
                          std::to_string(c.port) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The old session is gone; the statement runs on a fresh one.
  EXPECT_EQ(*s->selectValue("SELECT 40 + 2"), "42");
  EXPECT_TRUE(s->connected());
}

// A statement whose session is killed while it runs: the first statement of a
// text is run again on a fresh session; a later one fails, because it may
// need what the earlier statements left on the lost session.
TEST_F(Framework, OnlyTheFirstStatementOfATextIsRunAgainOnAFreshSession) {
  auto killAfter = [](unsigned long id) {
    return std::thread([id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      RunSql("KILL CONNECTION " + std::to_string(id));
    });
  };
  struct Case {
    const char* text;
    bool runsAgain;
  } cases[] = {
      {"SELECT SLEEP(1.5)", true},
      {"SELECT 1 INTO @pv_per_tgl;\nSELECT SLEEP(1.5)", false},
  };
  for (const auto& c : cases) {
    auto s = dm.MyCon2().acquire();
    std::thread killer = killAfter(mysql_thread_id(s->handle()));
    if (c.runsAgain) {
      EXPECT_NO_THROW(s->execute(c.text)) << c.text;
    } else {
      EXPECT_THROW(s->execute(c.text), DbError) << c.text;
    }
    killer.join();
  }
}

TEST_F(Framework, TheMainConnectionFollowsTheProfileSettings) {
  ConnectSettings bad = DbConfig::FromEnv().Settings();
  bad.password = "wrong password";
  dm.ApplyMyCon2Settings(bad);
  EXPECT_THROW(dm.MyCon2().acquire(), DbError);
  dm.ApplyMyCon2Settings(DbConfig::FromEnv().Settings());
  EXPECT_NO_THROW(dm.MyCon2().acquire());
  // The before-connect event completes the settings at every connect.
  int calls = 0;
  dm.SetMyCon2BeforeConnect([&](ConnectSettings& s) {
    ++calls;
    s.database = "vzq_online";
  });
  dm.MyCon2().invalidate();
  auto s = dm.MyCon2().acquire();
  // The session's connect, and the pool's control session's, which
  // connects afresh with the new settings too.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(*s->selectValue("SELECT DATABASE()"), "vzq_online");
}


// What a deployment sets on its sessions (a cluster node's causal reads, say)
// stays when a request's variables are cleared; the variables go, by name,
// also those a stored function of the catalogue reads.
TEST_F(Framework, ClearingARequestsVariablesKeepsTheSessionsOwnSettings) {
  std::string id;
  {
    auto s = dm.MyCon2().acquire();
    id = *s->selectValue("SELECT CONNECTION_ID()");
    s->execute("SET SESSION group_concat_max_len = 4321");  // as the deployment's own
    s->execute("SELECT 1 INTO @pv_flag;\nSELECT '2024-01-31' INTO @pv_per_tgl;\nSET @`Other_Var` = 5");
  }
  auto s = dm.MyCon2().acquire();
  ASSERT_EQ(*s->selectValue("SELECT CONNECTION_ID()"), id);
  EXPECT_EQ(*s->selectValue("SELECT @@SESSION.group_concat_max_len"), "4321");
  EXPECT_EQ(*s->selectValue("SELECT CONCAT(@pv_flag IS NULL, @pv_per_tgl IS NULL, @other_var IS NULL)"), "111");
}

// A write runs in a transaction its session commits. One whose session is
// lost before its COMMIT was rolled back by the database: it runs again,
// once, and is stored once. One lost at its COMMIT may have landed: it fails
// as of unknown outcome and never runs again. A transaction the loss rolled
// back runs again whole.
TEST_F(Framework, AWriteLostBeforeItsCommitRunsAgainOnceOneLostAtItsCommitNever) {
  auto killAfter = [](unsigned long id) {
    return std::thread([id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      RunSql("KILL CONNECTION " + std::to_string(id));
    });
  };
  {
    auto s = dm.MyCon2().acquire();
    std::thread killer = killAfter(mysql_thread_id(s->handle()));
    EXPECT_NO_THROW(s->execute("INSERT INTO parameter (id, value) SELECT 'ONCE', SLEEP(1.5)"));
    killer.join();
    EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM parameter WHERE id = 'ONCE'"), "1");
  }
  {
    // The COMMIT held on its way, and the session ended meanwhile.
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    ConnectionPool pool([&] {
      ConnectSettings settings = DbConfig::FromEnv().Settings();
      settings.port = relay.port();
      return settings;
    });
    auto s = pool.acquire();
    relay.DelayRequestsWith("COMMIT", std::chrono::milliseconds(1500));
    std::thread killer = killAfter(mysql_thread_id(s->handle()));
    try {
      s->execute("INSERT INTO parameter (id, value) VALUES ('HELD', '1')");
      ADD_FAILURE() << "the write whose COMMIT was lost answered";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.outcomeUnknown()) << e.what();
    }
    killer.join();
    EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM parameter WHERE id = 'HELD'"), "0");  // not run again
  }
  {
    auto s = dm.MyCon2().acquire();
    int runs = 0;
    std::thread killer = killAfter(mysql_thread_id(s->handle()));
    RunTransaction(*s, [&] {
      ++runs;
      s->execute("INSERT INTO parameter (id, value) VALUES ('WHOLE', :cRun)", {{"cRun", std::to_string(runs)}});
      s->execute(runs == 1 ? "DO SLEEP(1.5)" : "DO 0");  // killed in the first run
    });
    killer.join();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(QueryValue("SELECT GROUP_CONCAT(value) FROM parameter WHERE id = 'WHOLE'"), "2");
  }
}

// A pool of the test database through a relay that plays the network.
std::unique_ptr<ConnectionPool> PoolThrough(test::DbRelay& relay) {
  return std::make_unique<ConnectionPool>([&relay] {
    ConnectSettings settings = DbConfig::FromEnv().Settings();
    settings.port = relay.port();
    return settings;
  });
}

// The database stores the transaction and answers its COMMIT with an error
// (a cluster node failing the COMMIT late, a kill landing on it). Only a
// deadlock says the transaction was rolled back; after any other error the
// write may have been stored, so it never runs again, whatever the route's
// own rule for running again would allow, and the session is closed.
TEST_F(Framework, ACommitThatFailsWithAnythingButADeadlockIsNeverRunAgain) {
  struct Case {
    unsigned code;
    const char* message;
    bool outcomeUnknown;
    int runs;  // runs in all
  } cases[] = {
      {1180, "Got error 6 \"No such device or address\" during COMMIT", true, 1},
      {1205, "Lock wait timeout exceeded; try restarting transaction", true, 1},
      {1317, "Query execution was interrupted", true, 1},
      {1927, "Connection was killed", true, 1},
      {1213, "Deadlock found when trying to get lock; try restarting transaction", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RunSql("DELETE FROM parameter", "vzq_online");
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    auto pool = PoolThrough(relay);
    auto s = pool->acquire();
    relay.AnswerWithErrorOnce("COMMIT", c.code, c.message);
    int runs = 0;
    unsigned failed = 0;
    try {
      RunTransaction(
          *s,
          [&] {
            ++runs;
            s->execute("INSERT INTO parameter (id, value) VALUES (:cId, 'stored')",
                       {{"cId", "RUN" + std::to_string(runs)}});
          },
          {}, [](const std::exception&) { return true; });  // a route that would run anything again
    } catch (const DbError& e) {
      failed = e.code();
      EXPECT_EQ(e.outcomeUnknown(), c.outcomeUnknown);
      EXPECT_EQ(std::string(e.what()), c.message);  // the database's own words
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(failed, c.outcomeUnknown ? c.code : 0u);
    EXPECT_FALSE(s->inTransaction());
    // The first run was stored by the database whatever it was told; a run
    // again is a second write.
    EXPECT_EQ(QueryValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM parameter"), c.runs == 1 ? "RUN1" : "RUN1,RUN2");
    if (c.outcomeUnknown) {
      EXPECT_FALSE(s->connected()) << "a session whose COMMIT failed was kept";
    }
  }
}

// A transaction whose session is lost under it is gone: a handler that
// goes on after the failure, and commits, is told so, rather than have a
// COMMIT on a fresh session that never saw the transaction answer as done.
TEST_F(Framework, ACommitOfATransactionItsSessionLostFails) {
  RunSql("DELETE FROM parameter", "vzq_online");
  auto s = dm.MyCon2().acquire();
  s->begin();
  s->execute("INSERT INTO parameter (id, value) VALUES ('GONE', '1')");
  RunSql("KILL CONNECTION " + test::ConnectionId(*s));
  EXPECT_NE(test::ErrorOf([&] { s->execute("DO 0"); }), "");  // the loss, met and let go of
  const std::string error = test::ErrorOf([&] { s->commit(); });
  EXPECT_NE(error, "") << "a COMMIT of a transaction that was lost answered as done";
  EXPECT_FALSE(s->inTransaction());
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM parameter WHERE id = 'GONE'"), "0");
}

// A transaction whose session is lost (killed in the database, cut off at
// this end, closed here) went with it: the database rolled it back. Every
// later statement of it fails as a lost session, and none connects a fresh
// one, where a write would run on its own in autocommit and be stored. Its
// commit fails as that loss, not as an unknown outcome (no COMMIT went);
// commit or rollback ends it, and the session serves again. The requests'
// sessions reach the database through a relay, which counts the
// connections made; the pool's control session goes straight there.
TEST_F(Framework, ATransactionWhoseSessionIsLostStaysLostUntilItEnds) {
  const std::string lost = "the session was lost in its transaction, which was rolled back";
  const struct {
    const char* name;
    std::function<void(Session&, test::DbRelay&, const std::string& id)> lose;
  } losses[] = {
      {"killed in the database", [](Session&, test::DbRelay&, const std::string& id) { RunSql("KILL CONNECTION " + id); }},
      {"cut off at this end", [](Session&, test::DbRelay& relay, const std::string&) { relay.SeverClients(); }},
      {"closed here", [](Session& s, test::DbRelay&, const std::string&) { s.disconnect(); }},
  };
  const struct {
    const char* name;
    std::function<void(Session&)> run;
  } later[] = {
      {"a read", [](Session& s) { s.selectValue("SELECT COUNT(*) FROM parameter"); }},
      {"a write", [](Session& s) { s.execute("INSERT INTO parameter (id, value) VALUES ('AFTER', 'write')"); }},
      {"a text of several statements",
       [](Session& s) { s.execute("SET @pv_flag = 1;\nINSERT INTO parameter (id, value) VALUES ('AFTER', 'text')"); }},
      {"rows to stream", [](Session& s) { s.open("SELECT id FROM parameter"); }},
      {"a bind", [](Session& s) { s.bind("SELECT :cId", {{"cId", "AFTER"}}); }},
      {"a transaction begun anew", [](Session& s) { s.begin("REPEATABLE READ"); }},
      // It lets the failure go, and logs it with a write of its own.
      {"the statement log's runner",
       [this](Session& s) { MyExecuteSQL(s, st, "INSERT INTO parameter (id, value) VALUES ('AFTER', 'logged')"); }},
  };
  for (const auto& loss : losses) {
    for (const bool commits : {true, false}) {
      SCOPED_TRACE(std::string(loss.name) + (commits ? ", then committed" : ", then rolled back"));
      RunSql("DELETE FROM parameter; DELETE FROM temo_logbin;", "vzq_online");
      test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
      test::TwoWays ways(
          [&relay] {
            ConnectSettings settings = DbConfig::FromEnv().Settings();
            settings.port = relay.port();
            return settings;
          },
          [] { return DbConfig::FromEnv().Settings(); });
      ways.OnARequest();
      ConnectionPool pool(std::ref(ways), 4);
      auto s = pool.acquire();
      const std::string id = test::ConnectionId(*s);
      const std::size_t connections = relay.Accepted();
      s->begin();
      s->execute("INSERT INTO parameter (id, value) VALUES ('BEFORE', '1')");
      loss.lose(*s, relay, id);

      EXPECT_NE(test::ErrorOf([&] { s->selectValue("SELECT 1"); }), "") << "the loss, met";
      for (const auto& statement : later) {
        try {
          statement.run(*s);
          ADD_FAILURE() << statement.name << " ran after its transaction was lost";
        } catch (const DbError& e) {
          EXPECT_EQ(e.what(), lost) << statement.name;
          EXPECT_TRUE(IsConnectionLost(e.code())) << statement.name << ": " << e.code();
        }
        EXPECT_TRUE(s->inTransaction()) << statement.name;
      }
      EXPECT_EQ(relay.Accepted(), connections) << "a statement of the lost transaction connected afresh";

      if (commits) {
        try {
          s->commit();
          ADD_FAILURE() << "the commit of a lost transaction answered as done";
        } catch (const DbError& e) {
          EXPECT_EQ(e.what(), lost);
          EXPECT_TRUE(IsConnectionLost(e.code())) << e.code();
          EXPECT_FALSE(e.outcomeUnknown()) << "no COMMIT went";
        }
      } else {
        EXPECT_NO_THROW(s->rollback());
      }
      EXPECT_FALSE(s->inTransaction());
      EXPECT_EQ(relay.Accepted(), connections) << "its end connected afresh";
      EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM parameter"), "0") << "a statement of the lost transaction was stored";
      EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");

      // Ended: the session serves again, on a fresh connection.
      EXPECT_EQ(s->selectValue("SELECT 1"), "1");
      EXPECT_EQ(relay.Accepted(), connections + 1);
      s->execute("INSERT INTO parameter (id, value) VALUES ('NEXT', '1')");
      EXPECT_EQ(QueryValue("SELECT GROUP_CONCAT(id) FROM parameter"), "NEXT");
      // With no transaction open a commit has nothing to commit, and is not
      // answered as if it had.
      EXPECT_EQ(test::ErrorOf([&] { s->commit(); }), lost);
    }
  }
}

// A handler that lets a failure go and writes again in a transaction whose
// session was lost (as the statement log's runner does, by design): the
// write after the loss is not stored on its own, so the whole runs again
// and is stored once.
TEST_F(Framework, ATransactionThatGoesOnAfterItsSessionIsLostIsStoredOnce) {
  const struct {
    const char* name;
    std::function<void(Session&)> letGo;  // a statement whose failure is let go
  } cases[] = {
      {"a handler's own catch",
       [](Session& s) {
         try {
           s.execute("UPDATE parameter SET value = 'x' WHERE id = 'NONE'");
         } catch (const DbError&) {
         }
       }},
      {"the statement log's runner",
       [this](Session& s) { MyExecuteSQL(s, st, "UPDATE parameter SET value = 'x' WHERE id = 'NONE'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSql("DELETE FROM parameter; DELETE FROM temo_logbin;", "vzq_online");
    auto s = dm.MyCon2().acquire();
    int runs = 0;
    const std::string error = test::ErrorOf([&] {
      RunTransaction(*s, [&] {
        ++runs;
        // Each run writes rows of its own, so a write stored by two runs
        // is two rows, not a duplicate key.
        const Params run{{"cRun", std::to_string(runs)}};
        s->execute("INSERT INTO parameter (id, value) VALUES (CONCAT('BEFORE', :cRun), 'x')", run);
        if (runs == 1) RunSql("KILL CONNECTION " + test::ConnectionId(*s));
        c.letGo(*s);
        s->execute("INSERT INTO parameter (id, value) VALUES (CONCAT('AFTER', :cRun), 'x')", run);
      });
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(QueryValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM parameter"), "AFTER2,BEFORE2");
    EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");
  }
}

// The server's default level is another than the transaction's, and the
// session is lost under its START TRANSACTION: the transaction runs at its
// own level on the session it ends up on, never at the default.
TEST_F(Framework, ATransactionRunsAtItsLevelOnTheSessionItEndsUpOn) {
  struct DefaultLevel {
    DefaultLevel() { RunSql("SET GLOBAL tx_isolation = 'READ-COMMITTED'"); }
    ~DefaultLevel() { RunSql("SET GLOBAL tx_isolation = 'REPEATABLE-READ'"); }
  } readCommitted;
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto pool = PoolThrough(relay);
  auto s = pool->acquire();
  relay.CutOnceWhenSent("START TRANSACTION");
  std::vector<std::string> levels;
  RunTransaction(
      *s,
      [&] {
        s->selectValue("SELECT COUNT(*) FROM parameter");  // the transaction begins in the database
        levels.push_back(s->selectValue("SELECT trx_isolation_level FROM information_schema.INNODB_TRX "
                                        "WHERE trx_mysql_thread_id = CONNECTION_ID()")
                             .value_or("none"));
      },
      "REPEATABLE READ");
  EXPECT_EQ(levels, std::vector<std::string>{"REPEATABLE READ"});
}

// The client leaves right after its write's last statement, before the
// pool's watcher has looked at it: the COMMIT asks the client's connection
// itself, so the write is not stored.
TEST_F(Framework, ACommitAsksTheRequestsOwnClientFirst) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    RunSql("DELETE FROM parameter", "vzq_online");
    std::atomic<bool> gone{false};
    auto s = dm.MyCon2().acquire([&] { return gone.load(); });
    const std::string error = test::ErrorOf([&] {
      RunTransaction(*s, [&] {
        s->execute("INSERT INTO parameter (id, value) VALUES ('LEFT', '1')");
        gone = true;  // the client hangs up now
      });
    });
    EXPECT_EQ(error, kGivenUpText);
    EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM parameter WHERE id = 'LEFT'"), "0");
  }
}

TEST_F(Framework, ATransactionTheDatabaseRollsBackRunsAgainAndOtherFailuresDoNot) {
  auto s = dm.MyCon2().acquire();
  struct Case {
    const char* name;
    unsigned code;  // raised by the first run
    int runs;       // runs in all
    bool throws;
  } cases[] = {
      {"deadlock", 1213, 2, false},
      {"lock-wait timeout", 1205, 2, false},
      {"a statement that is wrong", 1064, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSql("DELETE FROM parameter", "vzq_online");
    int runs = 0;
    auto work = [&] {
      ++runs;
      s->execute("INSERT INTO parameter (id, value) VALUES ('T', :cRun)", {{"cRun", std::to_string(runs)}});
      if (runs == 1) throw DbError(c.code, "raised by the case");
    };
    if (c.throws) {
      EXPECT_THROW(RunTransaction(*s, work), DbError);
    } else {
      EXPECT_NO_THROW(RunTransaction(*s, work));
    }
    EXPECT_EQ(runs, c.runs);
    // The first run's insert never stays.
    EXPECT_EQ(QueryValue("SELECT IFNULL(GROUP_CONCAT(value), '') FROM parameter WHERE id = 'T'"), c.throws ? "" : "2");
    EXPECT_FALSE(s->inTransaction());
  }
}

}  // namespace
}  // namespace lumora
