// A pool's control session, against a real MariaDB server: the session the
// pool ends statements with (KILL QUERY) and sessions lost in the middle of
// one (KILL CONNECTION), kept by a thread of the pool's own. A cut reaches
// it at once; it comes back by itself when an administrator ends it; the
// pool's end never waits for a database that stopped answering; and while
// it cannot be had, what waits for it is bounded: a lost read fails after
// its wait, and a place held by a session of settings since changed is
// given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/ConnectionPool.h"
#include "framework/db/RowCursor.h"
#include "tests/support/DbRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoWays.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using test::WaitFor;
using test::ConnectionId;
using test::ErrorOf;
using test::Millis;
using test::Running;
using test::Sleeping;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "pool_control";
constexpr const char* kGivenUp = "the request was given up";
// Far longer than anything here waits for.
constexpr auto kPrompt = 10s;
// The sanitizers' build runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kSlower = 2;
#else
constexpr auto kSlower = 1;
#endif

ConnectSettings OnSchema() { return DbConfig::FromEnv().Settings(kSchema); }
// Settings of the test schema that go through a relay's port.
ConnectSettings Through(unsigned short port) {
  ConnectSettings s = OnSchema();
  s.port = port;
  return s;
}
ConnectSettings NoControlSession() { throw std::runtime_error("the control session cannot be had"); }

// The ids of the test account's sessions that name no schema (a pool's
// control session; the question's own session left out), joined by commas.
std::string ControlSessions() {
  return QueryValue("SELECT COALESCE(GROUP_CONCAT(id ORDER BY id), '') FROM information_schema.PROCESSLIST "
                    "WHERE user = '" + DbConfig::FromEnv().user + "' AND db IS NULL AND id <> CONNECTION_ID()", "")
      .value_or("");
}

// Ends each of these sessions (ids joined by commas); one that has ended
// meanwhile (an earlier pool's, still closing when listed) is left be.
void EndEach(const std::string& ids) {
  std::size_t at = 0;
  while (at < ids.size()) {
    const std::size_t comma = std::min(ids.find(',', at), ids.size());
    test::ErrorOf([&] { RunSql("KILL CONNECTION " + ids.substr(at, comma - at)); });
    at = comma + 1;
  }
}

// A COM_PING as the connector sends it: a packet of one byte, the first of
// its exchange.
const std::string kPing("\x01\x00\x00\x00\x0e", 5);

// A session of the tests' own, for a control session's calls to look for and
// end, connected straight to the database; closed at its end, once what it
// runs is over (a statement still running there is ended first).
class TestSession {
 public:
  TestSession() : c_(ConnectSession(OnSchema(), ConnectOptions{})) {}
  ~TestSession() {
    if (running_.valid()) {
      test::ErrorOf([&] { RunSql("KILL QUERY " + id()); });
      running_.wait();
    }
    mysql_close(c_.handle);
  }
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;
  bool ok() const { return c_.ok; }
  const SessionIdentity& who() const { return c_.who; }
  std::string id() const { return std::to_string(c_.who.threadId); }
  // Runs the statement on a thread of its own until it ends.
  void Run(const std::string& sql) {
    running_ = std::async(std::launch::async, [this, sql] { mysql_real_query(c_.handle, sql.data(), sql.size()); });
  }

 private:
  ConnectAttempt c_;
  std::future<void> running_;
};

class PoolControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema); }
  void SetUp() override {
    RunSql("DROP TABLE IF EXISTS account;"
           "CREATE TABLE account (id INT PRIMARY KEY, balance INT NOT NULL) ENGINE=InnoDB;"
           "INSERT INTO account VALUES (1, 100);",
           kSchema);
    // An earlier pool's control session, closed, may not have ended there
    // yet: the control session a test looks for is its own pool's.
    ASSERT_TRUE(WaitFor([] { return ControlSessions().empty(); }));
  }
};

// The README's promise: a statement whose client hangs up ends in the
// database within about a tenth of a second (the watcher's look) and a
// round trip (the kill). The cut wakes the control thread, which otherwise
// looks only once a second.
TEST_F(PoolControl, AStatementWhoseClientLeftEndsWithinATenthOfASecondAndARoundTrip) {
  constexpr auto kEndsWithin = 500ms * kSlower;
  ConnectionPool pool([] { return OnSchema(); }, 1);
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  for (int cut = 1; cut <= 5; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    test::SleepingRequest request(pool);
    ASSERT_TRUE(WaitFor([&] { return Sleeping(request.id()); }));
    const auto left = Clock::now();
    request.Leave();
    ASSERT_TRUE(WaitFor([&] { return !Running(request.id()); }, kPrompt));
    const auto took = Clock::now() - left;
    EXPECT_LT(took, kEndsWithin) << "ended " << Millis(took) << " ms after its client left";
    EXPECT_EQ(request.Failure(kPrompt), kGivenUp);
  }
}

// An administrator ends the control session (KILL CONNECTION), and again
// the one that took its place: each time another connects by itself, with
// no request made, so a kill never waits for a connect.
TEST_F(PoolControl, AControlSessionAnAdministratorEndedComesBackByItself) {
  constexpr auto kBackWithin = 2s * kSlower;  // a look every second, and a connect
  ConnectionPool pool([] { return OnSchema(); }, 1);
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  std::string control;
  ASSERT_TRUE(WaitFor([&] {
    control = ControlSessions();
    return !control.empty() && control.find(',') == std::string::npos;
  }));
  for (const char* time : {"ended once", "ended again"}) {
    SCOPED_TRACE(time);
    RunSql("KILL CONNECTION " + control);
    const auto ended = Clock::now();
    std::string next;
    ASSERT_TRUE(WaitFor([&] {
      next = ControlSessions();
      return !next.empty() && next != control && next.find(',') == std::string::npos;
    }, kBackWithin)) << "control sessions " << (next.empty() ? "none" : next) << " " << Millis(Clock::now() - ended)
                     << " ms after the kill of " << control;
    control = next;
  }
}

// The pool goes (the server stops) while its control thread waits for a
// database that stopped answering: the control session's socket is shut,
// so the call returns at once instead of at its bound.
TEST_F(PoolControl, ThePoolsEndDoesNotWaitForADatabaseThatStoppedAnswering) {
  constexpr auto kEndsWithin = 300ms * kSlower;  // a call of the control session's waits 1 s at most
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toRequests(static_cast<unsigned short>(db.port));
  test::DbRelay toControl(static_cast<unsigned short>(db.port));
  test::TwoWays ways([&] { return Through(toRequests.port()); }, [&] { return Through(toControl.port()); });
  auto pool = std::make_unique<ConnectionPool>(std::ref(ways), 1);
  ways.OnARequest();
  std::string id;
  {
    // A statement cut off first: its kill goes through the control session,
    // which is then connected through the relay, not still connecting.
    std::atomic<bool> clientGone{false};
    auto lease = pool->acquire([&] { return clientGone.load(); });
    id = ConnectionId(*lease);
    auto statement =
        std::async(std::launch::async, [&] { return ErrorOf([&] { lease->execute("SELECT SLEEP(30)"); }); });
    ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
    clientGone = true;
    ASSERT_EQ(statement.wait_for(kPrompt), std::future_status::ready);
    ASSERT_EQ(statement.get(), kGivenUp);
    ASSERT_TRUE(toControl.WaitForRequest("KILL QUERY " + id, kPrompt));
  }
  {
    auto lease = pool->acquire();
    ASSERT_EQ(ConnectionId(*lease), id);  // the session heard its statement end, and serves on
    auto write = std::async(std::launch::async, [&] { return ErrorOf([&] { lease->execute("DO SLEEP(5)"); }); });
    ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
    toControl.Freeze();  // the control session's database stops answering
    toRequests.SeverClients();  // the session is lost in the middle of its statement
    ASSERT_EQ(write.wait_for(kPrompt), std::future_status::ready);
    EXPECT_NE(write.get(), "");
  }
  // The control thread asks the stopped database whether the lost session
  // has ended there.
  ASSERT_TRUE(toControl.WaitForRequest("PROCESSLIST WHERE ID = " + id, kPrompt));
  const auto start = Clock::now();
  pool.reset();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, kEndsWithin) << "the pool took " << Millis(took) << " ms to end";
}

