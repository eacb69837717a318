// The database's own incidents, against real MariaDB servers behind a relay
// that plays the network: a failover to a standby and a restart whose new
// sessions take the old thread ids. Sessions lost in the middle of a
// statement hold their places only until the control session reaches the
// database again and judges them by node: the pool has every place back,
// its lost reads run again on the database reached, nothing connects in a
// loop to look for a node that is gone, and no session of another client
// that took an old id is ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/StatementCut.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::RunSql;
using test::WaitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "incidents";
constexpr std::size_t kPlaces = 4;
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kPrompt = 20s;
constexpr int kSlower = 2;  // the sanitizers' build runs several times slower
#else
constexpr auto kPrompt = 10s;
constexpr int kSlower = 1;
#endif

// A session of the tests' own on the server at `port` (naming no schema,
// so it is never taken for the pool's).
ConnectSettings At(unsigned port, const std::string& schema = "") {
  ConnectSettings s = DbConfig::FromEnv().Settings(schema);
  s.port = port;
  return s;
}

long long Connections(Session& on) {
  return std::stoll(on.selectValue("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                   "VARIABLE_NAME = 'CONNECTIONS'")
                        .value_or("0"));
}

class Incidents : public ::testing::Test {
 protected:
  // A pool of the incidents' schema (on the second test server when
  // `second`) through the relay.
  static std::unique_ptr<ConnectionPool> PoolThrough(test::DbRelay& relay, bool second = false) {
    return std::make_unique<ConnectionPool>(
        [&relay, second] {
          ConnectSettings s = DbConfig::FromEnv().Settings(kSchema, second);
          s.port = relay.port();
          return s;
        },
        kPlaces);
  }
  // Restarts the second test server on its port (its data kept): a new run.
  static void RestartTheSecond() {
    const DbConfig db = DbConfig::FromEnv();
    const char* name = std::getenv("LUMORA_TEST_DB2_NAME");
    const std::string restart = db.scriptsDir + "/mariadb.sh restart " + (name ? name : "second") + " " +
                                std::to_string(db.port2) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(restart.c_str()), 0) << restart;
  }

  static void SetUpTestSuite() {
    for (bool second : {false, true}) {
      RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema, "", second);
      RunSql("DROP TABLE IF EXISTS account; CREATE TABLE account (id INT PRIMARY KEY, balance INT NOT NULL);"
             "INSERT INTO account VALUES (1, " + std::string(second ? "200" : "100") + ")",
             kSchema, second);
    }
  }

  // A session on every place of the pool, given back in turn: the one given
  // back last is the first a request gets. The ids of the others, in order;
  // `last` sees the last one before it goes back.
  static std::vector<std::string> GivenBackInTurn(ConnectionPool& pool, const std::function<void(Session&)>& last) {
    std::vector<ConnectionPool::Lease> leases;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < kPlaces; ++i) leases.push_back(pool.acquire());
    for (std::size_t i = 0; i + 1 < kPlaces; ++i) others.push_back(test::ConnectionId(*leases[i]));
    if (last) last(*leases.back());
    for (auto& lease : leases) lease = {};
    std::sort(others.begin(), others.end());
    return others;
  }
  // The ids of the sessions the next requests get, one short of every place,
  // in order.
  static std::vector<std::string> ServedNext(ConnectionPool& pool) {
    std::vector<ConnectionPool::Lease> next;
    std::vector<std::string> served;
    for (std::size_t i = 0; i + 1 < kPlaces; ++i) {
      next.push_back(pool.acquire());
      served.push_back(test::ConnectionId(*next.back()));
    }
    std::sort(served.begin(), served.end());
    return served;
  }

  // What a read on the pool gives, or the error it fails with.
  static std::string ValueOrError(ConnectionPool& pool, const std::string& sql) {
    std::string value;
    const std::string error = test::ErrorOf([&] { value = pool.acquire()->selectValue(sql).value_or("?"); });
    return error.empty() ? value : error;
  }
  // A read of the balance on the pool, waiting behind the table lock
  // `holder` holds on its database once this returns; `first` runs on the
  // read's thread before it asks for a session.
  static std::future<std::string> ReadBehindTheLock(ConnectionPool& pool, Session& holder,
                                                    const std::function<void()>& first = nullptr) {
    auto read = std::async(std::launch::async, [&pool, first] {
      if (first) first();
      return ValueOrError(pool, "SELECT balance FROM account WHERE id = 1");
    });
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = '" +
                                std::string(kSchema) + "' AND state LIKE 'Waiting for table%'";
    EXPECT_TRUE(WaitFor([&] { return holder.selectValue(waiting) == "1"; }, kPrompt));
    return read;
  }

  // A read behind the table lock `holder` holds, once it has been looked up
  // a while: not cut off, it runs on once the lock goes, on the session it
  // began on (`relay`, its way, took no new connection since `connects`).
  static void TheReadRunsOnOnce(std::future<std::string>& read, Session& holder, test::DbRelay& relay,
                                std::size_t connects) {
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "cut off while its node held it";
    holder.execute("UNLOCK TABLES");
    ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(read.get(), "100");
    EXPECT_EQ(relay.Accepted(), connects) << "run again on another session";
  }

  // Every place of the pool busy with a read that waits behind a table
  // lock held on the database at `port`; the reads' futures, each giving
  // its balance or its error, and their sessions' thread ids.
  struct Busy {
    std::vector<std::future<std::string>> reads;
    std::vector<std::string> ids;
  };
  static Busy ReadsBehindALock(ConnectionPool& pool, Session& onThatDatabase) {
    Busy busy;
    std::vector<std::promise<std::string>> started(kPlaces);
    for (std::size_t i = 0; i < kPlaces; ++i) {
      busy.reads.push_back(std::async(std::launch::async, [&pool, &started, i]() -> std::string {
        try {
          auto lease = pool.acquire();
          started[i].set_value(lease->selectValue("SELECT CONNECTION_ID()").value_or("?"));
          return lease->selectValue("SELECT balance FROM account WHERE id = 1").value_or("?");
        } catch (const DbError& e) {
          return e.what();
        }
      }));
    }
    for (auto& s : started) busy.ids.push_back(s.get_future().get());
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = '" +
                                std::string(kSchema) + "' AND state LIKE 'Waiting for table%'";
    EXPECT_TRUE(WaitFor([&] { return onThatDatabase.selectValue(waiting) == std::to_string(kPlaces); }, kPrompt));
    return busy;
  }

  // What the pool has once the database answers again: every place, each
  // read ended (run again there, when `balance` is given), statements side
  // by side on all its places, and no connect while it idles.
  static void EveryPlaceIsBack(ConnectionPool& pool, Busy& busy, Session& onTheDatabaseReached,
                               const std::string& balance = "") {
    for (auto& r : busy.reads) {
      ASSERT_EQ(r.wait_for(kPrompt), std::future_status::ready);
      const std::string got = r.get();
      if (!balance.empty()) {
        EXPECT_EQ(got, balance);  // the read ran again where the pool connects now
      }
    }
    // Every place runs a statement side by side with the others: one place
    // short, two of them would run one after the other, taking twice as long
    // (a margin that a loaded machine does not eat).
    const auto sideBySide = [&] {
      const auto start = Clock::now();
      std::vector<std::future<std::string>> side;
      for (std::size_t i = 0; i < kPlaces; ++i)
        side.push_back(std::async(std::launch::async, [&] {
          return pool.acquire()->selectValue("SELECT SLEEP(1)").value_or("?");
        }));
      bool all = true;
      for (auto& s : side) all = s.get() == "0" && all;
      return all && Clock::now() - start < 1900ms;
    };
    EXPECT_TRUE(WaitFor(sideBySide, kPrompt, 0ms)) << "fewer places than " << kPlaces;
    const long long before = Connections(onTheDatabaseReached);
    std::this_thread::sleep_for(3s);
    EXPECT_LE(Connections(onTheDatabaseReached) - before, 2) << "connects while idle";
  }
};

