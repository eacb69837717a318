// A read's class against the real database: a read the database must scan
// a whole table for waits for a whole-read place, however few rows its
// LIMIT lets through, so clients that send it at once cannot take the slots
// look-ups need.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/IndexDescription.h"
#include "framework/db/RowCursor.h"
#include "framework/db/Session.h"
#include "framework/db/TableIndexes.h"
#include "framework/http/HttpServer.h"
#include "framework/http/HttpTypes.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Statements of the server's reading `table` by the route's query, running
// or waiting for a lock.
int ReadsOf(const std::string& table) {
  return std::stoi(QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE command = 'Query' "
                              "AND info LIKE 'select * from " + table + "%'")
                       .value_or("0"));
}

const char* Name(RequestClass c) { return c == RequestClass::kWhole ? "whole" : "bounded"; }

// The main connection learns the indexes from the database itself, once it
// is first used (its control session reads them): the keys the schema
// declares, and an index a bank adds, which a server started after it counts.
TEST(ReadClass, ThePoolReadsTheIndexesTheDatabaseHas) {
  test::LoadSchema("vzq_online");
  test::LoadSchema("permata");
  struct Case {
    const char* path;
    const char* body;
    RequestClass declared;  // the committed schema's keys
    RequestClass added;     // with the bank's indexes
  } cases[] = {
      {"/sync_tabel", R"({"id":"0"})", RequestClass::kBounded, RequestClass::kBounded},
      {"/getbill", R"({"id":"1"})", RequestClass::kBounded, RequestClass::kBounded},  // another schema's key
      {"/bss_log", R"({"kartu_number":"-1"})", RequestClass::kWhole, RequestClass::kBounded},
      {"/fazztrans", R"({"last_update":"2000-01-01"})", RequestClass::kWhole, RequestClass::kBounded},
      {"/users", R"({"nik":"1"})", RequestClass::kWhole, RequestClass::kBounded},
      {"/tabnominatif", R"({"tanggal":"2024-01-31","limit":"10","offset":"0"})", RequestClass::kBounded,
       RequestClass::kBounded},
      {"/krenominatif", R"({"tanggal":"2024-01-31","limit":"10","offset":"0"})", RequestClass::kWhole,
       RequestClass::kWhole},  // a view
  };
  const auto classes = [&](RequestClass Case::*expected, const char* schema) {
    test::TestServer server;
    const auto classOf = [&](const Case& c) {
      return server.web().ClassOf(WebRequest{"GET", c.path, {}, c.body, true});
    };
    // Not described before the first session connects: every read is whole.
    EXPECT_EQ(server.dm().MyCon2().indexes(), nullptr);
    EXPECT_STREQ(Name(classOf(cases[0])), "whole") << "before the first session (" << schema << ")";
    ASSERT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"0"})").status, 200);
    ASSERT_TRUE(test::WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; })) << schema;
    for (const Case& c : cases)
      EXPECT_STREQ(Name(classOf(c)), Name(c.*expected)) << c.path << ' ' << c.body << " (" << schema << ")";
  };
  classes(&Case::declared, "the keys the schema declares");
  RunSql("CREATE INDEX by_card ON bss_log (kartu_number);"
         "CREATE INDEX by_change ON fazztrans (last_update);"
         "CREATE UNIQUE INDEX by_employee ON user (nik);",
         "vzq_online");
  classes(&Case::added, "with the bank's indexes");
  RunSql("DROP INDEX by_card ON bss_log; DROP INDEX by_change ON fazztrans; DROP INDEX by_employee ON user;",
         "vzq_online");
}