// A session closed here whose end the database cannot be heard to make (the
// way to it stalls a moment) keeps its place until the control session has
// found it ended there: the pool never has more sessions in the database
// than it has places.
TEST_F(PoolControl, ASessionClosedHereKeepsItsPlaceUntilTheDatabaseHasEndedIt) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectionPool pool([&] { return Through(relay.port()); }, 2);
  auto lease = pool.acquire();
  lease->selectValue("SELECT 1");
  ASSERT_EQ(pool.placesTaken(), 1u);
  relay.Freeze();
  lease->disconnect();
  EXPECT_EQ(pool.placesTaken(), 1u) << "its place was free before the database ended the session";
  relay.Thaw();
  EXPECT_TRUE(WaitFor([&] { return pool.placesTaken() == 0; }, kPrompt)) << "its place never came back";
}

// A control session that cannot connect (the database is down) is tried
// again after pauses that double from a quarter of a second, up to two
// seconds: it never connects in a loop, nor waits long to begin with.
//
// A gap between two connects the relay takes in is never shorter than the
// pause between them (the pause is counted from the failure, which the
// relay's close of the first causes): the lower bounds are exact. A busy
// machine only makes gaps longer, by its wake-ups and connects, so the
// upper bounds, and the leeway of "grows", have that room.
TEST_F(PoolControl, AControlSessionThatCannotConnectIsTriedAgainAtGrowingPauses) {
  constexpr std::chrono::milliseconds kFirstPause = 250ms;
  constexpr std::chrono::milliseconds kPauseCap = 2s;
  constexpr std::chrono::milliseconds kRoom = 1s * kSlower;  // a busy machine's lateness, over a pause
  // A gap counts as at the cap from here: far above the step below it (1 s).
  constexpr std::chrono::milliseconds kAtCap = kPauseCap * 9 / 10;
  // The control session goes through a relay to a port nothing listens on:
  // each of its connects reaches the relay and fails at once. Requests reach
  // the database, so every connect the relay takes in is the control
  // session's.
  const unsigned short nowhere = test::FreePort();
  test::DbRelay relay(nowhere);
  test::TwoWays ways([] { return OnSchema(); }, [&] { return Through(relay.port()); });
  ConnectionPool pool(std::ref(ways), 1);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session is wanted from now on
  std::vector<Clock::duration> gaps;
  const auto atCap = [&] {
    return std::count_if(gaps.begin(), gaps.end(), [&](Clock::duration d) { return d >= kAtCap; });
  };
  // Watched until two gaps at the cap (it is reached, and held there):
  // about six seconds.
  WaitFor([&] {
    const std::vector<Clock::time_point> at = relay.AcceptedAt();
    gaps.clear();
    for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    return atCap() >= 2;
  }, kPrompt, 50ms);
  std::string seen;
  for (std::size_t i = 0; i < gaps.size() && i < 20; ++i) seen += " " + std::to_string(Millis(gaps[i]));
  if (gaps.size() > 20) seen += " ... (" + std::to_string(gaps.size()) + " in all)";
  seen = "gaps between the control session's connects (ms):" + seen;
  std::cout << seen << "\n";

  ASSERT_FALSE(gaps.empty()) << "the control session was not tried again";
  EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), kFirstPause / 2)
      << "the control session connected again without a pause; " << seen;
  EXPECT_LE(gaps.front(), kFirstPause + kRoom) << "the first tries were long apart; " << seen;
  const auto shrank = std::adjacent_find(gaps.begin(), gaps.end(),
                                         [&](Clock::duration a, Clock::duration b) { return b + kRoom < a; });
  EXPECT_TRUE(shrank == gaps.end()) << "a pause shorter than the one before it, after gap "
                                    << (shrank - gaps.begin() + 1) << "; " << seen;
  EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), kPauseCap + kRoom)
      << "a pause grew beyond its cap; " << seen;
  EXPECT_GE(atCap(), 2)
      << "the pauses did not grow to their cap within " << Millis(kPrompt) << " ms; " << seen;
}

// The description of the indexes is read again when the control session
// reaches another node, and the read may take long (a database busy, a slow
// way to it); a kill never waits for it: a cut statement still ends within
// a tenth of a second and a round trip.
TEST_F(PoolControl, AKillDoesNotWaitBehindAReadOfTheIndexes) {
  constexpr auto kEndsWithin = 500ms * kSlower;
  const DbConfig db = DbConfig::FromEnv();
  const auto first = static_cast<unsigned short>(db.port), other = static_cast<unsigned short>(db.port2);
  RunSql(std::string("CREATE DATABASE IF NOT EXISTS ") + kSchema, "", /*second=*/true);
  const auto onOther = [&](const std::string& sql) { return QueryValue(sql, "", /*second=*/true).value_or(""); };
  test::DbRelay toRequests(first), toControl(first);
  test::TwoWays ways([&] { return Through(toRequests.port()); }, [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), 4);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: described, and its control session connects
  ASSERT_TRUE(WaitFor([&] { return pool.indexes() != nullptr && !ControlSessions().empty(); }));
  // Everything fails over to the other node, where the description is read
  // again, held a while on its way, however it goes.
  for (test::DbRelay* relay : {&toRequests, &toControl}) {
    relay->SendNewConnectionsTo({other});
    relay->DelayRequestsWith("information_schema.STATISTICS", 3s);
  }
  // The pool's sessions on the first node are ended there: its control
  // session and its idle one.
  const std::string account = "user = '" + db.user + "' AND id <> CONNECTION_ID()";
  const std::string onFirst = QueryValue("SELECT COALESCE(GROUP_CONCAT(id), '') FROM information_schema.PROCESSLIST "
                                         "WHERE " + account + " AND db = '" + kSchema + "'", "").value_or("");
  for (const std::string& ids : {onFirst, ControlSessions()}) EndEach(ids);
  ASSERT_TRUE(WaitFor([&] {
    return onOther("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE " + account + " AND db IS NULL") == "1";
  }, kPrompt)) << "the control session did not reach the other node";
  pool.acquire()->selectValue("SELECT 1");  // an idle session there, for the description to be read on
  ASSERT_TRUE(WaitFor([&] {
    return toRequests.WaitForRequest("information_schema.STATISTICS", 0ms) ||
           toControl.WaitForRequest("information_schema.STATISTICS", 0ms);
  }, kPrompt)) << "the description was not read again";
  test::SleepingRequest request(pool);
  const auto running = [&] {
    return onOther("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + request.id() +
                   " AND info LIKE 'SELECT SLEEP%'") == "1";
  };
  ASSERT_TRUE(WaitFor(running, kPrompt));
  const auto left = Clock::now();
  request.Leave();
  ASSERT_TRUE(WaitFor([&] { return !running(); }, kPrompt));
  const auto took = Clock::now() - left;
  EXPECT_LT(took, kEndsWithin) << "ended " << Millis(took) << " ms after its client left, behind a read of the indexes";
  EXPECT_EQ(request.Failure(kPrompt), kGivenUp);
}