// The pool's database fails over to a standby with the same rows: the
// sessions lost with the first hold no place on the standby.
TEST_F(Incidents, AFailoverToAStandbyGivesEveryPlaceBack) {
  const DbConfig db = DbConfig::FromEnv();
  const auto first = static_cast<unsigned short>(db.port), standby = static_cast<unsigned short>(db.port2);
  test::DbRelay relay(first);
  Session onFirst([&] { return At(first); }), onStandby([&] { return At(standby); });
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    auto poolOwner = PoolThrough(relay);
    ConnectionPool& pool = *poolOwner;
    onFirst.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
    Busy busy = ReadsBehindALock(pool, onFirst);
    relay.SeverClients();  // the network to the first fails; it runs on, unreachable
    relay.SendNewConnectionsTo({standby});
    EveryPlaceIsBack(pool, busy, onStandby, "200");
    onFirst.execute("UNLOCK TABLES");
    lines = err.Lines();
  }
  // The places those sessions held were logged, as a count, when taken and
  // when they came back.
  const std::string held = " of 4 places held by sessions lost in the middle of a statement, until they have ended there";
  ASSERT_GE(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_NE(line.find(held), std::string::npos) << line;
  EXPECT_EQ(lines.front().find(": 0 of 4"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find(": 0 of 4"), std::string::npos) << lines.back();
}

// The database restarts while every place runs a statement, and other
// sessions of the same account take the lost sessions' thread ids at once:
// those ids name nothing of the pool's now, and nothing of theirs is ended.
TEST_F(Incidents, ARestartWhoseNewSessionsTakeTheOldIdsGivesEveryPlaceBack) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port2);
  // A fresh start first, so the ids the pool's sessions get are few, and
  // taken again by a handful of sessions after the restart.
  RestartTheSecond();
  test::DbRelay relay(home);
  auto poolOwner = PoolThrough(relay, /*second=*/true);
  ConnectionPool& pool = *poolOwner;
  Busy busy;
  {
    Session holder([&] { return At(home); });
    holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
    busy = ReadsBehindALock(pool, holder);
    relay.Freeze();  // the pool's control session reaches nothing until the ids are taken
    RestartTheSecond();
  }
  // Sessions of the same account take every id the lost sessions had.
  unsigned long highest = 0;
  for (const auto& id : busy.ids) highest = std::max(highest, std::stoul(id));
  std::vector<std::unique_ptr<Session>> others;
  for (unsigned long id = 0; id < highest;) {
    others.push_back(std::make_unique<Session>([&] { return At(home); }));
    id = std::stoul(others.back()->selectValue("SELECT CONNECTION_ID()").value_or("0"));
    ASSERT_LT(others.size(), 100u);
  }
  relay.Thaw();
  Session onHome([&] { return At(home); });
  EveryPlaceIsBack(pool, busy, onHome);  // the reads may have failed meanwhile: the restart took longer than they wait
  for (auto& s : others) EXPECT_EQ(s->selectValue("SELECT 1"), "1") << "a session of another client was ended";
}

// The control session's look-up of statements that have had no answer (a
// new session's first question reads the process list too).
const std::string kLookUpText = "SELECT ID, HOST FROM information_schema.PROCESSLIST";

// The ids of the sessions of the tests' account that name no schema (a
// pool's control session) on the server at `port`, the question's own left
// out.
std::string ControlSessionsAt(unsigned port) {
  Session on([&] { return At(port); });
  return on.selectValue("SELECT COALESCE(GROUP_CONCAT(id ORDER BY id), '') FROM information_schema.PROCESSLIST "
                        "WHERE user = '" + DbConfig::FromEnv().user + "' AND db IS NULL AND id <> CONNECTION_ID()")
      .value_or("");
}

// Statements of the pool's on the server at `port` whose text begins so.
int StatementsAt(unsigned port, const std::string& begins) {
  Session on([&] { return At(port); });
  return std::stoi(on.selectValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE command = 'Query' "
                                  "AND info LIKE '" + begins + "%'")
                       .value_or("0"));
}

// The way to the database goes silent under the pool's idle sessions (a
// host that lost power: no end, no reset), and new connections reach it
// again (its address moved to a standby): each request in a row is
// answered within moments, as a session idle for a while is checked before
// a request gets it, not handed over to wait on silence.
TEST_F(Incidents, SessionsIdleOnAWayThatFellSilentAreReplacedBeforeARequestGetsThem) {
  test::LoadSchemaForCutOffWork();
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay relay(static_cast<unsigned short>(db.port));
  test::TestServer server;
  ConnectSettings through = db.Settings("vzq_online");
  through.port = relay.port();
  server.dm().ApplyMyCon2Settings(through);
  {
    std::vector<ConnectionPool::Lease> warm;
    for (int i = 0; i < 8; ++i) warm.push_back(server.dm().MyCon2().acquire());
  }
  std::this_thread::sleep_for(1500ms);  // idle a while, as between a bank's busy hours
  relay.SilenceOpenConnections();
  const auto first = Clock::now();
  for (int i = 1; i <= 12; ++i) {
    const auto asked = Clock::now();
    test::HangingClient health(server.port(), "GET", "/sync_tabel", R"({"id":"1"})");
    EXPECT_EQ(health.StatusWithin(5s), 200) << "health request " << i << " had no answer within 5 s";
    if (i == 1) std::cout << "the first health request was answered in " << test::Millis(Clock::now() - asked) << " ms\n";
  }
  // One check found the way silent, for every session idle as long: the
  // requests after the first are not each held by a check of their own.
  EXPECT_LT(Clock::now() - first, 4s) << "12 health requests took " << test::Millis(Clock::now() - first) << " ms";
}

// The database stops a moment, again and again, while requests come (its
// host answers all along: a busy moment, a disk that stalls): each request
// waits for it, and the pool keeps its sessions. Checked on borrow while the
// database is stopped, a session's ping is taken in by its host, so it is
// waited for; nothing connects again when the database is slowest.
TEST_F(Incidents, ADatabaseThatStallsAndComesBackKeepsItsSessions) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  {
    std::vector<ConnectionPool::Lease> warm;
    for (std::size_t i = 0; i < kPlaces; ++i) warm.push_back(pool.acquire());
  }
  ASSERT_TRUE(WaitFor([&] { return relay.Accepted() == kPlaces + 1; }, kPrompt));  // and the control session
  const std::size_t before = relay.Accepted();
  for (int stall = 1; stall <= 3; ++stall) {
    SCOPED_TRACE(stall);
    std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 200ms);  // idle long enough to be checked
    relay.Freeze();
    std::vector<std::future<std::string>> reads;
    for (std::size_t i = 0; i < kPlaces; ++i)
      reads.push_back(std::async(std::launch::async, [&] {
        try {
          return pool.acquire()->selectValue("SELECT 1").value_or("?");
        } catch (const DbError& e) {
          return std::string(e.what());
        }
      }));
    std::this_thread::sleep_for(1500ms);
    relay.Thaw();
    for (auto& r : reads) {
      ASSERT_EQ(r.wait_for(kPrompt), std::future_status::ready);
      EXPECT_EQ(r.get(), "1");
    }
  }
  EXPECT_EQ(relay.Accepted() - before, 0u) << "sessions were connected again after the database stalled";
}