// The first session of a pool, and the first after its settings changed
// (another database, maybe), reads the indexes before its request's work: the
// requests right behind it are classed by them, not all judged whole while
// the describer waits for an idle session.
TEST(ReadClass, ThePoolsFirstSessionReadsTheIndexesBeforeItsWork) {
  test::LoadSchema("vzq_online");
  ConnectionPool pool([] { return DbConfig::FromEnv().Settings("vzq_online"); }, 2);
  for (const char* first : {"the pool's first session", "the first session after the settings changed"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(pool.indexes(), nullptr) << "known before a session of these settings connected";
    auto lease = pool.acquire();
    EXPECT_NE(pool.indexes(), nullptr) << "not read before the session was handed over";
    lease = {};
    pool.invalidate();
  }
}

// A bank drops an index while the server runs (a rebuild does), and adds it
// back later: the classes follow the database. A read judged bounded that
// runs longer than one can has its plan asked, which now scans the log, and
// the description read again soon; and it is read again on a schedule
// besides, so an index added counts without a restart.
TEST(ReadClass, TheClassesFollowAnIndexDroppedAndAddedWhileTheServerRuns) {
  test::LoadSchema("vzq_online");
  RunSql("CREATE INDEX by_card ON bss_log (kartu_number)", "vzq_online");
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  test::TestServer server;
  ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
  through.port = relay.port();
  server.dm().ApplyMyCon2Settings(through);
  const WebRequest byCard{"GET", "/bss_log", {}, R"({"kartu_number":"-1"})", true};
  const auto classOf = [&] { return Name(server.web().ClassOf(byCard)); };
  ASSERT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"0"})").status, 200);
  ASSERT_TRUE(test::WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; }));
  ASSERT_STREQ(classOf(), "bounded");

  RunSql("DROP INDEX by_card ON bss_log", "vzq_online");
  // The read of the log, judged bounded, now scans it: slowly, here, as it
  // reaches the database late.
  relay.DelayRequestsWith("bss_log", 1200ms);
  const auto dropped = Clock::now();
  ASSERT_EQ(server.Send("GET", "/bss_log", R"({"kartu_number":"-1"})").status, 200);
  EXPECT_TRUE(test::WaitFor([&] { return std::string(classOf()) == "whole"; }, 15s))
      << "still judged by the dropped index " << test::Millis(Clock::now() - dropped) << " ms after the drop";
  std::cout << "judged whole " << test::Millis(Clock::now() - dropped) << " ms after the drop\n";
  EXPECT_TRUE(relay.WaitForRequest("EXPLAIN select * from bss_log", 0ms)) << "read again with no plan asked";
  relay.DelayRequestsWith("", 0ms);

  RunSql("CREATE INDEX by_card ON bss_log (kartu_number)", "vzq_online");
  const auto added = Clock::now();
  EXPECT_TRUE(test::WaitFor([&] { return std::string(classOf()) == "bounded"; }, 45s, 200ms))
      << "the index added is not counted " << test::Millis(Clock::now() - added) << " ms later";
  std::cout << "judged bounded again " << test::Millis(Clock::now() - added) << " ms after the index was added\n";
  RunSql("DROP INDEX by_card ON bss_log", "vzq_online");
}

// Whether the description knows the index by_card of the log.
bool KnowsByCard(const std::shared_ptr<const TableIndexes>& indexes) {
  const std::vector<IndexDef>* of = indexes ? indexes->of("", "bss_log") : nullptr;
  return of && std::any_of(of->begin(), of->end(), [](const IndexDef& i) { return i.name == "by_card"; });
}