// Sessions lost in the middle of their statements (the way to the database
// failed under them) are judged by the control session one after another, a
// round trip or two each, here slowed by the way the control session takes.
// A kill that comes meanwhile goes before those still to be judged: the
// statement whose client left is ended in the database by its kill (KILL
// QUERY), and its session serves on, rather than being cut off at this end
// at its deadline while the kill waited.
TEST_F(PoolControl, AKillDoesNotWaitBehindTheJudgingOfLostSessions) {
  constexpr int kLost = 8;
  constexpr auto kRoundTrip = 150ms;  // what the way to the control session adds to each of its calls
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toLost(static_cast<unsigned short>(db.port)), toControl(static_cast<unsigned short>(db.port));
  std::atomic<bool> lossesMade{false};  // from then on requests reach the database straight
  test::TwoWays ways([&] { return lossesMade ? OnSchema() : Through(toLost.port()); },
                     [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), kLost + 3);
  // A statement that will be lost, or one whose client will leave.
  const auto sleeping = [&](std::atomic<bool>* clientGone, std::promise<std::string>& started) {
    return std::async(std::launch::async, [&, clientGone] {
      ways.OnARequest();
      auto lease = clientGone ? pool.acquire([clientGone] { return clientGone->load(); }) : pool.acquire();
      started.set_value(ConnectionId(*lease));
      return ErrorOf([&] { lease->execute(clientGone ? "SELECT SLEEP(30)" : "DO SLEEP(30)"); });
    });
  };
  std::vector<std::promise<std::string>> lostStarted(kLost);
  std::vector<std::future<std::string>> lost;
  for (auto& started : lostStarted) lost.push_back(sleeping(nullptr, started));
  std::vector<std::string> ids;
  for (auto& started : lostStarted) ids.push_back(started.get_future().get());
  lossesMade = true;
  std::atomic<bool> firstGone{false}, secondGone{false};
  std::promise<std::string> firstStarted, secondStarted;
  auto first = sleeping(&firstGone, firstStarted);
  auto second = sleeping(&secondGone, secondStarted);
  const std::string firstId = firstStarted.get_future().get(), secondId = secondStarted.get_future().get();
  ids.push_back(firstId);
  ids.push_back(secondId);
  ASSERT_TRUE(WaitFor([&] { return std::all_of(ids.begin(), ids.end(), [](const auto& id) { return Sleeping(id); }); }));
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  toControl.DelayRequests(kRoundTrip);
  // The sessions are lost while the control thread sends the kill of a
  // statement whose client left, held a moment on its way: they are judged
  // together once that kill has gone.
  toControl.Freeze();
  firstGone = true;
  ASSERT_TRUE(toControl.WaitForRequest("PROCESSLIST WHERE ID = " + firstId, kPrompt));
  toLost.SeverClients();
  for (int i = 0; i < kLost; ++i) {
    ASSERT_EQ(lost[i].wait_for(kPrompt), std::future_status::ready);
    EXPECT_NE(lost[i].get(), "");
  }
  toControl.Thaw();
  ASSERT_TRUE(toControl.WaitForRequest("KILL QUERY " + firstId, kPrompt));
  // The first lost session is being ended: the others wait their turn.
  ASSERT_TRUE(toControl.WaitForRequest("KILL CONNECTION", kPrompt));
  const auto left = Clock::now();
  secondGone = true;
  const bool killed = toControl.WaitForRequest("KILL QUERY " + secondId, 3s);
  EXPECT_TRUE(killed) << "the statement's kill was never sent: it waited behind the lost sessions until its deadline";
  ASSERT_TRUE(WaitFor([&] { return !Running(secondId); }, kPrompt));
  std::cout << "the statement ended " << Millis(Clock::now() - left) << " ms after its client left, "
            << (killed ? "by its kill" : "cut off at this end") << "\n";
  for (auto* request : {&first, &second}) {
    ASSERT_EQ(request->wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(request->get(), kGivenUp);
  }
  // It heard the database end its statement: it serves the next request.
  ways.OnARequest();
  EXPECT_EQ(ConnectionId(*pool.acquire()), secondId);
}

// A session of the pool's takes the control session's place when the
// database has no room for one: only a clean one may. A kill still on its
// way, or one of unknown outcome (sent, and no answer came: the control
// session timed out), may land on it later, and would end whatever control
// statement it runs then (the kill of another session, a look at the
// process list). Each case drives a session through the calls its pool
// makes of it.
TEST_F(PoolControl, OnlyACleanSessionMayTakeTheControlSessionsPlace) {
  using Outcome = StatementCut::KillOutcome;
  // Its statement's work cut off while it ran, and its kill taken by the
  // control thread; the statement then ended by itself, and the session
  // came back to its pool, the kill still on its way. The statement the
  // kill is for.
  const auto killOnItsWay = [](Session& s) -> std::uint64_t {
    const std::string id = ConnectionId(s);
    auto statement = std::async(std::launch::async, [&] { s.execute("DO SLEEP(0.5)"); });
    EXPECT_TRUE(WaitFor([&] { return Sleeping(id); }));
    EXPECT_EQ(s.CutWork(Clock::now() + ConnectionPool::kKillWithin, /*forStop=*/false), StatementCut::Act::kKill);
    const std::optional<KillOrder> kill = s.TakeKill(Clock::now());
    EXPECT_TRUE(kill);
    statement.get();
    EXPECT_TRUE(s.ComeBack());
    return kill ? kill->statement : 0;
  };
  const auto killDone = [&](Outcome outcome) {
    return [&, outcome](Session& s, std::optional<RowCursor>&) { s.KillDone(killOnItsWay(s), outcome, Clock::now()); };
  };
  const struct {
    const char* what;
    std::function<void(Session&, std::optional<RowCursor>&)> bring;
    bool adoptable;
  } cases[] = {
      {"idle since its connect", [](Session&, std::optional<RowCursor>&) {}, true},
      {"its kill answered after it came back", killDone(Outcome::kSent), true},
      {"its kill refused after it came back", killDone(Outcome::kNotSent), true},
      {"its kill on its way", [&](Session& s, std::optional<RowCursor>&) { killOnItsWay(s); }, false},
      {"its kill of unknown outcome", killDone(Outcome::kUnknown), false},
      {"in a transaction", [](Session& s, std::optional<RowCursor>&) { s.begin(); }, false},
      {"among the rows of a cursor", [](Session& s, std::optional<RowCursor>& rows) { rows.emplace(s.open("SELECT 1")); },
       false},
      {"closed", [](Session& s, std::optional<RowCursor>&) { s.disconnect(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s([] { return OnSchema(); });
    s.connect();
    std::optional<RowCursor> rows;
    c.bring(s, rows);
    EXPECT_EQ(s.Adoptable(), c.adoptable);
  }
}

// While the control session cannot be had, nothing can tell whether a
// session lost in the middle of its statement has ended in the database.
class NoControlSessionToBeHad : public PoolControl {
 protected:
  NoControlSessionToBeHad()
      : relay_(static_cast<unsigned short>(DbConfig::FromEnv().port)),
        ways_([this] { return Through(relay_.port()); },
              [this] {
                if (!controlReachable_) return NoControlSession();
                return OnSchema();
              }),
        pool_(std::ref(ways_), 2) {}

  // Runs `statement` on a session of the pool's, from a request's thread,
  // and loses the session while the database runs it; what the statement
  // fails with, and when.
  std::future<std::string> RunAndLose(const std::string& statement) {
    std::promise<std::string> started;
    std::future<std::string> connectionId = started.get_future();
    auto work = std::async(std::launch::async, [this, statement, started = std::move(started)]() mutable {
      ways_.OnARequest();
      auto lease = pool_.acquire();
      started.set_value(ConnectionId(*lease));
      return ErrorOf([&] { lease->execute(statement); });
    });
    const std::string session = connectionId.get();
    EXPECT_TRUE(WaitFor([&] { return Sleeping(session); }));
    relay_.SeverClients();
    lost_ = Clock::now();
    return work;
  }

  test::DbRelay relay_;
  std::atomic<bool> controlReachable_{false};
  test::TwoWays ways_;
  ConnectionPool pool_;
  Clock::time_point lost_;
};

// A session of the old settings that nothing can judge: the settings change
// and its place is given back, not held for good.
TEST_F(NoControlSessionToBeHad, APlaceHeldForASessionOfOldSettingsIsGivenBackWhenTheSettingsChange) {
  constexpr auto kGivenBackWithin = 1500ms * kSlower;  // the next round of the control thread
  auto write = RunAndLose("DO SLEEP(5)");
  ASSERT_EQ(write.wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(write.get(), "");  // of unknown outcome
  // Its place stays taken: it may still run there.
  EXPECT_EQ(pool_.placesTaken(), 1u);
  EXPECT_FALSE(WaitFor([&] { return pool_.placesTaken() == 0; }, 1s));
  const auto changed = Clock::now();
  pool_.invalidate();
  EXPECT_TRUE(WaitFor([&] { return pool_.placesTaken() == 0; }, kGivenBackWithin))
      << pool_.placesTaken() << " places taken " << Millis(Clock::now() - changed) << " ms after the settings changed";
}

// A read whose session was lost runs again only once its first run has
// ended in the database; when that cannot be known, it fails after its
// wait rather than wait for good.
TEST_F(NoControlSessionToBeHad, ALostReadFailsWhenItsFirstRunIsNotSeenToEndWithinItsWait) {
  const auto margin = 1500ms * kSlower;
  auto read = RunAndLose("SELECT SLEEP(2)");
  const bool ended = read.wait_for(ConnectionPool::kLostReadWait + margin) == std::future_status::ready;
  const auto took = Clock::now() - lost_;
  if (!ended) controlReachable_ = true;  // its first run can be ended: it runs again, and the test goes on
  EXPECT_TRUE(ended) << "still waiting " << Millis(took) << " ms after its session was lost";
  EXPECT_GE(took, ConnectionPool::kLostReadWait - 500ms) << Millis(took) << " ms";
  ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(read.get(), "");
}

// The control session's ping is out, and nothing else may go on its session
// before the ping's answer. One answered late is waited for: what a call
// asks goes after it, and is answered. One never answered (its way silent,
// as when the database's host is lost while its address still
// acknowledges) holds a call only within the call's own bound: a second at
// most, never past its deadline, and nothing is sent. The ping itself is
// kept however late, until it is older than the session's I/O timeout:
// then it has timed out, and the session is closed.
TEST_F(PoolControl, ACallWaitsForThePingOutOnlyWithinItsOwnBoundAndThePingTimesOut) {
  constexpr auto kSlack = 1s * kSlower;  // a busy machine's delay on top of a bound
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ControlSession control([&] { return Through(relay.port()); });
  ASSERT_EQ(control.Connect(CallBound{Clock::now() + kPrompt, nullptr}), ControlSession::Connecting::kConnected);
  // A session of the tests' own, for the calls to look for and end.
  const ConnectAttempt other = ConnectSession(OnSchema(), ConnectOptions{});
  ASSERT_TRUE(other.ok) << other.message;
  struct CloseAtEnd {
    MYSQL* m;
    ~CloseAtEnd() { mysql_close(m); }
  } closeAtEnd{other.handle};
  const std::string otherId = std::to_string(other.who.threadId);

  relay.DelayRepliesOnOpenConnections(300ms);
  ASSERT_TRUE(control.SendPing());
  EXPECT_EQ(control.Find(other.who, Clock::now() + kPrompt), ControlSession::Found::kThatSession)
      << "asked before the ping's answer was read";
  relay.DelayRepliesOnOpenConnections(0ms);

  relay.SilenceOpenConnections();
  ASSERT_TRUE(control.SendPing());
  const auto sent = Clock::now();
  // A call near its deadline is held by no more than a busy machine's delay
  // past it: well short of the second a call's own bound allows.
  constexpr auto kNearSlack = 400ms;
  const struct {
    const char* what;
    std::chrono::milliseconds deadline;  // from when the call is made
    std::chrono::milliseconds heldAtMost;
    std::chrono::milliseconds slack;
  } cases[] = {
      {"a deadline past the call's own bound", std::chrono::duration_cast<std::chrono::milliseconds>(kPrompt),
       std::chrono::duration_cast<std::chrono::milliseconds>(ControlSession::kTimeout), kSlack},
      {"a deadline sooner", 300ms, 300ms, kNearSlack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asked = Clock::now();
    EXPECT_EQ(control.Find(other.who, asked + c.deadline), ControlSession::Found::kBusy);
    EXPECT_LT(Clock::now() - asked, c.heldAtMost + c.slack) << "a look held " << Millis(Clock::now() - asked) << " ms";
    asked = Clock::now();
    EXPECT_EQ(control.Kill(other.who.threadId, /*wholeSession=*/true, asked + c.deadline),
              StatementCut::KillOutcome::kNotSent);
    EXPECT_LT(Clock::now() - asked, c.heldAtMost + c.slack) << "a kill held " << Millis(Clock::now() - asked) << " ms";
  }
  EXPECT_FALSE(relay.WaitForRequest("KILL CONNECTION " + otherId, 0ms)) << "sent behind the ping";
  EXPECT_TRUE(control.Connected()) << "closed for a ping that is only late";
  // Closed once the ping is older than the session's I/O timeout, and not before.
  EXPECT_TRUE(WaitFor([&] { return !control.Connected(); }, ControlSession::kIoTimeout + kSlack, 50ms))
      << "its ping still out " << Millis(Clock::now() - sent) << " ms after it was sent";
  EXPECT_GE(Clock::now() - sent, ControlSession::kIoTimeout - 100ms) << "closed " << Millis(Clock::now() - sent)
                                                                     << " ms after its ping was sent";
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE id = " + otherId, ""), "1");
}

// The way of the control session goes silent while the pool idles and no
// request checks a session (the requests' way is whole): its own ping, sent
// to keep it from being reaped, goes unanswered. Once overdue it has the
// database asked of its own accord, and the database's answer on a login
// elsewhere replaces it within moments, so a statement whose client leaves
// is ended there by its kill, long before the ping would time out. (A relay
// tells the control session the database reaps an idle session after 3 s,
// so it pings each second.)
TEST_F(PoolControl, AControlSessionWhosePingToKeepItGoesUnansweredHasTheDatabaseAsked) {
  constexpr auto kEndsWithin = 1500ms * kSlower;  // a kill's deadline, for a kill that finds its session
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toControl(static_cast<unsigned short>(db.port));
  test::ShortIdleTimeoutThrough(toControl);
  test::TwoWays ways([] { return OnSchema(); }, [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), 2);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  ASSERT_TRUE(toControl.WaitForRequest(std::string("\x01\x00\x00\x00\x0e", 5), kPrompt)) << "never pinged";
  toControl.SilenceOpenConnections();
  // Its next ping goes out within a second, is overdue a second later, and
  // has the database asked then.
  std::this_thread::sleep_for(3500ms);
  test::SleepingRequest request(pool);
  ASSERT_TRUE(WaitFor([&] { return Sleeping(request.id()); }));
  const auto left = Clock::now();
  request.Leave();
  EXPECT_TRUE(WaitFor([&] { return !Running(request.id()); }, kEndsWithin))
      << "still ran " << Millis(Clock::now() - left) << " ms after its client left";
  EXPECT_EQ(request.Failure(kPrompt), kGivenUp);
}

// A ping answered a moment before its timeout, whose answer nothing read
// until a moment after (the control thread busy elsewhere, a busy machine),
// was answered: the socket is looked at once more before anything is taken
// for a timeout, and the session is kept.
TEST_F(PoolControl, APingAnsweredJustBeforeItsTimeoutIsNotTakenForOneWhenReadJustAfter) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ControlSession control([&] { return Through(relay.port()); });
  ASSERT_EQ(control.Connect(CallBound{Clock::now() + kPrompt, nullptr}), ControlSession::Connecting::kConnected);
  relay.DelayRepliesOnOpenConnections(ControlSession::kIoTimeout - 1500ms);
  ASSERT_TRUE(control.SendPing());
  const auto sent = Clock::now();
  std::this_thread::sleep_until(sent + ControlSession::kIoTimeout + 300ms);
  EXPECT_TRUE(control.Connected()) << "its answer, come before the timeout, was taken for none";
  EXPECT_FALSE(control.Outstanding().has_value());
  EXPECT_TRUE(control.TakePingAnswer().has_value());
}

// A look or a kill left out keeps its answer for the same call asked again,
// and for no other: a call that finds another call's answer waiting sends
// its own, and is judged by that. Taken for another's, an answer would
// report sent a kill that never went, or find gone a session still running
// there (its place given back) by rows that never named it. One session's
// looks are held on their way, so that each is left out; the other's calls
// pass at once.
TEST_F(PoolControl, ACallLeftOutKeepsItsAnswerForTheSameCallAndForNoOther) {
  constexpr auto kLate = 700ms;  // past the bound the look is left out at, within a call's own
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ControlSession control([&] { return Through(relay.port()); });
  ASSERT_EQ(control.Connect(CallBound{Clock::now() + kPrompt, nullptr}), ControlSession::Connecting::kConnected);
  TestSession late, running;
  ASSERT_TRUE(late.ok() && running.ok());
  const std::string lateLook = "PROCESSLIST WHERE ID = " + late.id();
  ASSERT_NE(running.id().rfind(late.id(), 0), 0u) << "the held text would hold the other's looks too";
  relay.DelayRequestsWith(lateLook, kLate);
  running.Run("DO SLEEP(30)");
  ASSERT_TRUE(WaitFor([&] { return Sleeping(running.id()); }));
  const auto leaveALookOut = [&] {
    EXPECT_EQ(control.Find(late.who(), Clock::now() + 200ms), ControlSession::Found::kBusy);
    EXPECT_TRUE(control.Outstanding().has_value()) << "the look was not left out";
  };

  {
    SCOPED_TRACE("the same look asked again");
    leaveALookOut();
    relay.ForgetRequests();
    EXPECT_EQ(control.Find(late.who(), Clock::now() + kPrompt), ControlSession::Found::kThatSession);
    EXPECT_FALSE(relay.WaitForRequest(lateLook, 0ms)) << "sent again rather than its answer taken";
  }
  {
    SCOPED_TRACE("a look of another session");
    leaveALookOut();
    EXPECT_EQ(control.Find(running.who(), Clock::now() + kPrompt), ControlSession::Found::kThatSession)
        << "judged by the rows of another session's look";
  }
  {
    SCOPED_TRACE("a kill");
    leaveALookOut();
    EXPECT_EQ(control.Kill(running.who().threadId, /*wholeSession=*/false, Clock::now() + kPrompt),
              StatementCut::KillOutcome::kSent);
    EXPECT_TRUE(relay.WaitForRequest("KILL QUERY " + running.id(), 0ms)) << "reported sent, and never sent";
    EXPECT_TRUE(WaitFor([&] { return !Sleeping(running.id()); })) << "its statement still runs";
  }
  EXPECT_TRUE(control.Connected());
}

// A session of the pool's that sat idle there a while takes the control
// session's place, and a ping goes out on it (the health question's, or
// its own to keep it). A kill that comes while the ping is out waits for its
// answer and goes: what is out is given up only once it has been out for
// the session's I/O timeout, counted from when it was sent, never from the
// session's last call.
TEST_F(PoolControl, WhatIsOutIsGivenUpByHowLongItHasBeenOutNotByHowLongTheSessionSatIdle) {
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectOptions options;
  options.withDatabase = false;
  const ConnectAttempt c = ConnectSession(Through(relay.port()), options);
  ASSERT_TRUE(c.ok) << c.message;
  const int socket = ::fcntl(static_cast<int>(mysql_get_socket(c.handle)), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  ControlSession control([&] { return Through(relay.port()); });
  control.Adopt(c.handle, socket, c.who, c.idleLimit, Clock::now() - ControlSession::kIoTimeout - 2s);
  TestSession running;
  ASSERT_TRUE(running.ok());
  running.Run("DO SLEEP(30)");
  ASSERT_TRUE(WaitFor([&] { return Sleeping(running.id()); }));
  relay.DelayRepliesOnOpenConnections(200ms);
  ASSERT_TRUE(control.SendPing());
  EXPECT_TRUE(control.Connected()) << "given up for the time it sat idle before its ping";
  EXPECT_EQ(control.Kill(running.who().threadId, /*wholeSession=*/false, Clock::now() + kPrompt),
            StatementCut::KillOutcome::kSent);
  EXPECT_TRUE(WaitFor([&] { return !Sleeping(running.id()); })) << "its statement still runs";
}

// A call's step has the connector's own timeout (the read timeout its
// session connected with). An answer that came before that timeout but was
// not looked at until after it (the thread held elsewhere meanwhile, as on a
// busy machine) is the call's answer: the socket is looked at once more,
// without waiting, before the step's timeout is declared. The thread is held
// here by a signal's handler from before the answer comes until past the
// timeout.
constexpr auto kHeldFor = 1200ms;
void HoldTheThread(int) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(kHeldFor).count();
  const timespec hold{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  ::nanosleep(&hold, nullptr);
}

TEST_F(PoolControl, AnAnswerThatCameBeforeItsStepsTimeoutIsReadWhenLookedAtAfter) {
  constexpr auto kLate = 400ms;        // the answer comes then, ...
  constexpr auto kHeldFrom = 150ms;    // ... the thread held from before it ...
  static_assert(kHeldFrom + kHeldFor > 1s + 300ms);  // ... to well past the step's timeout
  test::DbRelay relay(static_cast<unsigned short>(DbConfig::FromEnv().port));
  ConnectOptions options;
  options.withDatabase = false;
  options.ioTimeoutSeconds = 1;
  const ConnectAttempt c = ConnectSession(Through(relay.port()), options);
  struct CloseAtEnd {
    MYSQL* m;
    ~CloseAtEnd() { mysql_close(m); }
  } closeAtEnd{c.handle};
  ASSERT_TRUE(c.ok) << c.message;
  struct sigaction hold{}, before{};
  hold.sa_handler = HoldTheThread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &hold, &before), 0);
  relay.DelayRepliesAfter("SELECT 'late'", kLate);
  const pthread_t caller = ::pthread_self();
  auto holder = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(kHeldFrom);
    ::pthread_kill(caller, SIGUSR1);
  });
  const auto asked = Clock::now();
  const Reply r = Ask(c.handle, "SELECT 'late'", CallBound{Clock::now() + kPrompt, nullptr});
  const auto took = Clock::now() - asked;
  holder.get();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_GE(took, 1s) << "the thread was not held past the step's timeout: the test shows nothing";
  EXPECT_TRUE(r.ok) << "its answer, come before the step's timeout, was taken for none (error " << r.code << ")";
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows.front().front().value_or(""), "late");
}

// A session lost in the middle of its statement holds its place, while a
// request's connect waits on a way that went silent, so the question of the
// database's health is wanted. The lost session has the control session
// first: the question connects of its own, and never pings the control
// session; and each connect the question makes is closed once answered,
// leaving no login behind in the database. (The pool's own sessions here are
// of an account that may look at every session but end only its own, so the
// lost session, the tests' account's, stays to be judged while the control
// session sits idle between its tries.)
TEST_F(PoolControl, WhileALostSessionWaitsTheQuestionConnectsRatherThanPingsAndClosesItsConnects) {
  constexpr const char* kWatcher = "pool_watcher";
  test::MakeAccount(kWatcher);
  for (const char* host : {"%", "127.0.0.1"})
    RunSql(std::string("GRANT PROCESS ON *.* TO '") + kWatcher + "'@'" + host + "'");
  const auto sessionsOfThePool = [&] {
    return QueryValue(std::string("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE user = '") + kWatcher +
                          "'", "").value_or("?");
  };
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toRequests(static_cast<unsigned short>(db.port)), toControl(static_cast<unsigned short>(db.port));
  test::TwoWays ways([&] { return Through(toRequests.port()); },
                     [&] {
                       ConnectSettings s = test::As(kWatcher, kSchema);
                       s.port = toControl.port();
                       return s;
                     });
  std::string lostId;
  struct EndAtEnd {
    const std::string& lostId;
    ~EndAtEnd() {
      if (!lostId.empty()) test::ErrorOf([&] { RunSql("KILL CONNECTION " + lostId); });
      test::EndSessionsOf(kWatcher);
    }
  } endAtEnd{lostId};
  ConnectionPool pool(std::ref(ways), 2, /*describe=*/false);
  std::promise<std::string> started;
  auto lost = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire();
    started.set_value(ConnectionId(*lease));
    return ErrorOf([&] { lease->execute("DO SLEEP(30)"); });
  });
  lostId = started.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return Sleeping(lostId); }));
  ASSERT_TRUE(WaitFor([&] { return sessionsOfThePool() == "1"; })) << "no control session";
  toRequests.SeverClients();
  ASSERT_EQ(lost.wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(lost.get(), "");
  ASSERT_TRUE(toControl.WaitForRequest("KILL CONNECTION " + lostId, kPrompt)) << "the lost session was not judged";
  ASSERT_EQ(pool.placesTaken(), 1u);

  toRequests.Freeze();
  toControl.ForgetRequests();
  const std::size_t connects = toControl.Accepted();
  std::atomic<bool> gone{false};
  auto connecting = std::async(std::launch::async, [&] {
    ways.OnARequest();
    return ErrorOf([&] { pool.acquire([&] { return gone.load(); }); });
  });
  // Its connect has the database asked once it has waited a second.
  std::this_thread::sleep_for(3s);
  gone = true;
  ASSERT_EQ(connecting.wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(connecting.get(), "");
  const std::size_t asked = toControl.Accepted() - connects;
  EXPECT_GE(asked, 1u) << "the question never connected";
  EXPECT_FALSE(toControl.WaitForRequest(kPing, 0ms)) << "the question pinged the control session while a lost session "
                                                        "waited for it";
  EXPECT_TRUE(WaitFor([&] { return sessionsOfThePool() == "1"; }, 2s))
      << sessionsOfThePool() << " sessions of the pool's account after the question connected " << asked
      << " times: its logins were left open";
  EXPECT_EQ(pool.placesTaken(), 1u) << "the lost session's place was given back while it still ran";
}

// The control session's way goes silent while nothing needs it, and the
// way's new connections are closed before their login, so the question its
// overdue ping asks has no answer: the ping is kept past its timeout, and
// the database is asked no more for it. Then, each in its turn:
// - A statement whose client leaves needs the control session: the ping
//   past its timeout is given up for the kill at once, and the kill goes on
//   a control session connected in its place (the way takes logins again by
//   then). The statement is ended there by its kill, and its session, which
//   heard it end, serves on.
// - The way of that control session goes silent too: its ping, a second
//   overdue, has the database asked again, as the first did, and the
//   database's answer to a login elsewhere replaces it within moments. A
//   statement whose client leaves a moment after that is ended by its kill,
//   long before the ping would time out.
// (What follows a ping's timeout can only be seen once a ping has timed out:
// this test waits the control session's I/O timeout once. A relay tells the
// control session the database reaps an idle session after 3 s, so it pings
// each second.)
TEST_F(PoolControl, APingPastItsTimeoutIsGivenUpForTheFirstKillAndALaterOverduePingAsksAgain) {
  constexpr auto kEndsWithin = 1500ms * kSlower;  // a kill's deadline, for a kill that finds its session
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toControl(static_cast<unsigned short>(db.port));
  test::ShortIdleTimeoutThrough(toControl);
  test::TwoWays ways([] { return OnSchema(); }, [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), 1);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  ASSERT_TRUE(toControl.WaitForRequest(kPing, kPrompt)) << "never pinged";
  // A ping answered now: the next goes a second after its answer, into the
  // silence.
  toControl.ForgetRequests();
  ASSERT_TRUE(toControl.WaitForRequest(kPing, kPrompt));
  const auto nextPing = Clock::now() + 1s;
  std::this_thread::sleep_for(200ms);
  toControl.EndNewConnections(1000);
  toControl.SilenceOpenConnections();
  std::this_thread::sleep_until(nextPing + ControlSession::kIoTimeout + 500ms);
  toControl.EndNewConnections(0);
  std::string id;
  {
    SCOPED_TRACE("a kill after a ping past its timeout");
    test::SleepingRequest request(pool);
    id = request.id();
    ASSERT_TRUE(WaitFor([&] { return Sleeping(id); }));
    const auto left = Clock::now();
    request.Leave();
    // A connect, a look and a kill: the kill waits for nothing out.
    EXPECT_TRUE(toControl.WaitForRequest("KILL QUERY " + id, 500ms * kSlower))
        << "no kill went within " << Millis(500ms * kSlower) << " ms: the ping past its timeout was waited for";
    const bool ended = WaitFor([&] { return !Running(id); }, kPrompt);
    EXPECT_TRUE(ended);
    std::cout << "the statement " << (ended ? "ended " : "still ran ") << Millis(Clock::now() - left)
              << " ms after its client left\n";
    EXPECT_EQ(request.Failure(kPrompt), kGivenUp);
  }
  EXPECT_EQ(ConnectionId(*pool.acquire()), id) << "its session was cut off at this end, not its statement ended";
  {
    SCOPED_TRACE("a later overdue ping");
    toControl.ForgetRequests();
    ASSERT_TRUE(toControl.WaitForRequest(kPing, kPrompt)) << "the control session connected in its place never pinged";
    const auto nextPing = Clock::now() + 1s;
    std::this_thread::sleep_for(200ms);
    toControl.SilenceOpenConnections();
    // Its next ping goes into the silence, is overdue a second later, and
    // has the database asked then: the control session is replaced within
    // moments of that.
    std::this_thread::sleep_until(nextPing + ConnectionPool::kCheckWithin + 500ms);
    test::SleepingRequest request(pool);
    ASSERT_TRUE(WaitFor([&] { return Sleeping(request.id()); }));
    const auto left = Clock::now();
    request.Leave();
    const bool ended = WaitFor([&] { return !Running(request.id()); }, kEndsWithin);
    EXPECT_TRUE(ended) << "still ran " << Millis(Clock::now() - left) << " ms after its client left";
    std::cout << "the later statement " << (ended ? "ended " : "still ran ") << Millis(Clock::now() - left)
              << " ms after its client left\n";
    EXPECT_EQ(request.Failure(kPrompt), kGivenUp);
  }
}

// The database ends the control session (an administrator's kill) just
// before a statement that has had no answer for a while is due to be looked
// up: the look-up is not spent on the session that is gone. The control
// session connects again, and the statement is looked up on it at once, not
// a whole look-up's interval later.
TEST_F(PoolControl, AControlSessionTheDatabaseEndedSpendsNoLookUpOfAQuietStatement) {
  constexpr auto kLookedUpWithin = 2600ms;  // a round to find it gone, and one more to look
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toControl(static_cast<unsigned short>(db.port));
  test::TwoWays ways([] { return OnSchema(); }, [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), 2);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  const std::string control = ControlSessions();
  Session holder([] { return OnSchema(); });
  holder.execute("LOCK TABLES account WRITE");
  std::promise<std::string> started;
  auto read = std::async(std::launch::async, [&] {
    ways.OnARequest();
    auto lease = pool.acquire();
    started.set_value(ConnectionId(*lease));
    return lease->selectValue("SELECT balance FROM account WHERE id = 1").value_or("");
  });
  struct UnlockAtEnd {
    Session& holder;
    ~UnlockAtEnd() { test::ErrorOf([&] { holder.execute("UNLOCK TABLES"); }); }  // the read ends, whatever failed
  } unlockAtEnd{holder};
  const std::string id = started.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return Running(id); }));
  const auto quietFrom = Clock::now();
  // Its look-up falls due in the control thread's next round; the control
  // session is ended while that round waits.
  std::this_thread::sleep_until(quietFrom + StatementCut::kQuietFor + 500ms);
  EndEach(control);
  const auto killed = Clock::now();
  // Looked up on the session that connects in its place, not on the one gone.
  const std::size_t connects = toControl.Accepted();
  ASSERT_TRUE(WaitFor([&] { return toControl.Accepted() > connects; }, kPrompt)) << "never connected again";
  toControl.ForgetRequests();
  EXPECT_TRUE(toControl.WaitForRequest("PROCESSLIST WHERE ID IN (", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                        kLookedUpWithin - (Clock::now() - killed))))
      << "not looked up " << Millis(Clock::now() - killed) << " ms after the control session was ended";
  std::cout << "looked up " << Millis(Clock::now() - killed) << " ms after the control session was ended\n";
  holder.execute("UNLOCK TABLES");
  ASSERT_EQ(read.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(read.get(), "100");
}