// A request waits on a check of a stalled database while its client hangs
// up, or while the server stops: it leaves at once, the session it was
// checking with it, rather than wait for the database to come back. One
// nobody gives up waits as long as a request waits for a session at all,
// and no longer.
TEST_F(Incidents, ARequestWaitingOnAStalledDatabaseLeavesWhenItIsGivenUp) {
  enum class How { kClientLeaves, kServerStops, kItsWaitEnds };
  for (How how : {How::kClientLeaves, How::kServerStops, How::kItsWaitEnds}) {
    SCOPED_TRACE(how == How::kClientLeaves  ? "its client leaves"
                 : how == How::kServerStops ? "the server stops"
                                            : "its wait ends");
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    auto poolOwner = PoolThrough(relay);
    ConnectionPool& pool = *poolOwner;
    pool.acquire()->selectValue("SELECT 1");
    std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 200ms);
    relay.Freeze();
    std::atomic<bool> gone{false};
    const auto asked = Clock::now();
    auto request = std::async(std::launch::async, [&] {
      return test::ErrorOf([&] { pool.acquire([&] { return gone.load(); })->selectValue("SELECT 1"); });
    });
    // A request that does not leave as it should is let go when the test
    // gives up on it, so a miss fails within the test's bounds.
    struct ThawAtEnd {
      test::DbRelay& relay;
      ~ThawAtEnd() { relay.Thaw(); }
    } thawAtEnd{relay};
    std::this_thread::sleep_for(1500ms);  // past the check's second: the database is slow, and waited for
    ASSERT_EQ(request.wait_for(0s), std::future_status::timeout);
    if (how == How::kItsWaitEnds) {
      // The database stays stopped: the request leaves when its wait for a
      // session ends, answered as on a database that does not answer (a
      // lost one), not as on a full one.
      ASSERT_EQ(request.wait_until(asked + ConnectionPool::kWaitForSession + kPrompt), std::future_status::ready);
      EXPECT_GE(Clock::now() - asked, ConnectionPool::kWaitForSession - 1s);
      EXPECT_EQ(request.get(), DbError::NotAnswering(ConnectionPool::kWaitForSession).what());
      continue;
    }
    if (how == How::kClientLeaves)
      gone = true;
    else
      pool.CancelWork();
    // The database stays stopped: only leaving ends the request.
    ASSERT_EQ(request.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(request.get(), how == How::kClientLeaves ? kGivenUpText : kStoppingText);
  }
}

// The database ends one of the pool's idle sessions (an administrator's
// KILL, the session's own idle timeout) while the others sit idle too, all
// for over a second, so each is checked before a request gets it. The one
// ended is closed here and replaced; the next requests are served on the
// others, kept as they were, not given up with it.
TEST_F(Incidents, ASessionTheDatabaseEndedWhileIdleIsReplacedAndTheOthersKept) {
  const struct {
    const char* what;
    bool byItsIdleTimeout;  // else an administrator's KILL
  } cases[] = {{"an administrator's KILL", false}, {"its idle timeout", true}};
  const auto alive = [](const std::string& id) {
    return test::QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id, "") == "1";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionPool pool([] { return DbConfig::FromEnv().Settings(kSchema); }, kPlaces);
    std::string ended;
    // Given back in turn: the last, the one the database ends, is the first
    // a request would get.
    const std::vector<std::string> kept = GivenBackInTurn(pool, [&](Session& last) {
      ended = test::ConnectionId(last);
      if (c.byItsIdleTimeout) last.execute("SET SESSION wait_timeout = 1");
    });
    const auto idleSince = Clock::now();
    if (!c.byItsIdleTimeout) RunSql("KILL CONNECTION " + ended);
    ASSERT_TRUE(WaitFor([&] { return !alive(ended); }, kPrompt));
    std::this_thread::sleep_until(idleSince + ConnectionPool::kCheckAfterIdle + 300ms);
    EXPECT_EQ(ServedNext(pool), kept) << "the sessions idle beside the one ended were not kept";
  }
}

// The first COM_PING a client sends (its packet: length 1, sequence 0).
const std::string kPing("\x01\x00\x00\x00\x0e", 5);

// A session's check on borrow fails (its connection cut under the ping: an
// end heard, not silence) while the others sit idle beside it: only it is
// replaced, and the next requests are served on the others. Only a way gone
// says the others cannot have fared better.
TEST_F(Incidents, ACheckThatFailsGivesUpOnlyTheSessionItChecked) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  const std::vector<std::string> kept = GivenBackInTurn(pool, nullptr);  // the last given back is checked first
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);
  relay.CutOnceWhenSent(kPing);
  EXPECT_EQ(ServedNext(pool), kept) << "the sessions idle beside the one whose check failed were not kept";
}

// A new session's connect goes silent half way, as behind a proxy whose
// backend is gone (what it sends is taken in, nothing comes back), while new
// connections get through. Once the database has answered elsewhere it is
// given up and made once more: the request is served in moments, not
// failed at the connect timeout.
TEST_F(Incidents, AConnectWhoseWayWentSilentIsMadeOnceMore) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  auto held = pool.acquire();  // the next request connects a session of its own
  ASSERT_TRUE(WaitFor([&] { return relay.Accepted() == 2; }, kPrompt));  // and the control session
  relay.Freeze();
  const auto asked = Clock::now();
  auto request = std::async(std::launch::async, [&] { return ValueOrError(pool, "SELECT 1"); });
  ASSERT_TRUE(WaitFor([&] { return relay.Accepted() == 3; }, kPrompt));
  relay.SilenceOpenConnections();  // its connect and every connection made before
  relay.Thaw();
  constexpr auto kServedWithin = 5s;  // the connect timeout is 10 s
  const bool served = request.wait_for(kServedWithin) == std::future_status::ready;
  ASSERT_EQ(request.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(request.get(), "1");
  EXPECT_TRUE(served) << "served " << test::Millis(Clock::now() - asked) << " ms after its request";
}

// A read waits behind a table lock when the way to its database goes
// silent (the relay takes in everything, as a proxy does for a backend that
// is gone) and the database restarts behind it: nothing at this end hears
// of it, since the relay acknowledges the system's keepalive. The control
// session finds the read's session gone from the new run of its node: the
// read is cut off here and runs again there, within seconds, not at the
// read timeout's 600, and its place comes back.
TEST_F(Incidents, AStatementWhoseNodeNoLongerHoldsItsSessionEndsWithinSeconds) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port2);
  test::DbRelay relay(home);
  auto poolOwner = PoolThrough(relay, /*second=*/true);
  ConnectionPool& pool = *poolOwner;
  Session holder([&] { return At(home); });
  holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
  auto read = ReadBehindTheLock(pool, holder);
  // Looked up while its node still holds it: it runs on.
  std::this_thread::sleep_for(StatementCut::kQuietFor + 1s);
  ASSERT_EQ(read.wait_for(0s), std::future_status::timeout);
  relay.SilenceOpenConnections();
  const auto lost = Clock::now();
  RestartTheSecond();
#if defined(__SANITIZE_ADDRESS__)
  constexpr auto kAnsweredWithin = 25s;
#else
  constexpr auto kAnsweredWithin = 15s;