// The index is dropped while every session of the pool serves reads judged
// bounded by it, each session given back and taken again at once by the next
// read, as a full line of clients does: a dropped index matters most when
// the database is busiest. Each read now scans the log (slowly, here, as it
// reaches the database late), and the description is read again within the
// plan's pause and a read's time: on a session handed to it as one comes
// back, not one it must find idle by chance.
TEST(ReadClass, AnIndexDroppedWhileEverySessionReadsByItIsNoticedWithinMoments) {
  constexpr int kSessions = 4;
  constexpr auto kScan = 1200ms;  // longer than a bounded read can take
  // The plan is asked no sooner than its pause after the first read, on the
  // next session to come back; the plan and the read then wait behind the
  // relay as the scans do.
  constexpr auto kNoticedWithin = IndexDescription::kEarliestAgain + 3 * kScan + 3s;
  test::LoadSchema("vzq_online");
  RunSql("CREATE INDEX by_card ON bss_log (kartu_number)", "vzq_online");
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
  through.port = relay.port();
  ConnectionPool pool([&] { return through; }, kSessions);
  { auto first = pool.acquire(); }
  ASSERT_TRUE(KnowsByCard(pool.indexes()));

  RunSql("DROP INDEX by_card ON bss_log", "vzq_online");
  relay.DelayRequestsWith("from bss_log", kScan);
  const auto dropped = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kSessions; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        test::ErrorOf([&] {
          auto lease = pool.acquire(nullptr, /*bounded=*/true);
          lease->selectValue("select * from bss_log WHERE kartu_number = -1 LIMIT 1000");
          ++reads;
        });
      }
    });
  struct StopAtEnd {
    std::atomic<bool>& stop;
    std::vector<std::thread>& readers;
    ~StopAtEnd() {
      stop = true;
      for (auto& r : readers) r.join();
    }
  } stopAtEnd{stop, readers};
  EXPECT_TRUE(test::WaitFor([&] { return !KnowsByCard(pool.indexes()); }, kNoticedWithin, 50ms))
      << "the dropped index still counted " << test::Millis(Clock::now() - dropped) << " ms after the drop, "
      << reads.load() << " reads later";
  std::cout << "the drop was noticed " << test::Millis(Clock::now() - dropped) << " ms after it, "
            << reads.load() << " reads later\n";
  EXPECT_LE(pool.placesTaken(), static_cast<std::size_t>(kSessions));
}

// A core-banking schema often holds a table per period besides the ones the
// server reads: thousands of them. The description asks only about the
// catalogue's tables, so the tables the database opens for it (counted by
// the database itself, its table cache warm) are as many with 3,000 tables
// more in the schema, and none of those is described.
TEST(ReadClass, TheDescriptionCostsWhatTheCatalogueNamesNotWhatTheSchemaHolds) {
  test::LoadSchema("vzq_online");
  const std::string schema = "lumora_periods";
  RunSql("DROP DATABASE IF EXISTS " + schema + "; CREATE DATABASE " + schema);
  // The tables a quarter each: made, and dropped, on four sessions at once,
  // which the database does faster.
  constexpr int kPeriods = 3000;
  const auto onFourSessions = [&](const std::function<std::string(int)>& statementOf) {
    std::vector<std::thread> sessions;
    for (int part = 0; part < 4; ++part)
      sessions.emplace_back([&, part] {
        std::string sql;
        for (int i = part; i < kPeriods; i += 4) sql += statementOf(i);
        RunSql(sql, schema);
      });
    for (auto& s : sessions) s.join();
  };
  struct Drop {
    std::function<void()> drop;
    ~Drop() { drop(); }
  } drop{[&] {
    const auto dropping = Clock::now();
    onFourSessions([](int i) { return "DROP TABLE IF EXISTS saldo_" + std::to_string(i) + ";"; });
    RunSql("DROP DATABASE IF EXISTS " + schema);
    std::cout << "dropped in " << test::Millis(Clock::now() - dropping) << " ms\n";
  }};
  RunSql("CREATE TABLE sync_tabel LIKE vzq_online.sync_tabel; CREATE TABLE bss_log LIKE vzq_online.bss_log;"
         "CREATE INDEX by_card ON bss_log (kartu_number)",
         schema);
  const auto settings = [&] { return DbConfig::FromEnv().Settings(schema); };
  // The description as the pool reads it, and the tables the database
  // opened for it the second time (an open that misses the table cache
  // counts more than one).
  const auto describe = [&](long long* opened) {
    Session s(settings);
    s.connect();
    const auto read = [&] {
      return ReadTableIndexes(s.handle(), schema, TablesToDescribe(), CallBound{Clock::now() + 30s, nullptr});
    };
    const auto opens = [&] {
      long long n = 0;
      RowCursor c = s.open("SHOW SESSION STATUS WHERE Variable_name IN ('Table_open_cache_hits', "
                           "'Table_open_cache_misses')");
      while (c.next()) n += std::stoll(c.text(1));
      return n;
    };
    read();
    const long long before = opens();
    TableIndexes described = read();
    *opened = opens() - before;
    return described;
  };
  long long few = 0;
  describe(&few);

  const auto creating = Clock::now();
  onFourSessions(
      [](int i) { return "CREATE TABLE saldo_" + std::to_string(i) + " (id INT PRIMARY KEY, nilai DOUBLE);"; });
  std::cout << kPeriods << " tables created in " << test::Millis(Clock::now() - creating) << " ms\n";

  long long many = 0;
  const TableIndexes described = describe(&many);
  std::cout << "tables opened for the description: " << few << " beside the catalogue's tables alone, " << many
            << " beside " << kPeriods << " more\n";
  EXPECT_EQ(many, few);
  EXPECT_GT(few, 0);
  EXPECT_EQ(described.of("", "saldo_0"), nullptr);
  ASSERT_NE(described.of("", "bss_log"), nullptr);
  EXPECT_EQ(described.of("", "bss_log")->size(), 2u);  // its key and by_card

  // The pool's own first read, on its first session.
  ConnectionPool pool(settings, 4);
  { auto lease = pool.acquire(); }
  ASSERT_NE(pool.indexes(), nullptr);
  EXPECT_NE(pool.indexes()->of("", "sync_tabel"), nullptr);
  EXPECT_EQ(pool.indexes()->of("", "saldo_2999"), nullptr);
}

