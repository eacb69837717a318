// Writes through deadlocks, lock waits and lost sessions, against a real
// MariaDB server: a statement or transaction the database rolled back runs
// again and is answered as if nothing happened; a write whose session is
// killed under it never lands twice; the schema scripts load with the
// server's default (strict) settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

std::string Message(const std::string& body) {
  ParsedBody b = ParseBody(body);
  const JsonValue* m = b.status == ParsedBody::Status::Object ? b.value.find("message") : nullptr;
  return m ? m->text : "<" + body.substr(0, 200) + ">";
}

// The envelope's code, or the HTTP status of an answer that is no envelope.
int Code(const test::HttpReply& r) {
  ParsedBody b = ParseBody(r.body);
  const JsonValue* c = b.status == ParsedBody::Status::Object ? b.value.find("code") : nullptr;
  return c ? std::stoi(c->text) : r.status;
}

// Waits until the request under test is blocked where the case wants it:
// its trigger waiting for the probe row; false after five seconds.
bool SomeoneWaitsForTheProbe() {
  for (int i = 0; i < 500; ++i) {
    if (QueryValue("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'UPDATE lock_probe%'") != "0")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class WriteResilience : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  void SetUp() override {
    // Every write to sync_tabel also touches one probe row, so a request's
    // statement holds its sync_tabel row while it waits for the probe: a
    // second session taking the two in the opposite order closes the cycle.
    RunSql(R"(
      TRUNCATE TABLE sync_tabel;
      INSERT INTO sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan) VALUES
        (1, 'nasabah', 'b1', 1, '2024-01-31 08:00:00', 'k1'),
        (2, 'kredit', 'b2', 0, '2024-02-01 00:00:00', 'k2');
      DROP TABLE IF EXISTS lock_probe;
      CREATE TABLE lock_probe (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB;
      INSERT INTO lock_probe VALUES (1, 0);
      DROP TABLE IF EXISTS ballast;
      CREATE TABLE ballast (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB;
      INSERT INTO ballast SELECT seq, 0 FROM seq_1_to_400;
      DROP TRIGGER IF EXISTS sync_tabel_probe_upd;
      DROP TRIGGER IF EXISTS sync_tabel_probe_ins;
      CREATE TRIGGER sync_tabel_probe_upd AFTER UPDATE ON sync_tabel FOR EACH ROW
        UPDATE lock_probe SET n = n + 1 WHERE id = 1;
      CREATE TRIGGER sync_tabel_probe_ins AFTER INSERT ON sync_tabel FOR EACH ROW
        UPDATE lock_probe SET n = n + 1 WHERE id = 1;
      TRUNCATE TABLE tab_non_sms;
    )", "vzq_online");
  }
  void TearDown() override {
    RunSql("DROP TRIGGER IF EXISTS sync_tabel_probe_upd; DROP TRIGGER IF EXISTS sync_tabel_probe_ins;"
           "DROP TABLE IF EXISTS lock_probe; DROP TABLE IF EXISTS ballast;",
           "vzq_online");
  }
};

// The other session: takes the probe row first (after enough other work
// that the database picks the request's side as the deadlock's victim),
// then what the request holds.
struct OtherSession {
  Session s{[] { return DbConfig::FromEnv().Settings(); }};
  void HoldProbe() {
    s.begin();
    s.execute("UPDATE ballast SET n = n + 1");
    s.execute("UPDATE lock_probe SET n = n + 100 WHERE id = 1");
  }
};

TEST_F(WriteResilience, AWriteTheDatabaseRollsBackAsADeadlockRunsAgain) {
  struct Case {
    const char* name;
    const char* method;
    const char* body;
    const char* answer;
    const char* check;  // a count that must be 1 afterwards
  } cases[] = {
      {"partial update", "PUT", R"({"id":"1","keterangan":"api"})", "Successfully Updated Data!",
       "SELECT COUNT(*) FROM sync_tabel WHERE id = 1 AND keterangan = 'api'"},
      {"upsert of a row that is there", "POST",
       R"({"id":"2","nama_tabel":"api","body":"b","flag_data":"1","keterangan":"api"})",
       "Successfully Updated Data!", "SELECT COUNT(*) FROM sync_tabel WHERE id = 2 AND keterangan = 'api'"},
      {"upsert of a new row", "POST",
       R"({"id":"77","nama_tabel":"api-new","body":"b","flag_data":"1","keterangan":"x"})",
       "Successfully Created Data!", "SELECT COUNT(*) FROM sync_tabel WHERE nama_tabel = 'api-new'"},
  };
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherSession other;
    other.HoldProbe();
    auto reply = std::async(std::launch::async, [&] { return server.Send(c.method, "/sync_tabel", c.body); });
    ASSERT_TRUE(SomeoneWaitsForTheProbe());
    // The opposite order: every sync_tabel row, the request's among them.
    // This gets through only once the request's side is rolled back as the
    // deadlock's victim (the other side has done far more work).
    other.s.selectValue("SELECT COUNT(*) FROM sync_tabel FOR UPDATE");
    other.s.commit();
    const test::HttpReply r = reply.get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r.body), c.answer);
    EXPECT_EQ(QueryValue(c.check), "1");
  }
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM sync_tabel"), "3");
}