#endif
  if (read.wait_until(lost + kAnsweredWithin) != std::future_status::ready) {
    ADD_FAILURE() << "the read still waited " << test::Millis(kAnsweredWithin)
                  << " ms after its database was lost behind the relay";
    pool.CancelWork(Clock::now());  // cut off at this end, so the test ends
  }
  EXPECT_EQ(read.get(), "200");  // run again on the new run, its lock gone with the old one
  std::cout << "the read was answered " << test::Millis(Clock::now() - lost) << " ms after its database was lost\n";
  EXPECT_TRUE(WaitFor([&] { return pool.placesTaken() == 1; }, kPrompt))
      << pool.placesTaken() << " places taken: the lost session's was not given back";
}

// A statement its node still holds runs on, however long it has had no
// answer: looked up again and again while it waits behind a lock, it is
// never cut off, whether the control session reaches its node or another
// (a cluster behind a round-robin balancer: that node cannot say what
// became of it), or its look-ups come back late (past the second they are
// given: nothing is known of it then).
TEST_F(Incidents, AStatementItsNodeStillHoldsRunsOnHoweverLongItIsQuiet) {
  const DbConfig db = DbConfig::FromEnv();
  const auto home = static_cast<unsigned short>(db.port), other = static_cast<unsigned short>(db.port2);
  const struct {
    const char* what;
    bool controlElsewhere, lookUpsLate;
  } cases[] = {
      {"the control session on its node", false, false},
      {"the control session on another node", true, false},
      {"the control session's look-ups coming back late", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DbRelay relay(home), toControl(c.controlElsewhere ? other : home);
    // The requests' sessions through one relay, the pool's own through
    // another, to the read's node or to the other.
    test::TwoWays ways([&relay] { return At(relay.port(), kSchema); },
                       [&toControl] { return At(toControl.port(), kSchema); });
    ConnectionPool pool(std::ref(ways), kPlaces);
    if (c.lookUpsLate) toControl.DelayRequestsWith(kLookUpText, 1500ms);
    Session holder([&] { return At(home); });
    holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
    auto read = ReadBehindTheLock(pool, holder, [&] { ways.OnARequest(); });
    const std::size_t connects = relay.Accepted();
    std::this_thread::sleep_for(StatementCut::kQuietFor + StatementCut::kLookAgainEvery * 2 + 500ms);
    if (!c.controlElsewhere) {
      EXPECT_TRUE(toControl.WaitForRequest("PROCESSLIST WHERE ID IN (", 0ms)) << "never looked up";
    }
    TheReadRunsOnOnce(read, holder, relay, connects);
  }
}

// Two reads wait behind one table lock, a queue of them as behind a long
// report: quiet together, they are looked up together, in one look at the
// process list, and each is judged by its own row there. Neither is taken
// for gone while the database still runs it: both run on, once, when the
// lock goes.
TEST_F(Incidents, StatementsQuietTogetherAreEachJudgedByTheirOwnRow) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  Session holder([&] { return At(home); });
  holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
  std::vector<std::future<std::string>> reads;
  for (int i = 0; i < 2; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      return ValueOrError(pool, "SELECT balance FROM account WHERE id = 1");
    }));
  const std::string waiting = "FROM information_schema.PROCESSLIST WHERE db = '" + std::string(kSchema) +
                              "' AND state LIKE 'Waiting for table%'";
  ASSERT_TRUE(WaitFor([&] { return holder.selectValue("SELECT COUNT(*) " + waiting) == "2"; }, kPrompt));
  const std::string first = holder.selectValue("SELECT MIN(id) " + waiting).value_or("?");
  const std::string second = holder.selectValue("SELECT MAX(id) " + waiting).value_or("?");
  const std::size_t connects = relay.Accepted();
  std::this_thread::sleep_for(StatementCut::kQuietFor + 1500ms);
  EXPECT_TRUE(relay.WaitForRequest("PROCESSLIST WHERE ID IN (" + first + ", " + second + ")", 0ms) ||
              relay.WaitForRequest("PROCESSLIST WHERE ID IN (" + second + ", " + first + ")", 0ms))
      << "not looked up together";
  for (auto& read : reads) EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "cut off while it ran";
  holder.execute("UNLOCK TABLES");
  for (auto& read : reads) {
    ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(read.get(), "100");
  }
  EXPECT_EQ(relay.Accepted(), connects) << "run again on another session";
}

// Reads on every place wait behind one table lock when the way to their
// sessions goes silent (the relay takes in everything, as a proxy does for a
// backend that is gone) and an administrator ends those sessions there:
// nothing at this end hears of it. Quiet together, they are looked up
// together, and each is found gone by its own row (no such thread) in that
// one look, not one of them a look: all are cut off here and run again
// within a look-up's wait, not a look-up's wait each, let alone the read
// timeout's 600 s.
TEST_F(Incidents, StatementsQuietTogetherWhoseSessionsEndedThereAllRunAgainAfterOneLook) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  // The control session straight to the database, past the silence.
  test::TwoWays ways([&relay] { return At(relay.port(), kSchema); }, [home] { return At(home, kSchema); });
  ConnectionPool pool(std::ref(ways), kPlaces);
  Session holder([&] { return At(home); });
  holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
  std::vector<std::future<std::string>> reads;
  for (std::size_t i = 0; i < kPlaces; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      ways.OnARequest();
      return ValueOrError(pool, "SELECT balance FROM account WHERE id = 1");
    }));
  const std::string waiting = "FROM information_schema.PROCESSLIST WHERE db = '" + std::string(kSchema) +
                              "' AND state LIKE 'Waiting for table%'";
  ASSERT_TRUE(WaitFor([&] { return holder.selectValue("SELECT COUNT(*) " + waiting) == std::to_string(kPlaces); },
                      kPrompt));
  const std::string ids = holder.selectValue("SELECT GROUP_CONCAT(id) " + waiting).value_or("");
  relay.SilenceOpenConnections();
  std::istringstream listed(ids);
  for (std::string each; std::getline(listed, each, ',');) holder.execute("KILL CONNECTION " + each);
  holder.execute("UNLOCK TABLES");
  const auto ended = Clock::now();
  // Each was sent before its session was ended, so one look at most
  // kQuietFor later finds them all gone. Two more looks' wait is room for a
  // busy machine, and less than the looks one session a look would take.
  const auto answeredBy = ended + (StatementCut::kQuietFor + StatementCut::kLookAgainEvery * 2) * kSlower;
  for (auto& read : reads) {
    if (read.wait_until(answeredBy) != std::future_status::ready) {
      ADD_FAILURE() << "a read still waited " << test::Millis(Clock::now() - ended)
                    << " ms after its session was ended there";
      pool.CancelWork(Clock::now());  // cut off at this end, so the test ends
    }
    EXPECT_EQ(read.get(), "100");
  }
  std::cout << "every read was answered " << test::Millis(Clock::now() - ended)
            << " ms after its session was ended there\n";
}