// A read of the description that fails (here its session is lost while the
// database has not answered yet) is tried again a second later, not at the
// next 30-second turn: until it is read, every request is judged whole.
TEST(ReadClass, ADescriptionThatCouldNotBeReadIsTriedAgainWithinSeconds) {
  test::LoadSchema("vzq_online");
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  test::TestServer server;
  ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
  through.port = relay.port();
  server.dm().ApplyMyCon2Settings(through);
  relay.DelayRequestsWith("information_schema.STATISTICS", 2s);
  std::thread client([&] { EXPECT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"0"})").status, 200); });
  ASSERT_TRUE(relay.WaitForRequest("information_schema.STATISTICS", 10s));
  relay.SeverClients();
  relay.DelayRequestsWith("", 0ms);
  const auto failed = Clock::now();
  client.join();
  EXPECT_TRUE(test::WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; }, 10s))
      << "not read " << test::Millis(Clock::now() - failed) << " ms after the read failed";
  std::cout << "read " << test::Millis(Clock::now() - failed) << " ms after the first read failed\n";
}

// A teller holds a row that a client's keyed upsert locks: its count waits
// for the lock well over a second, as no look-up by key can take. That is
// no index gone: the pool asks the database for the statement's plan, finds
// it goes through the primary key, and reads no description again.
TEST(ReadClass, ABoundedReadThatWaitedForARowLockHasNoDescriptionReadAgain) {
  test::LoadSchemaForCutOffWork();
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  test::TestServer server;
  ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
  through.port = relay.port();
  server.dm().ApplyMyCon2Settings(through);
  ASSERT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"0"})").status, 200);
  ASSERT_TRUE(test::WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; }));
  const auto known = server.dm().MyCon2().indexes();
  const std::string upsert = R"({"id":"1","nama_tabel":"kredit","body":"b","flag_data":"0","keterangan":"k"})";
  ASSERT_STREQ(Name(server.web().ClassOf(WebRequest{"POST", "/sync_tabel", {}, upsert, true})), "bounded");
  relay.ForgetRequests();

  Session teller([] { return DbConfig::FromEnv().Settings("vzq_online"); });
  teller.begin();
  teller.selectValue("SELECT keterangan FROM sync_tabel WHERE id = 1 FOR UPDATE");
  int status = 0;
  std::thread client([&] { status = server.Send("POST", "/sync_tabel", upsert).status; });
  ASSERT_TRUE(relay.WaitForRequest("FOR UPDATE", 10s));
  std::this_thread::sleep_for(1500ms);  // the count waits this long for the row
  teller.rollback();
  client.join();
  EXPECT_EQ(status, 200);

  EXPECT_TRUE(relay.WaitForRequest("EXPLAIN SELECT COUNT(*) FROM", 15s)) << "the plan was not asked";
  EXPECT_FALSE(relay.WaitForRequest("information_schema", 2s)) << "the description was read again";
  EXPECT_EQ(server.dm().MyCon2().indexes(), known);
}

