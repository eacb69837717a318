// Stop ends the server within its bound whatever the database does: while
// statements wait for locks, while the database has stopped answering (a
// relay that stops forwarding), while a session is being given back after
// a failed write; through the server's own path, the headless program's
// SIGTERM included, which then exits 0. A write cut off by the stop is
// rolled back in the database, never stored once its lock goes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/http/HttpServer.h"
#include "framework/ini/IniFile.h"
#include "framework/request/MyTemLib.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/DbRelay.h"
#include "tests/support/HeadlessProgram.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::DbConfig;
using test::WaitFor;
using test::QueryValue;
using test::RunSql;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bound Stop keeps; the sanitizers' build runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kStopWithin = 2 * HttpServer::kStopWithin;
#else
constexpr auto kStopWithin = HttpServer::kStopWithin;
#endif
constexpr const char* kApp = test::kAppAccount;

// Statements of the test schema's sessions that the database runs and that
// read or write `table`.
int StatementsOn(const std::string& table) {
  return std::stoi(QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = 'vzq_online' AND "
                              "command = 'Query' AND info LIKE '%" + table + "%'", "")
                       .value_or("0"));
}

class Stop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchemaForCutOffWork();
  }
  void SetUp() override {
    RunSql("UPDATE sync_tabel SET keterangan = 'as stored', flag_data = 0 WHERE id = 1", "vzq_online");
  }
  // The database stalls every new session of the application's account for
  // a while just after its login (init_connect runs for accounts without
  // special privileges), until the guard goes. A session stalled so is not
  // in the process list yet: the database counts it among its connections.
  struct StallAfterLogin {
    StallAfterLogin() : before(Connections()) { RunSql("SET GLOBAL init_connect = 'DO SLEEP(6)'"); }
    ~StallAfterLogin() {
      RunSql("SET GLOBAL init_connect = ''");
      test::EndSessionsOf(kApp);
      // Those still stalled end by themselves: the tests after see none.
      WaitFor([&] { return Connections() <= before; }, 15s);
    }
    int Stalled() const { return Connections() - before; }
    static int Connections() {
      return std::stoi(QueryValue("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                  "VARIABLE_NAME = 'THREADS_CONNECTED'", "")
                           .value_or("0"));
    }
    const int before;
  };
  static std::string Stored() {
    return QueryValue("SELECT CONCAT(keterangan, '/', flag_data) FROM sync_tabel WHERE id = 1").value_or("?");
  }
  // A test server whose sessions all go through the relay, `sessions` of
  // them connected.
  static std::unique_ptr<test::TestServer> ServerThrough(test::DbRelay& relay, int sessions = 1) {
    auto server = std::make_unique<test::TestServer>();
    ConnectSettings through = DbConfig::FromEnv().Settings("vzq_online");
    through.port = relay.port();
    server->dm().ApplyMyCon2Settings(through);
    std::vector<ConnectionPool::Lease> warm;
    for (int i = 0; i < sessions; ++i) warm.push_back(server->dm().MyCon2().acquire());
    return server;
  }
};

// The database stops answering with statements in flight, read and write:
// Stop cuts them off at this end by its deadline, and the server and its
// sessions are gone within the bound.
TEST_F(Stop, EndsWithinItsBoundWhileTheDatabaseHasStoppedAnswering) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto server = ServerThrough(relay, 3);
  relay.Freeze();
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  clients.push_back(std::make_unique<test::HangingClient>(server->port(), "GET", "/kredit", R"({"no_rekening":"K001"})"));
  clients.push_back(std::make_unique<test::HangingClient>(server->port(), "GET", "/nasabah", R"({"nasabah_id":"1"})"));
  clients.push_back(
      std::make_unique<test::HangingClient>(server->port(), "PUT", "/sync_tabel", R"({"id":"1","keterangan":"stalled"})"));
  // The write's transaction begins first: its statement waits behind that.
  for (const char* sent : {"kredit", "nasabah", "START TRANSACTION"})
    ASSERT_TRUE(relay.WaitForRequest(sent, 10s)) << sent;
  const auto stop = Clock::now();
  server.reset();  // Stop, and the server's pools closed
  const auto took = Clock::now() - stop;
  std::cout << "stopped and closed in " << test::Millis(took) << " ms, the database not answering\n";
  EXPECT_LT(took, kStopWithin);
  for (auto& c : clients) EXPECT_TRUE(c->AnsweredOrClosedWithin(0ms));
}