// The database stalls, for longer than a read of the description may take,
// just as the describer's turn checks an idle session: the check waits for
// the database however long. The stall costs no session, no connect and no
// kill for the describer's sake, and its turn is taken once the database
// answers.
TEST_F(Incidents, TheDescriberWaitsOutAStallAndGivesUpNoSession) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectionPool pool(
      [&relay] {
        ConnectSettings s = DbConfig::FromEnv().Settings(kSchema);
        s.port = relay.port();
        return s;
      },
      kPlaces, /*describe=*/true);
  std::vector<std::string> ids;
  {
    std::vector<ConnectionPool::Lease> warm;
    for (std::size_t i = 0; i + 1 < kPlaces; ++i) {
      warm.push_back(pool.acquire());
      ids.push_back(test::ConnectionId(*warm.back()));
    }
    // A bounded read that runs long has its plan asked at the describer's
    // next turn, a few seconds after its first read.
    warm.front()->ServeBounded(true);
    warm.front()->selectValue("SELECT SLEEP(1.2)");
  }
  ASSERT_NE(pool.indexes(), nullptr);
  const std::size_t connects = relay.Accepted();
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);  // idle long enough to be checked
  relay.ForgetRequests();
  relay.Freeze();
  ASSERT_TRUE(relay.WaitForRequest(kPing, kPrompt)) << "the describer's turn did not come";
  std::this_thread::sleep_for(8s);
  relay.Thaw();
  EXPECT_TRUE(relay.WaitForRequest("EXPLAIN SELECT SLEEP(1.2)", kPrompt)) << "no turn once the database answered";
  std::this_thread::sleep_for(1s);  // what the stall would have cost is under way by now
  EXPECT_EQ(relay.Accepted(), connects) << "connected for the describer's sake";
  EXPECT_EQ(pool.placesTaken(), kPlaces - 1);
  for (const auto& id : ids)
    EXPECT_EQ(test::QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + id, "").value_or(""),
              "1")
        << "session " << id << " was given up";
}

// The database's host is lost without a word while the control session is
// connected, and comes back rebooted: a new run of the same node, which new
// sessions reach. The control session still attached to the earlier run
// takes nothing there for gone: it connects again, reaches the new run and
// ends there a write whose client hung up, which is never stored.
TEST_F(Incidents, AControlSessionLeftOnAnEarlierRunConnectsAgainAndEndsACutWrite) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port2);
  test::DbRelay relay(home);
  // The control session goes through the relay that goes silent; the
  // requests' sessions straight to the database, where the restart ends
  // them (a rebooted host resets what it no longer knows).
  test::TwoWays ways([home] { return At(home, kSchema); },
                     [&relay] { return At(relay.port(), kSchema); });
  ConnectionPool pool(std::ref(ways), kPlaces);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([&] { return !ControlSessionsAt(home).empty(); }, kPrompt));
  relay.SilenceOpenConnections();  // the host lost without a word...
  RestartTheSecond();               // ...and back, rebooted
  Session holder([&] { return At(home); });
  holder.begin();
  holder.selectValue(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1 FOR UPDATE");
  std::atomic<bool> gone{false};
  auto write = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire([&] { return gone.load(); });
    return test::ErrorOf([&] { lease->execute("UPDATE account SET balance = 999 WHERE id = 1"); });
  });
  ASSERT_TRUE(WaitFor([&] { return StatementsAt(home, "UPDATE account") == 1; }, kPrompt));
  const auto left = Clock::now();
  gone = true;  // its client hangs up
  EXPECT_TRUE(WaitFor([&] { return StatementsAt(home, "UPDATE account") == 0; }, 3s))
      << "the cut write still waits on the new run";
  std::cout << "the cut write ended there " << test::Millis(Clock::now() - left) << " ms after its client left\n";
  ASSERT_EQ(write.wait_for(kPrompt), std::future_status::ready);
  holder.commit();
  EXPECT_EQ(test::ValueAfterWaitingWrites(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1",
                                          kSchema, /*second=*/true),
            "200");
}

// A kill sent through a load balancer that reaches another node than its
// session's connects again to look for the right one, after pauses that
// double, not in a loop that floods the balancer until its deadline.
TEST_F(Incidents, AKillThatReachesAnotherNodeConnectsAgainAtGrowingPauses) {
  const DbConfig db = DbConfig::FromEnv();
  const auto first = static_cast<unsigned short>(db.port), other = static_cast<unsigned short>(db.port2);
  test::DbRelay relay(first);
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  test::SleepingRequest work(pool, 5);
  const std::string id = work.id();
  ASSERT_TRUE(WaitFor([&] { return !ControlSessionsAt(first).empty(); }, kPrompt));
  // From now on every new connection reaches the other node, and the
  // control session is ended where it was.
  relay.SendNewConnectionsTo({other});
  // On a busy machine the list can also hold a session whose end the
  // database has not yet seen: each is ended, any already gone let be.
  std::istringstream listed(ControlSessionsAt(first));
  for (std::string each; std::getline(listed, each, ',');)
    test::ErrorOf([&] { RunSql("KILL CONNECTION " + each); });
  ASSERT_TRUE(WaitFor([&] { return test::Sleeping(id); }, kPrompt));
  ASSERT_TRUE(WaitFor([&] { return !ControlSessionsAt(other).empty(); }, kPrompt));  // reconnected, elsewhere
  const std::size_t before = relay.Accepted();
  work.Leave();
  ASSERT_NE(work.Failure(kPrompt), "?");  // cut off at this end at its deadline
  const std::size_t connects = relay.Accepted() - before;
  std::cout << connects << " connects while the kill looked for its node\n";
  EXPECT_LE(connects, 12u) << "the kill connected again and again without a pause";
  EXPECT_GE(connects, 3u) << "the kill did not look for its node again";
}

// The way to the database goes silent under the pool's idle sessions while
// the control session reaches the database another way and answers its
// ping at once: the database answered elsewhere, so a request is served on
// a fresh session within moments, not held until its wait is over. The same
// incident comes twice in one pool's life, and the second is told as the
// first was.
TEST_F(Incidents, AControlSessionThatAnswersItsPingTellsAWayGoneEveryTime) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  test::TwoWays ways([&relay] { return At(relay.port(), kSchema); }, [home] { return At(home, kSchema); });
  ConnectionPool pool(std::ref(ways), kPlaces);
  ways.OnARequest();
  constexpr auto kServedWithin = 5s;  // a check's second, the question, a connect; the wait would be 20 s
  for (int incident = 1; incident <= 2; ++incident) {
    SCOPED_TRACE("incident " + std::to_string(incident));
    GivenBackInTurn(pool, nullptr);  // every place connected through the relay as it is now
    std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);  // idle long enough to be checked
    relay.SilenceOpenConnections();
    const auto asked = Clock::now();
    auto request = std::async(std::launch::async, [&] {
      ways.OnARequest();
      return ValueOrError(pool, "SELECT balance FROM account WHERE id = 1");
    });
    const bool served = request.wait_for(kServedWithin) == std::future_status::ready;
    ASSERT_EQ(request.wait_for(ConnectionPool::kWaitForSession + kPrompt), std::future_status::ready);
    EXPECT_EQ(request.get(), "100");
    EXPECT_TRUE(served) << "served " << test::Millis(Clock::now() - asked) << " ms after its request";
  }
}

// A long answer that a slow client reads over several seconds: its rows keep
// coming, so however long ago the statement began, it is never taken for
// one that has had no answer, and never looked up.
TEST_F(Incidents, RowsStillComingAreNeverTakenForAQuietStatement) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  auto lease = pool.acquire();
  lease->selectValue("SELECT 1");
  ASSERT_TRUE(WaitFor([&] { return relay.Accepted() == 2; }, kPrompt));  // and the control session
  relay.ForgetRequests();
  // Its answer comes a byte every 5 ms: some 6 s in all, twice the quiet a
  // look-up waits for.
  relay.TrickleRepliesAfter("REPEAT('r', 1100)", 5ms);
  const auto began = Clock::now();
  const auto value = lease->selectValue("SELECT REPEAT('r', 1100)");
  const auto took = Clock::now() - began;
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::string(1100, 'r'));
  EXPECT_GT(took, StatementCut::kQuietFor + 1s) << "the answer came too fast to tell";
  EXPECT_FALSE(relay.WaitForRequest(kLookUpText, 0ms))
      << "a statement whose rows kept coming was looked up";
}

