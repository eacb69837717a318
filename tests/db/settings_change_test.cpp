// The operator picks another profile while the server runs (the database of
// before may be slow: that is when an operator switches): from then on every
// request is served on the new database. A session of the settings of before
// is never lent or kept, whether its check on borrow, its connect or its
// return was under way when the change came.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "framework/db/ConnectionPool.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using namespace std::chrono_literals;

// A COM_PING as a client sends it: length 1, sequence 0, command 0x0e.
const std::string kPing("\x01\x00\x00\x00\x0e", 5);

class SettingsChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The old database (the first test server) and the new one (the second),
    // each with the row a write changes.
    test::LoadSchemaForCutOffWork();
    test::LoadSchema("vzq_online", /*second=*/true);
    RunSql("INSERT INTO sync_tabel (id, nama_tabel, keterangan, flag_data) VALUES (1, 'kredit', 'as stored', 0)",
           "vzq_online", /*second=*/true);
  }
};

// The operator changes the profile while a session that sat idle is being
// checked (its ping's answer held on its way): the session checked on the
// old database is closed, and the write that waited for it lands in the new
// one.
TEST_F(SettingsChange, AWriteWhoseSessionWasCheckedAcrossAChangeLandsInTheNewDatabase) {
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay relay(static_cast<unsigned short>(db.port));
  test::TestServer server;
  ConnectSettings before = db.Settings("vzq_online");
  before.port = relay.port();
  server.dm().ApplyMyCon2Settings(before);
  ASSERT_EQ(server.Send("GET", "/sync_tabel", R"({"id":"1"})").status, 200);  // a session, idle from now on
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);

  // Answered within the check's second: the old database is slow, not gone.
  relay.DelayRequestsWith(kPing, 700ms);
  auto write = std::async(std::launch::async, [&] {
    return server.Send("PUT", "/sync_tabel", R"({"id":"1","keterangan":"after the change"})");
  });
  ASSERT_TRUE(relay.WaitForRequest(kPing, 5s)) << "the idle session was not checked";
  server.dm().ApplyMyCon2Settings(db.Settings("vzq_online", /*second=*/true));
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  const test::HttpReply reply = write.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Successfully Updated Data!"), std::string::npos) << reply.body;
  EXPECT_EQ(QueryValue("SELECT keterangan FROM sync_tabel WHERE id = 1", "vzq_online", /*second=*/true),
            "after the change");
  EXPECT_EQ(QueryValue("SELECT keterangan FROM sync_tabel WHERE id = 1"), "as stored");
}

// The settings change while a session connects (its settings read, its
// login on its way): it may have reached the old database, so it connects
// again before it serves.
TEST_F(SettingsChange, ASessionConnectedAcrossAChangeConnectsAgainBeforeItServes) {
  const DbConfig db = DbConfig::FromEnv();
  std::atomic<bool> changed{false};
  ConnectionPool* poolOf = nullptr;
  const auto asker = std::this_thread::get_id();
  ConnectionPool pool([&] {
    // The change comes right after the test's session read the settings of
    // before (the pool's own control session connects as it likes).
    if (std::this_thread::get_id() == asker && !changed.exchange(true)) {
      const ConnectSettings old = db.Settings("vzq_online");
      poolOf->invalidate();
      return old;
    }
    return db.Settings("vzq_online", /*second=*/true);
  });
  poolOf = &pool;
  auto lease = pool.acquire();
  EXPECT_TRUE(changed);
  EXPECT_EQ(lease->selectValue("SELECT @@port"), std::to_string(db.port2));
}

// A session comes back from a request after the change: it is closed, not
// kept for the next request.
TEST_F(SettingsChange, ASessionGivenBackAfterAChangeIsClosed) {
  const DbConfig db = DbConfig::FromEnv();
  std::atomic<bool> second{false};
  ConnectionPool pool([&] { return db.Settings("vzq_online", second.load()); });
  {
    auto lease = pool.acquire();
    ASSERT_EQ(lease->selectValue("SELECT @@port"), std::to_string(db.port));
    second = true;
    pool.invalidate();
  }
  EXPECT_EQ(pool.acquire()->selectValue("SELECT @@port"), std::to_string(db.port2));
}

// The profile changes again and again while a request's session connects
// (a script rewriting the profiles in a loop, say): the request connects
// again after each change for as long as it waits for a session, and no
// longer: it fails then, rather than hold its thread until the changes stop.
TEST_F(SettingsChange, ARequestWhoseSettingsKeepChangingWaitsNoLongerThanForASession) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  relay.DelayRequests(20ms);  // every connect outlasts the pause between two changes
  ConnectionPool pool(
      [&relay] {
        ConnectSettings s = DbConfig::FromEnv().Settings("vzq_online");
        s.port = relay.port();
        return s;
      },
      4, /*describe=*/false);
  std::atomic<bool> changing{true};
  std::thread changes([&] {
    while (changing) {
      pool.invalidate();
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto asked = std::chrono::steady_clock::now();
  auto request = std::async(std::launch::async, [&] {
    return test::ErrorOf([&] { pool.acquire()->selectValue("SELECT 1"); });
  });
  const bool ended = request.wait_for(ConnectionPool::kWaitForSession + 5s) == std::future_status::ready;
  changing = false;
  changes.join();
  ASSERT_TRUE(ended) << "still connecting " << test::Millis(std::chrono::steady_clock::now() - asked)
                     << " ms after its request, its wait for a session long over";
  EXPECT_EQ(request.get(), "the connection's settings kept changing while a session connected");
}

}  // namespace
}  // namespace lumora