// Requests open sessions on a database that stalls just after each login:
// Stop gives the connects up, their first question included, within its
// bound.
TEST_F(Stop, EndsWithinItsBoundWhileSessionsOpenOnADatabaseThatStallsAfterALogin) {
  test::MakeAccount(kApp, "SELECT, INSERT, UPDATE, DELETE");
  auto server = std::make_unique<test::TestServer>();
  server->dm().ApplyMyCon2Settings(test::As(kApp));
  // Up and serving (as the program is once it listens) before the stall.
  ASSERT_EQ(server->Send("GET", "/kredit", R"({"no_rekening":"K001"})").status, 200);
  StallAfterLogin stall;
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  for (int i = 0; i < 12; ++i)
    clients.push_back(std::make_unique<test::HangingClient>(server->port(), "GET", "/kredit", R"({"no_rekening":"K001"})"));
  ASSERT_TRUE(WaitFor([&] { return stall.Stalled() >= 6; })) << stall.Stalled();
  const auto stop = Clock::now();
  server.reset();
  const auto took = Clock::now() - stop;
  std::cout << "stopped and closed in " << test::Millis(took) << " ms, " << stall.Stalled()
            << " sessions stalled after their login\n";
  EXPECT_LT(took, kStopWithin);
  for (auto& c : clients) EXPECT_TRUE(c->AnsweredOrClosedWithin(0ms));
}

// A database that stalls just after a login holds a new session no longer
// than the connect timeout, its first question included: the connect fails
// then, and a request waiting for it is not held until the stall ends.
TEST_F(Stop, AConnectToADatabaseThatStallsAfterALoginFailsWithinTheConnectTimeout) {
  test::MakeAccount(kApp, "SELECT, INSERT, UPDATE, DELETE");
  ConnectSettings settings = test::As(kApp);
  settings.connectTimeoutSeconds = 1;
  ConnectionPool pool([&] { return settings; }, 2);
  StallAfterLogin stall;
  const auto start = Clock::now();
  const std::string error = test::ErrorOf([&] { pool.acquire(); });
  const auto took = Clock::now() - start;
  std::cout << "the connect failed after " << test::Millis(took) << " ms: " << error << "\n";
  EXPECT_NE(error, "");
  EXPECT_LT(took, 3s) << "the connect waited for the stall";
}

// A login that trickles in (a link that barely moves, a database too busy to
// do more than dribble out its answers) holds a new session no longer than
// the connect timeout either, though each of its waits is short and the
// caller sets no bound of its own: the connect fails then. Before its
// greeting is whole, and in the answer to its login.
TEST_F(Stop, ALoginThatTricklesInFailsWithinTheConnectTimeout) {
  constexpr auto kConnectTimeout = 2s;
  // Each byte comes well within the wait the connector allows for one.
  constexpr auto kByteEvery = 500ms;
  const struct {
    const char* what;
    std::string after;  // what the client has sent when the trickle begins
  } cases[] = {
      {"its greeting", ""},
      {"the answer to its login", DbConfig::FromEnv().user},  // the login names the account
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    relay.TrickleRepliesAfter(c.after, kByteEvery);
    ConnectSettings settings = DbConfig::FromEnv().Settings("vzq_online");
    settings.port = relay.port();
    settings.connectTimeoutSeconds = static_cast<unsigned>(kConnectTimeout.count());
    ConnectionPool pool([&] { return settings; }, 1);
    const auto start = Clock::now();
    auto connect = std::async(std::launch::async, [&] { return test::ErrorOf([&] { pool.acquire(); }); });
    if (connect.wait_for(kConnectTimeout + 2500ms) != std::future_status::ready) {
      ADD_FAILURE() << "the connect still went on " << test::Millis(Clock::now() - start) << " ms after it began";
      pool.CancelWork();  // gives the connect up, so the test ends
    }
    const std::string error = connect.get();
    std::cout << c.what << ": the connect failed after " << test::Millis(Clock::now() - start) << " ms: " << error
              << "\n";
    EXPECT_NE(error, "");
  }
}

// Stop lands while a session is being given back after a failed write (its
// variables being cleared, the database slow to answer): the session is
// cut off with the rest, and never reached once it has gone.
TEST_F(Stop, LandingWhileASessionIsGivenBackAfterAFailedWriteIsSafe) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto server = ServerThrough(relay);
  // The failed write set @pv_flag; the session's give-back clears it.
  relay.DelayRepliesAfter("SET @`", 500ms);
  test::HangingClient client(server->port(), "POST", "/sync_tabel",
                R"({"id":"1","nama_tabel":"kredit","body":"b","flag_data":"not a number","keterangan":"k"})");
  ASSERT_TRUE(relay.WaitForRequest("SET @`", 10s));
  const auto stop = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - stop, kStopWithin);
  EXPECT_EQ(Stored(), "as stored/0");
}

// ------------------------------------------------------------ the program