// The control session finds itself on an earlier run of the node than a
// session it looks up, as one left attached to a run that has since ended
// does (a host lost and back, a proxy that hands connections on): what it
// would judge there is of a run that is over, so it connects again, to
// judge on the node's run of now. The read it looked up is not cut off for
// it, and runs on, once. (The requests' sessions come through a relay that
// tells them the node started later than the control session was told.)
TEST_F(Incidents, AControlSessionOnAnEarlierRunThanASessionsConnectsAgain) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  test::TwoWays ways([&relay] { return At(relay.port(), kSchema); }, [home] { return At(home, kSchema); });
  ConnectionPool pool(std::ref(ways), kPlaces);
  ways.OnARequest();
  auto held = pool.acquire();  // used: its control session connects; held, so the read connects anew
  held->selectValue("SELECT 1");
  Session holder([&] { return At(home); });
  holder.execute(std::string("LOCK TABLES ") + kSchema + ".account WRITE");
  ASSERT_TRUE(WaitFor([&] { return !ControlSessionsAt(home).empty(); }, kPrompt));
  const std::string control = ControlSessionsAt(home);  // and the holder's
  const std::string started =
      test::QueryValue("SELECT UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                       "WHERE VARIABLE_NAME = 'UPTIME')", "")
          .value_or("");
  ASSERT_FALSE(started.empty());
  relay.ReplaceInReplies(started, std::to_string(std::stoll(started) + 100));
  auto read = ReadBehindTheLock(pool, holder, [&] { ways.OnARequest(); });
  const std::size_t connects = relay.Accepted();
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string now = ControlSessionsAt(home);
        return !now.empty() && now != control;
      },
      StatementCut::kQuietFor + kPrompt))
      << "the control session on the earlier run stayed";
  TheReadRunsOnOnce(read, holder, relay, connects);
}