TEST_F(WriteResilience, AWriteThatTimesOutWaitingForALockRunsAgain) {
  RunSql("SET GLOBAL innodb_lock_wait_timeout = 1");
  struct Restore {
    ~Restore() { RunSql("SET GLOBAL innodb_lock_wait_timeout = 50"); }
  } restore;
  TestServer server;  // its sessions connect now, with the short wait
  OtherSession other;
  other.HoldProbe();
  auto reply = std::async(std::launch::async,
                          [&] { return server.Send("PUT", "/sync_tabel", R"({"id":"1","keterangan":"waited"})"); });
  ASSERT_TRUE(SomeoneWaitsForTheProbe());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past one wait, short of three
  other.s.commit();
  const test::HttpReply r = reply.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(QueryValue("SELECT keterangan FROM sync_tabel WHERE id = 1"), "waited");
}

// Clients insert and upsert new rows while every session of the server is
// killed over and over. A write whose session is lost after it was sent may
// or may not have landed, so it is answered as failed and never run again:
// each answered write is one row, and no write is ever two.
TEST_F(WriteResilience, NoWriteLandsTwiceWhileSessionsAreKilled) {
  constexpr int kClients = 8;
  constexpr int kWritesEach = 150;
  TestServer server;
  struct Outcome {
    std::string marker, table;
    int status;
    std::string message;
  };
  std::mutex mu;
  std::vector<Outcome> outcomes;
  std::atomic<bool> writing{true};
  std::atomic<int> kills{0};

  std::thread killer([&] {
    Session s([] { return DbConfig::FromEnv().Settings(); });
    while (writing) {
      std::vector<std::string> ids;
      {
        RowCursor c = s.open(
            "SELECT id FROM information_schema.processlist WHERE db = 'vzq_online' AND id <> CONNECTION_ID() "
            "AND command <> 'Killed'");
        while (c.next()) ids.push_back(c.text(0));
      }
      for (const auto& id : ids) {
        try {
          s.execute("KILL CONNECTION " + id);
          ++kills;
        } catch (const DbError&) {  // gone by itself meanwhile
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<Outcome> mine;
      for (int i = 0; i < kWritesEach; ++i) {
        const std::string marker = "c" + std::to_string(c) + "w" + std::to_string(i);
        test::HttpReply r;
        std::string table;
        if (i % 2 == 0) {
          table = "tab_non_sms";
          r = server.Send("POST", "/tab_non_sms",
                          R"({"userid":"1","no_rekening_kredit":"K","no_rekening_tab":"T","nasabah_id":"1","keterangan":")" +
                              marker + R"("})");
        } else {
          table = "sync_tabel";
          r = server.Send("POST", "/sync_tabel",
                          R"({"id":"0","nama_tabel":")" + marker + R"(","body":"b","flag_data":"1","keterangan":"k"})");
        }
        mine.push_back(Outcome{marker, table, Code(r), Message(r.body)});
      }
      std::lock_guard lock(mu);
      outcomes.insert(outcomes.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : clients) t.join();
  writing = false;
  killer.join();

  std::map<std::string, int> rows;  // marker -> rows written
  for (const char* q : {"SELECT keterangan, COUNT(*) FROM tab_non_sms GROUP BY keterangan",
                        "SELECT nama_tabel, COUNT(*) FROM sync_tabel WHERE id > 2 GROUP BY nama_tabel"}) {
    Session s([] { return DbConfig::FromEnv().Settings(); });
    RowCursor cur = s.open(q);
    while (cur.next()) rows[cur.text(0)] += std::stoi(cur.text(1));
  }
  int created = 0, failed = 0, doubled = 0;
  for (const auto& o : outcomes) {
    if (rows[o.marker] > 1) ++doubled;
    EXPECT_LE(rows[o.marker], 1) << o.table << " " << o.marker << " landed twice";
    if (o.status == 200 && o.message == "Successfully Created Data!") {
      ++created;
      EXPECT_EQ(rows[o.marker], 1) << o.table << " " << o.marker;
    } else {
      ++failed;
      // The answer of a failed statement: the error text or the error page.
      EXPECT_TRUE(o.status == 422 || o.status == 500) << o.status << " " << o.message;
      EXPECT_TRUE(o.status == 500 || o.message.starts_with("Invalid Parameter! ")) << o.message;
    }
  }
  int landed = 0;
  for (const auto& [marker, n] : rows) landed += n;
  EXPECT_EQ(outcomes.size(), static_cast<std::size_t>(kClients * kWritesEach));
  EXPECT_GT(kills.load(), 0);
  std::cout << "[ figures ] sessions killed: " << kills << ", writes: " << outcomes.size()
            << ", answered created: " << created << ", answered failed: " << failed
            << ", rows landed: " << landed << ", landed twice: " << doubled << std::endl;
}

// A cluster's other nodes never see a session setting, so the scripts must
// load as they are on a server with its default (strict) settings.
TEST(SchemaScripts, LoadWithTheServersDefaultStrictMode) {
  EXPECT_EQ(QueryValue("SELECT @@GLOBAL.innodb_strict_mode"), "1");
  for (const char* schema : {"vzq_online", "zovuzi", "permata", "ids", "rudez2", "newwebtool", "centro"}) {
    std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/db/" + schema + ".sql");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("innodb_strict_mode"), std::string::npos) << schema;
    EXPECT_NO_THROW(RunSql("SET SESSION innodb_strict_mode = 1;\n" + text.str())) << schema;
  }
  test::LoadSchema("vzq_online");  // as the other tests of this binary left it
}

}  // namespace
}  // namespace lumora