// The program itself, headless, on the test database (or on a relay in
// front of it), stopped with SIGTERM as systemctl stops it.
class HeadlessStop : public Stop {
 protected:
  void SetUp() override {
    Stop::SetUp();
    dir_ = fs::temp_directory_path() / ("lumora-stop-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    port_ = test::FreePort();
    RunSql("DELETE FROM parameter; INSERT INTO parameter (id, value) VALUES "
           "('PORT_API_LUMORAONLINE', '" + std::to_string(port_) + "'), ('CEK_LAST_VERSION_API_NOVU', 'TIDAK')",
           "vzq_online");
    setenv("LUMORA_API_SECRET", test::kSecret, 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the program on the database at `dbPort` and waits until it listens.
  std::unique_ptr<test::HeadlessProgram> Start(unsigned short dbPort, const std::string& user = "") {
    DbConfig c = DbConfig::FromEnv();
    if (!user.empty()) {
      c.user = test::As(user).user;
      c.password = test::As(user).password;
    }
    const std::string ini = (dir_ / "api-lumora.ini").string();
    IniSetStringValue(ini, "KONEKSI_01", "Name", "Test");
    IniSetStringValue(ini, "KONEKSI_01", "Host", c.host);
    IniSetStringValue(ini, "KONEKSI_01", "Port", std::to_string(dbPort));
    IniSetStringValue(ini, "KONEKSI_01", "UserName", EncryptPass(c.user));
    IniSetStringValue(ini, "KONEKSI_01", "Password", EncryptPass(c.password));
    IniSetStringValue(ini, "KONEKSI_01", "DatabaseName", "vzq_online");
    auto program = std::make_unique<test::HeadlessProgram>(LUMORA_PROGRAM, ini, dir_ / "program.log");
    EXPECT_TRUE(WaitFor([&] {
      try {
        return test::Send(port_, "GET", "/sync_tabel", R"({"id":"1"})").status == 200;
      } catch (const std::exception&) {
        return false;
      }
    }, 30s)) << "the program did not come up";
    return program;
  }

  fs::path dir_;
  unsigned short port_ = 0;
};

struct StopCase {
  const char* what;
  bool stalled;  // the database stops answering (else a row lock holds the write)
};

TEST_F(HeadlessStop, SigtermEndsTheProgramWithinTheBoundWhileSessionsOpenOnADatabaseThatStallsAfterALogin) {
  test::MakeAccount(kApp, "SELECT, INSERT, UPDATE, DELETE");
  auto program = Start(static_cast<unsigned short>(DbConfig::FromEnv().port), kApp);
  StallAfterLogin stall;  // from now on: the program is up
  std::vector<std::unique_ptr<test::HangingClient>> clients;
  for (int i = 0; i < 12; ++i)
    clients.push_back(std::make_unique<test::HangingClient>(port_, "GET", "/kredit", R"({"no_rekening":"K001"})"));
  ASSERT_TRUE(WaitFor([&] { return stall.Stalled() >= 6; })) << stall.Stalled();
  int status = 0;
  const auto signalled = Clock::now();
  ASSERT_TRUE(program->EndsWithin(SIGTERM, kStopWithin, &status)) << "still running";
  std::cout << "ended " << test::Millis(Clock::now() - signalled) << " ms after SIGTERM, sessions stalled after their login\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST_F(HeadlessStop, SigtermEndsTheProgramWithinTheBoundAndAWriteCutOffNeverLandsLater) {
  const StopCase cases[] = {
      {"a write waiting for a row lock", false},
      {"the database not answering", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    auto program = Start(relay.port());
    Session rowHolder([] { return DbConfig::FromEnv().Settings(""); });
    if (c.stalled) {
      relay.Freeze();
    } else {
      rowHolder.begin();
      rowHolder.selectValue("SELECT keterangan FROM vzq_online.sync_tabel WHERE id = 1 FOR UPDATE");
    }
    test::HangingClient client(port_, "PUT", "/sync_tabel", R"({"id":"1","keterangan":"cut off"})");
    if (c.stalled)
      ASSERT_TRUE(relay.WaitForRequest("START TRANSACTION", 10s));
    else
      ASSERT_TRUE(WaitFor([] { return StatementsOn("sync_tabel") == 1; }));
    int status = 0;
    const auto signalled = Clock::now();
    ASSERT_TRUE(program->EndsWithin(SIGTERM, kStopWithin, &status)) << "still running";
    std::cout << c.what << ": ended " << test::Millis(Clock::now() - signalled) << " ms after SIGTERM\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(client.AnsweredOrClosedWithin(0ms));
    if (!c.stalled) {
      EXPECT_EQ(StatementsOn("sync_tabel"), 0);  // ended in the database by the stop
      rowHolder.commit();
      EXPECT_EQ(test::ValueAfterWaitingWrites("SELECT CONCAT(keterangan, '/', flag_data) FROM sync_tabel WHERE id = 1"),
                "as stored/0");
    }
  }
}

}  // namespace
}  // namespace lumora