// A bounded read whose statement keeps a locking clause in a subquery runs
// long. Its plan is not asked: the database may run the subquery while it
// plans, and take the lock the clause asks for. It is judged as a plan that
// scans: the indexes are read again.
TEST(ReadClass, ABoundedReadKeepingALockingClauseInASubqueryHasTheIndexesReadWithNoPlanAsked) {
  test::LoadSchemaForCutOffWork();
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
  through.port = relay.port();
  ConnectionPool pool([&] { return through; }, 2);
  { auto first = pool.acquire(); }
  const auto known = pool.indexes();
  ASSERT_NE(known, nullptr);
  relay.ForgetRequests();

  // Slow here as it reaches the database late.
  relay.DelayRequestsWith("FOR UPDATE)", 1200ms);
  {
    auto lease = pool.acquire(nullptr, /*bounded=*/true);
    EXPECT_EQ(lease->selectValue("SELECT COUNT(*) FROM sync_tabel WHERE id IN "
                                 "(SELECT id FROM sync_tabel WHERE id = '1' FOR UPDATE)"),
              "1");
  }
  relay.DelayRequestsWith("", 0ms);
  EXPECT_TRUE(relay.WaitForRequest("information_schema.STATISTICS", 15s)) << "the indexes were not read again";
  EXPECT_TRUE(test::WaitFor([&] { return pool.indexes() != known; })) << "no new description kept";
  EXPECT_FALSE(relay.WaitForRequest("EXPLAIN", 0ms)) << "the plan was asked";
}

// Many clients asking for a card's log by a column no index leads: each such
// read scans the whole log, page or not. Held up by a lock, at most the
// whole-read places' worth of them run at once, and a look-up by key still
// comes through at once.
TEST(ReadClass, ScansOfAPageWaitForTheWholeReadPlacesWhileLookUpsGoOn) {
  test::LoadSchema("vzq_online");
  test::TestServer server;
  // The first request connects the pool, which learns the indexes.
  ASSERT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"0"})").status, 200);
  ASSERT_TRUE(test::WaitFor([&] { return server.dm().MyCon2().indexes() != nullptr; }));

  Session holder([] { return DbConfig::FromEnv().Settings(""); });
  holder.execute("LOCK TABLES vzq_online.bss_log WRITE");
  constexpr int kClients = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      if (server.Send("GET", "/bss_log", R"({"kartu_number":"-1"})").status == 200) ++answered;
    });
  const int limit = static_cast<int>(HttpServer::WholeAtOnce());
  // Every read that was let in waits for the lock; the count is taken over
  // a second and a half after the first arrive.
  EXPECT_TRUE(test::WaitFor([&] { return ReadsOf("bss_log") >= std::min(limit, kClients); }));
  int most = 0;
  for (const auto until = Clock::now() + 1500ms; Clock::now() < until;) {
    most = std::max(most, ReadsOf("bss_log"));
    std::this_thread::sleep_for(20ms);
  }
  const auto asked = Clock::now();
  const auto lookUp = server.Send("GET", "/sync_tabel", R"({"id":"0"})");
  const auto took = Clock::now() - asked;
  holder.execute("UNLOCK TABLES");
  for (auto& c : clients) c.join();

  std::cout << "scans of bss_log at once: " << most << " (whole-read places: " << limit << "); the look-up took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LE(most, limit) << "scans of a whole table ran as look-ups";
  EXPECT_EQ(lookUp.status, 200);
  EXPECT_LT(took, 1s) << "a look-up by key waited behind scans";
  EXPECT_EQ(answered.load(), kClients);
}

}  // namespace
}  // namespace lumora
