// A read's class against the real database: a read the database must scan
// a whole table for waits for a whole-read place, however few rows its
// LIMIT lets through, so clients that send it at once cannot take the slots
// look-ups need.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/Session.h"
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

// A bank drops an index while the server runs (a rebuild does), and adds it
// back later: the classes follow the database. A read judged bounded that
// runs longer than one can has the description read again soon; and it is
// read again on a schedule besides, so an index added counts without a
// restart.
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
  relay.DelayRequestsWith("", 0ms);

  RunSql("CREATE INDEX by_card ON bss_log (kartu_number)", "vzq_online");
  const auto added = Clock::now();
  EXPECT_TRUE(test::WaitFor([&] { return std::string(classOf()) == "bounded"; }, 45s, 200ms))
      << "the index added is not counted " << test::Millis(Clock::now() - added) << " ms later";
  std::cout << "judged bounded again " << test::Millis(Clock::now() - added) << " ms after the index was added\n";
  RunSql("DROP INDEX by_card ON bss_log", "vzq_online");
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