// A write of the pool's that waits for the lock on account 1, which a
// session of the test's own holds: in a transaction of its own, so that,
// lost, it fails rather than runs again. Whatever fails, the lock is let go
// at the end, and the write ends before this does. A write that gets no
// session fails the test where it is made rather than hangs it.
class WriteBehindARowLock {
 public:
  WriteBehindARowLock(ConnectionPool& pool, test::TwoWays& ways) {
    holder_.begin();
    holder_.selectValue("SELECT balance FROM account WHERE id = 1 FOR UPDATE");
    write_ = std::async(std::launch::async, [this, &pool, &ways]() -> std::string {
      ConnectionPool::Lease lease;
      try {
        ways.OnARequest();
        lease = pool.acquire();
        started_.set_value(ConnectionId(*lease));
      } catch (...) {
        started_.set_exception(std::current_exception());  // no session: the test fails, it does not hang
        return "?";
      }
      return ErrorOf([&] {
        lease->begin();
        lease->execute("UPDATE account SET balance = 999 WHERE id = 1");
      });
    });
    id_ = started_.get_future().get();
  }
  ~WriteBehindARowLock() { test::ErrorOf([&] { holder_.rollback(); }); }
  WriteBehindARowLock(const WriteBehindARowLock&) = delete;
  WriteBehindARowLock& operator=(const WriteBehindARowLock&) = delete;
  // The write's session's id in the database.
  const std::string& id() const { return id_; }
  // The write's error when it ends ("" when it succeeded).
  std::future<std::string>& write() { return write_; }
  // Lets go of the lock, keeping what the holder did (nothing).
  void Commit() { holder_.commit(); }