// A connect that something takes in and closes before the database accepts
// the login (a proxy whose server went down meanwhile): nothing of the
// request ran, and the connect is made again after a short pause, so the
// request is served once the way is whole again. So is a read whose session
// was lost, when its fresh session's first connect is closed that way.
TEST_F(Incidents, AConnectClosedBeforeItsLoginIsMadeAgain) {
  const struct {
    const char* what;
    bool sessionLostFirst;  // the read's session is lost before it runs, and connects afresh
  } cases[] = {{"a request's first connect", false}, {"a lost read's fresh connect", true}};
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DbRelay relay(home);
    // The control session straight to the database: only the requests'
    // connects meet the closing.
    test::TwoWays ways([&relay] { return At(relay.port(), kSchema); }, [home] { return At(home, kSchema); });
    ConnectionPool pool(std::ref(ways), kPlaces);
    ways.OnARequest();
    auto held = pool.acquire();  // a request that is not lost connects a session of its own
    held->selectValue("SELECT 1");
    if (c.sessionLostFirst) relay.SeverClients();
    relay.EndNewConnections(3);
    std::string value;
    const std::string error = test::ErrorOf([&] {
      const auto read = [&](Session& s) { return s.selectValue("SELECT balance FROM account WHERE id = 1"); };
      value = (c.sessionLostFirst ? read(*held) : read(*pool.acquire())).value_or("?");
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(value, "100");
    EXPECT_EQ(relay.Accepted(), 5u) << "one connect, three made again, and the held session's first";
  }
  // A connection nobody takes (the database's port closed) is not made
  // again: the request fails at once, as before.
  ConnectSettings nowhere = At(home, kSchema);
  nowhere.port = test::FreePort();  // nobody listens there
  ConnectionPool pool([&] { return nowhere; }, kPlaces);
  const auto asked = Clock::now();
  EXPECT_NE(ValueOrError(pool, "SELECT 1"), "1");
  EXPECT_LT(Clock::now() - asked, 2s) << "a connect nobody took was made again";
}

// A connect is made again only when something took it in and ended it
// before the database accepted the login (a proxy whose server went down),
// after pauses that double, and only while its wait lasts: no attempt runs
// past the wait, whatever the connect timeout. Anything else fails at once:
// a login the database refuses, a database it does not have, a port
// nobody listens on. (A session of its own, connecting within 1.2 s.)
TEST_F(Incidents, AConnectIsMadeAgainOnlyForALoginEndedUnheardAndOnlyWithinItsWait) {
  constexpr auto kWait = 1200ms;
  constexpr auto kSlack = 1s * kSlower;
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  const unsigned short nowhere = test::FreePort();  // nobody listens there
  enum class Way { kEnded, kSilent, kWrongPassword, kNoSuchDatabase, kNobodyListens };
  const struct {
    const char* what;
    Way way;
    std::size_t fewest, most;  // connects the relay takes
    std::chrono::milliseconds atLeast;  // before it fails
    const char* failure;  // what it fails with holds this
  } cases[] = {
      // At 0, 0.1, 0.3 and 0.7 s (one fewer on a busy machine); the next
      // pause, 0.8 s, would end past the wait, so it fails with what the
      // last attempt met.
      {"ended before the greeting, every time", Way::kEnded, 3, 4, 500ms, "handshake"},
      {"a login that hears nothing: its one attempt ends with the wait", Way::kSilent, 1, 1, kWait - 100ms,
       "did not complete a new session's login"},
      {"a login the database refuses", Way::kWrongPassword, 1, 1, 0ms, "Access denied"},
      {"a database it does not have", Way::kNoSuchDatabase, 1, 1, 0ms, "Unknown database"},
      {"nobody listening", Way::kNobodyListens, 0, 0, 0ms, "Can't connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DbRelay relay(home);
    ConnectSettings settings = At(relay.port(), kSchema);
    switch (c.way) {
      case Way::kEnded:
        relay.EndNewConnections(1000);
        break;
      case Way::kSilent:
        relay.Freeze();
        break;
      case Way::kWrongPassword:
        settings.password += "-wrong";
        break;
      case Way::kNoSuchDatabase:
        settings.database = "no_such_schema";
        break;
      case Way::kNobodyListens:
        settings.port = nowhere;
        break;
    }
    Session session([&] { return settings; });
    const auto began = Clock::now();
    auto connect = std::async(std::launch::async, [&] { return test::ErrorOf([&] { session.connect(began + kWait); }); });
    const bool ended = connect.wait_for(kWait + kSlack) == std::future_status::ready;
    const auto took = Clock::now() - began;
    if (!ended) session.CutWork(Clock::now(), /*forStop=*/false);  // so the test goes on
    ASSERT_EQ(connect.wait_for(kPrompt), std::future_status::ready);
    const std::string failure = connect.get();
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    EXPECT_TRUE(ended) << "still connecting " << test::Millis(took) << " ms after it began";
    EXPECT_GE(took, c.atLeast) << "failed after " << test::Millis(took) << " ms";
    if (c.atLeast == 0ms) {
      EXPECT_LT(took, kSlack) << "failed after " << test::Millis(took) << " ms";
    }
    EXPECT_GE(relay.Accepted(), c.fewest);
    EXPECT_LE(relay.Accepted(), c.most);
    relay.Thaw();
  }
}

// The pause before a connect ended before its login is made again is first
// a tenth of a second, then doubles. Within 1.4 s, a connect ended every
// time is made at 0, 0.1, 0.3 and 0.7 s, and the next pause (0.8 s) would end
// past the wait: four attempts, as long as each takes under 0.23 s. Pauses
// begun at 0.2 s would leave room for three however fast the machine (0,
// 0.2, 0.6, the next due at 1.4 s, the end of the wait).
TEST_F(Incidents, AConnectEndedBeforeItsLoginIsFirstMadeAgainATenthOfASecondLater) {
  constexpr auto kWait = 1400ms;
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  relay.EndNewConnections(1000);
  Session session([&] { return At(relay.port(), kSchema); });
  const std::string failure = test::ErrorOf([&] { session.connect(Clock::now() + kWait); });
  EXPECT_NE(failure.find("handshake"), std::string::npos) << failure;
  EXPECT_EQ(relay.Accepted(), 4u) << "attempts within " << test::Millis(kWait) << " ms";
}

// A connect pausing before it is made again is given up at once when its
// work is cut (its client left, the server stops), and fails as any cut
// work does, not with what the connector last said.
TEST_F(Incidents, AConnectPausingBeforeItIsMadeAgainEndsAtOnceWhenItsWorkIsCut) {
  constexpr auto kEndsWithin = 400ms * kSlower;
  for (const bool forStop : {false, true}) {
    SCOPED_TRACE(forStop ? "the server stops" : "its client left");
    test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
    relay.EndNewConnections(1000);
    Session session([&] { return At(relay.port(), kSchema); });
    auto connect = std::async(std::launch::async, [&] { return test::ErrorOf([&] { session.connect(); }); });
    // The fifth attempt ended, 1.5 s in: it pauses a whole second now.
    ASSERT_TRUE(WaitFor([&] { return relay.Accepted() >= 5; }, kPrompt));
    const auto cut = Clock::now();
    session.CutWork(cut + 1500ms, forStop);
    const bool ended = connect.wait_for(kEndsWithin) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still pausing " << test::Millis(Clock::now() - cut) << " ms after the cut";
    ASSERT_EQ(connect.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(connect.get(), forStop ? kStoppingText : kGivenUpText);
    EXPECT_EQ(relay.Accepted(), 5u) << "made again after the cut";
  }
}

// A pool of one place whose requests' sessions go through `relay`, and whose
// own (its control session, so a lost session is found ended there) and
// those of a thread that never says it serves a request go straight to the
// database at `home`; its place held by a session that has served a read.
struct OnePlaceThrough {
  OnePlaceThrough(test::DbRelay& relay, unsigned short home)
      : ways([&relay] { return At(relay.port(), kSchema); }, [home] { return At(home, kSchema); }),
        pool(std::ref(ways), 1) {
    ways.OnARequest();
    holder = pool.acquire();
    holder->selectValue("SELECT 1");
  }
  test::TwoWays ways;
  ConnectionPool pool;
  ConnectionPool::Lease holder;
};

std::string ReadBalance(Session& s) { return s.selectValue("SELECT balance FROM account WHERE id = 1").value_or("?"); }

// A request waits for database sessions 20 s at most in all: what it waits
// for a place, for every connect and for the pauses between them, whether
// for its first session or for a connect its session makes again inside the
// request, after a loss. Each case spends 7.5 s or more of it first, then
// meets a way whose every new connection is ended before the greeting: the
// request fails once the rest is spent, not a fresh wait later.
TEST_F(Incidents, ARequestsConnectsAllEndWithinItsOneWaitForASession) {
  constexpr auto kSlack = 2s * kSlower;
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  for (const bool afterAReconnect : {false, true}) {
    SCOPED_TRACE(afterAReconnect ? "its second reconnect, the first made again for 7.5 s"
                                 : "its first connect, after 8 s waiting for the pool's one place");
    test::DbRelay relay(home);
    OnePlaceThrough one(relay, home);
    test::TwoWays& ways = one.ways;
    ConnectionPool& pool = one.pool;
    ConnectionPool::Lease& holder = one.holder;
    if (afterAReconnect) holder = {};
    const auto read = ReadBalance;
    const auto asked = Clock::now();
    auto request = std::async(std::launch::async, [&] {
      ways.OnARequest();
      return test::ErrorOf([&] {
        auto lease = pool.acquire();
        if (!afterAReconnect) {
          read(*lease);
          return;
        }
        // Its session is lost between two reads, twice: the first time,
        // ten connects in a row are ended (0.1 + 0.2 + 0.4 + 0.8 + 6 × 1 s of
        // pauses) before one gets through.
        relay.SeverClients();
        relay.EndNewConnections(10);
        EXPECT_EQ(read(*lease), "100");
        relay.SeverClients();
        relay.EndNewConnections(1000);
        read(*lease);
      });
    });
    if (!afterAReconnect) {
      std::this_thread::sleep_for(8s);
      relay.EndNewConnections(1000);
      holder->disconnect();  // its place comes free, and the request connects
      holder = {};
    }
    const bool ended = request.wait_until(asked + ConnectionPool::kWaitForSession + kSlack) == std::future_status::ready;
    const auto took = Clock::now() - asked;
    if (!ended) pool.CancelWork();  // so the test goes on
    ASSERT_EQ(request.wait_for(kPrompt), std::future_status::ready);
    EXPECT_NE(request.get(), "");
    EXPECT_TRUE(ended) << "still waiting " << test::Millis(took) << " ms after it asked for a session";
    EXPECT_GE(took, ConnectionPool::kWaitForSession - 1500ms) << test::Millis(took) << " ms";
  }
}

// A request's session is lost after it waited 12 s for the pool's one place;
// its connect made again is refused at once, and another request takes the
// place it gave back. The request's next statement connects again and waits
// for a place only what is left of its wait, about 8 s, not a fresh 20 s.
TEST_F(Incidents, AReconnectWaitingForAPlaceWaitsOnlyWhatIsLeftOfItsRequestsWait) {
  constexpr auto kHeld = 12s;
  constexpr auto kLeft = ConnectionPool::kWaitForSession - kHeld;
  constexpr auto kSlack = 2s * kSlower;
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  OnePlaceThrough one(relay, home);
  test::TwoWays& ways = one.ways;
  ConnectionPool& pool = one.pool;
  ConnectionPool::Lease& holder = one.holder;
  const auto read = ReadBalance;
  std::promise<void> asking, lost, placeTaken;
  struct Outcome {
    std::string firstRead, lostRead, lastRead;
    Clock::duration lastTook{};
  };
  auto request = std::async(std::launch::async, [&] {
    ways.OnARequest();
    Outcome out;
    asking.set_value();
    const std::string error = test::ErrorOf([&] {
      auto lease = pool.acquire();
      out.firstRead = read(*lease);
      relay.SeverClients();
      relay.StopListening();
      out.lostRead = test::ErrorOf([&] { read(*lease); });
      lost.set_value();
      EXPECT_EQ(placeTaken.get_future().wait_for(kPrompt), std::future_status::ready);
      const auto began = Clock::now();
      out.lastRead = test::ErrorOf([&] { read(*lease); });
      out.lastTook = Clock::now() - began;
    });
    EXPECT_EQ(error, "");
    return out;
  });
  asking.get_future().wait();
  std::this_thread::sleep_for(kHeld);
  holder = {};  // the request gets this session, and has spent 12 s of its wait
  auto lostFuture = lost.get_future();
  ASSERT_EQ(lostFuture.wait_for(kPrompt), std::future_status::ready);
  // Another request's session, straight to the database, in the place given back.
  auto other = std::async(std::launch::async, [&] { return pool.acquire(); }).get();
  ASSERT_TRUE(other->connected());
  const auto taken = Clock::now();
  placeTaken.set_value();
  const bool ended = request.wait_until(taken + kLeft + kSlack) == std::future_status::ready;
  if (!ended) pool.CancelWork();  // so the test goes on
  ASSERT_EQ(request.wait_for(kPrompt), std::future_status::ready);
  const Outcome out = request.get();
  EXPECT_EQ(out.firstRead, "100");
  EXPECT_NE(out.lostRead, "");
  EXPECT_EQ(out.lastRead, "no free database session");
  EXPECT_TRUE(ended) << "still waiting for a place " << test::Millis(Clock::now() - taken) << " ms after it began";
  EXPECT_GE(out.lastTook, kLeft - 1500ms) << test::Millis(out.lastTook) << " ms";
}

// A new session's connect hears nothing (the requests' way stalls, as
// behind a proxy whose backend is gone) while the database answers the
// connects the pool's question makes of its own (and nothing else: its
// control session's way is silent too, and no new one gets past its login):
// the connect is given up for its way once, and made once more; the one
// made again is not given up so, and fails at its connect timeout when it
// too hears nothing, rather than be made again and again for the request's
// whole wait.
TEST_F(Incidents, AConnectIsMadeOnceMoreForItsWayAndNoMore) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home), toThePool(home);
  test::TwoWays ways(
      [&relay] {
        ConnectSettings s = At(relay.port(), kSchema);
        s.connectTimeoutSeconds = 3;
        return s;
      },
      [&toThePool] { return At(toThePool.port(), kSchema); });
  ConnectionPool pool(std::ref(ways), kPlaces);
  ways.OnARequest();
  auto held = pool.acquire();  // the next request connects a session of its own
  ASSERT_TRUE(WaitFor([&] { return toThePool.Accepted() == 1 && !ControlSessionsAt(home).empty(); }, kPrompt));
  relay.Freeze();
  // A control session's first question is held past its connect's bound.
  toThePool.DelayRequestsWith("SELECT CONNECTION_ID()", 3 * ControlSession::kTimeout);
  toThePool.SilenceOpenConnections();
  const std::size_t before = relay.Accepted();
  const auto asked = Clock::now();
  const std::string error = ValueOrError(pool, "SELECT 1");
  const auto took = Clock::now() - asked;
  relay.Thaw();
  EXPECT_EQ(error, "the database did not complete a new session's login within 3 s");
  EXPECT_EQ(relay.Accepted() - before, 2u) << "made again " << relay.Accepted() - before - 1 << " times";
  EXPECT_LT(took, ConnectionPool::kWaitForSession - 5s) << test::Millis(took) << " ms";
  EXPECT_GT(toThePool.Accepted(), 1u) << "the database was never asked";
}

// The way of the control session and of the pool's idle sessions goes
// silent, while new connections reach the database. The question a request's
// check asks finds the database answering a connect of its own; that says
// the control session's way is gone too (its ping has no answer): it is
// replaced, and a statement whose client then leaves is ended in the
// database within moments, not left running.
TEST_F(Incidents, AControlSessionWhoseWayWentSilentIsReplacedOnceTheDatabaseAnswersElsewhere) {
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port);
  test::DbRelay relay(home);
  auto poolOwner = PoolThrough(relay);
  ConnectionPool& pool = *poolOwner;
  GivenBackInTurn(pool, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !ControlSessionsAt(home).empty(); }, kPrompt));
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);
  relay.SilenceOpenConnections();
  EXPECT_EQ(ValueOrError(pool, "SELECT balance FROM account WHERE id = 1"), "100");
  test::SleepingRequest request(pool);
  ASSERT_TRUE(WaitFor([&] { return test::Sleeping(request.id()); }, kPrompt));
  const auto left = Clock::now();
  request.Leave();
  EXPECT_TRUE(WaitFor([&] { return !test::Running(request.id()); }, kPrompt))  // it would sleep 30 s
      << "the statement whose client left still ran " << test::Millis(Clock::now() - left) << " ms later";
  std::cout << "the statement ended " << test::Millis(Clock::now() - left) << " ms after its client left\n";
  EXPECT_NE(request.Failure(kPrompt), "?");
}