 private:
  Session holder_{[] { return OnSchema(); }};
  std::promise<std::string> started_;
  std::future<std::string> write_;
  std::string id_;
};

// The database answers the control session slowly, each answer two seconds
// late, new connections' too, so nothing elsewhere says its way is gone: it
// is slow, and kept. A session lost in the middle of a write that waits for
// a row lock is still judged: once the ping out has its answer, a look and a
// kill follow, each waited for as long as it takes, rather than the kill
// waiting behind pings that come one after another until one times out. The
// write is ended in the database within their round trips, its place given
// back after one more look, and it is never stored. (A relay tells the
// control session the database reaps an idle session after 3 s, so it pings
// each second, and a ping is out when the session is lost.)
TEST_F(PoolControl, ASessionLostWhileTheControlSessionIsAnsweredLateIsEndedThereWithinItsRoundTrips) {
  constexpr auto kLate = 2s;
  constexpr auto kEndsWithin = 3 * kLate + 2s * kSlower;  // the ping out, a look and a kill
  constexpr auto kPlaceBackWithin = kEndsWithin + kLate + 2s * kSlower;  // and one more look
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toLost(static_cast<unsigned short>(db.port)), toControl(static_cast<unsigned short>(db.port));
  test::ShortIdleTimeoutThrough(toControl);
  test::TwoWays ways([&] { return Through(toLost.port()); }, [&] { return Through(toControl.port()); });
  ConnectionPool pool(std::ref(ways), 2);
  ways.OnARequest();
  pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  const std::string ping("\x01\x00\x00\x00\x0e", 5);
  ASSERT_TRUE(toControl.WaitForRequest(ping, kPrompt)) << "never pinged";
  toControl.DelayRepliesAfter(ping, kLate);

  WriteBehindARowLock cut(pool, ways);
  const std::string& id = cut.id();
  ASSERT_TRUE(WaitFor([&] { return Running(id); }));
  ASSERT_EQ(pool.placesTaken(), 1u);
  // The control session's answers come late by now: a ping has gone since.
  toControl.ForgetRequests();
  ASSERT_TRUE(toControl.WaitForRequest(ping, kPrompt));
  const auto lost = Clock::now();
  toLost.SeverClients();
  ASSERT_EQ(cut.write().wait_for(kPrompt), std::future_status::ready);
  EXPECT_NE(cut.write().get(), "");
  EXPECT_TRUE(WaitFor([&] { return !Running(id); }, kEndsWithin))
      << "the lost write still waited in the database " << Millis(Clock::now() - lost) << " ms after it was lost";
  std::cout << "the lost write ended there " << Millis(Clock::now() - lost) << " ms after it was lost\n";
  EXPECT_TRUE(WaitFor([&] { return pool.placesTaken() == 0; },
                      std::chrono::duration_cast<std::chrono::milliseconds>(kPlaceBackWithin - (Clock::now() - lost))))
      << "its place was still held " << Millis(Clock::now() - lost) << " ms after it was lost";
  std::cout << "its place came back " << Millis(Clock::now() - lost) << " ms after it was lost\n";
  cut.Commit();
  EXPECT_EQ(QueryValue("SELECT balance FROM account WHERE id = 1", kSchema), "100");
}