// The database's host is lost without a word while the pool idles (every
// connection goes silent, its address still acknowledging what it is sent),
// and the database starts again there a few seconds later, new connections
// reaching it. The requests after it are served within moments; the
// control session, its ping unanswered on the silent way, is replaced once
// the database has answered a login elsewhere, however many sessions lost
// with the host wait to be judged meanwhile. So a write whose client leaves
// while it waits for a row lock is ended in the database within moments,
// and never stored.
TEST_F(Incidents, AKillReachesTheDatabaseAgainAfterItsHostIsLostAndBack) {
  constexpr std::size_t kIdle = 10;  // sessions lost with the host, each to be judged
  const auto home = static_cast<unsigned short>(DbConfig::FromEnv().port2);
  test::DbRelay relay(home);
  ConnectionPool pool(
      [&relay] {
        ConnectSettings s = DbConfig::FromEnv().Settings(kSchema, /*second=*/true);
        s.port = relay.port();
        return s;
      },
      kIdle + 2);
  {
    std::vector<ConnectionPool::Lease> warm;
    for (std::size_t i = 0; i < kIdle; ++i) warm.push_back(pool.acquire());
  }
  ASSERT_TRUE(WaitFor([&] { return relay.Accepted() == kIdle + 1; }, kPrompt));  // and the control session
  std::this_thread::sleep_for(ConnectionPool::kCheckAfterIdle + 300ms);  // idle long enough to be checked
  relay.SilenceOpenConnections();
  RestartTheSecond();
  for (int i = 1; i <= 12; ++i) {
    const auto asked = Clock::now();
    auto read = std::async(std::launch::async, [&] { return ValueOrError(pool, "SELECT balance FROM account WHERE id = 1"); });
    ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready) << "read " << i;
    EXPECT_EQ(read.get(), "200") << "read " << i;
    if (i == 1) std::cout << "the first read was answered in " << test::Millis(Clock::now() - asked) << " ms\n";
  }
  Session holder([&] { return At(home); });
  holder.begin();
  holder.selectValue(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1 FOR UPDATE");
  std::atomic<bool> gone{false};
  auto write = std::async(std::launch::async, [&] {
    auto lease = pool.acquire([&] { return gone.load(); });
    return test::ErrorOf([&] { lease->execute("UPDATE account SET balance = 999 WHERE id = 1"); });
  });
  ASSERT_TRUE(WaitFor([&] { return StatementsAt(home, "UPDATE account") == 1; }, kPrompt));
  std::this_thread::sleep_for(500ms);
  const auto left = Clock::now();
  gone = true;  // its client hangs up
  EXPECT_TRUE(WaitFor([&] { return StatementsAt(home, "UPDATE account") == 0; }, 3s))
      << "the cut write still waited in the database " << test::Millis(Clock::now() - left)
      << " ms after its client left";
  std::cout << "the cut write ended there " << test::Millis(Clock::now() - left) << " ms after its client left\n";
  ASSERT_EQ(write.wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(write.get(), "");
  holder.commit();
  EXPECT_EQ(test::ValueAfterWaitingWrites(std::string("SELECT balance FROM ") + kSchema + ".account WHERE id = 1",
                                          kSchema, /*second=*/true),
            "200");
}

}  // namespace
}  // namespace lumora