// The database runs the control session's look at the process list slowly
// (each answer two seconds late) while it takes logins, kills and pings at
// once, as a busy database with many sessions may. A look's answer comes
// only once the database has run it, so a login answered elsewhere
// meanwhile says nothing of the look's way, whether it reached the same run
// of the database or, behind a balancer that sends each new connection to
// the next node of a cluster, another node. A session lost in the middle of
// a write that waits for a row lock is judged by a look waited for as long
// as it takes, ended by its kill within the bound of the case above, and
// its place given back after one more look, all on the one control session
// the pool connected: the control way carries one session's first question
// (who it is), however often the question of the database's health logs in
// there meanwhile.
TEST_F(PoolControl, ASessionLostWhileTheDatabaseLooksSlowlyButLogsInAtOnceIsEndedThereOnOneControlSession) {
  constexpr auto kLate = 2s;
  constexpr auto kEndsWithin = 3 * kLate + 2s * kSlower;  // as when every answer is late
  constexpr auto kPlaceBackWithin = kEndsWithin + kLate + 2s * kSlower;  // and one more look
  const DbConfig db = DbConfig::FromEnv();
  const auto first = static_cast<unsigned short>(db.port), other = static_cast<unsigned short>(db.port2);
  const struct {
    const char* what;
    std::vector<unsigned short> controlWay;  // where its new connections go, in turn
  } cases[] = {
      {"one database", {first}},
      {"a cluster behind a balancer, the control session on the lost session's node", {first, other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WaitFor([] { return ControlSessions().empty(); }));  // the case before's has ended
    test::DbRelay toLost(first), toControl(c.controlWay);
    test::TwoWays ways([&] { return Through(toLost.port()); }, [&] { return Through(toControl.port()); });
    ConnectionPool pool(std::ref(ways), 2);
    ways.OnARequest();
    pool.acquire()->selectValue("SELECT 1");  // used: its control session connects
    ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
    const std::string firstQuestion = "SELECT CONNECTION_ID()";
    ASSERT_EQ(toControl.TimesSent(firstQuestion), 1u);
    // Only the look is slow: a session's first question, which reads the
    // process list too, is not.
    toControl.DelayRequestsWith("SELECT ID, HOST FROM information_schema.PROCESSLIST", kLate);

    WriteBehindARowLock cut(pool, ways);
    const std::string& id = cut.id();
    ASSERT_TRUE(WaitFor([&] { return Running(id); }));
    const auto lost = Clock::now();
    toLost.SeverClients();
    ASSERT_EQ(cut.write().wait_for(kPrompt), std::future_status::ready);
    EXPECT_NE(cut.write().get(), "");
    const bool ended = WaitFor([&] { return !Running(id); }, kEndsWithin);
    const auto endedAfter = Clock::now() - lost;
    EXPECT_TRUE(ended) << "the lost write still waited in the database " << Millis(endedAfter)
                       << " ms after it was lost";
    const bool placeBack =
        WaitFor([&] { return pool.placesTaken() == 0; },
                std::chrono::duration_cast<std::chrono::milliseconds>(kPlaceBackWithin - endedAfter));
    const auto placeBackAfter = Clock::now() - lost;
    EXPECT_TRUE(placeBack) << "its place was still held " << Millis(placeBackAfter) << " ms after it was lost";
    std::cout << c.what << ": the lost write " << (ended ? "ended there " : "still ran ") << Millis(endedAfter)
              << " ms after it was lost; its place " << (placeBack ? "came back " : "was still held ")
              << Millis(placeBackAfter) << " ms after; the control session connected "
              << toControl.TimesSent(firstQuestion) << " times, and the control way " << toControl.Accepted()
              << " times in all\n";
    EXPECT_EQ(toControl.TimesSent(firstQuestion), 1u) << "the control session was given up for a look that was "
                                                         "only slow";
    cut.Commit();
    EXPECT_EQ(QueryValue("SELECT balance FROM account WHERE id = 1", kSchema), "100");
  }
}

// Sessions lost together in the middle of their statements (the way to the
// database failed under all of them) are judged together: each lost session
// due is looked up and ended in one round of the control thread, so every
// place comes back within a few round trips, not one lost session a round.
TEST_F(PoolControl, SessionsLostTogetherAreAllJudgedAndTheirPlacesGivenBackTogether) {
  constexpr int kLost = 20;  // enough that one a round, rounds a tenth of a second apart, takes past the bound
  constexpr auto kBackWithin = 1000ms * kSlower;
  const DbConfig db = DbConfig::FromEnv();
  test::DbRelay toLost(static_cast<unsigned short>(db.port));
  test::TwoWays ways([&] { return Through(toLost.port()); }, [] { return OnSchema(); });
  ConnectionPool pool(std::ref(ways), kLost);
  std::vector<std::promise<std::string>> started(kLost);
  std::vector<std::future<std::string>> statements;
  for (auto& s : started)
    statements.push_back(std::async(std::launch::async, [&] {
      ways.OnARequest();
      auto lease = pool.acquire();
      s.set_value(ConnectionId(*lease));
      return ErrorOf([&] { lease->execute("DO SLEEP(30)"); });
    }));
  std::vector<std::string> ids;
  for (auto& s : started) ids.push_back(s.get_future().get());
  ASSERT_TRUE(WaitFor([&] { return std::all_of(ids.begin(), ids.end(), [](const auto& id) { return Sleeping(id); }); }));
  ASSERT_TRUE(WaitFor([] { return !ControlSessions().empty(); }));
  ASSERT_EQ(pool.placesTaken(), static_cast<std::size_t>(kLost));
  const auto lost = Clock::now();
  toLost.SeverClients();
  for (auto& s : statements) {
    ASSERT_EQ(s.wait_for(kPrompt), std::future_status::ready);
    EXPECT_NE(s.get(), "");
  }
  EXPECT_TRUE(WaitFor([&] { return pool.placesTaken() == 0; }, kBackWithin))
      << pool.placesTaken() << " places still held " << Millis(Clock::now() - lost) << " ms after the loss";
  std::cout << "every place came back " << Millis(Clock::now() - lost) << " ms after the loss\n";
  for (const std::string& id : ids) EXPECT_FALSE(Running(id)) << "session " << id << " still runs";
}

}  // namespace
}  // namespace lumora
