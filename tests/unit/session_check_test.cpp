// The check of a session that sat idle, judged from what its ping came to,
// what the system's TCP knows of its peer and whether the database answered
// elsewhere meanwhile: a database that is slow but there keeps its session,
// one whose host took in nothing, or whose way is gone behind something that
// acknowledges for it, does not. No database is needed to judge it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "framework/db/Connect.h"

namespace lumora {
namespace {

// Something between (a proxy, a load balancer) may acknowledge everything
// for the database behind it, so a ping taken in says nothing by itself:
// the database's answer on another connection, while this ping has none,
// says the way is gone.
TEST(JudgeCheck, ASlowDatabaseIsWaitedForAHostThatTookInNothingIsNot) {
  const PeerState tookAll{true, 0}, tookNothing{true, 1}, ended{false, 0};
  // What came is still to be read: the answer, or the end.
  const PeerState answerCame{true, 0, true}, endCame{false, 0, true}, cameWithMoreOut{true, 1, true};
  const std::optional<CheckOutcome> wait;
  struct Case {
    const char* what;
    PingSoFar ping;
    bool answerDue, patienceOver;
    PeerState peer;
    bool elsewhere;  // the database answered another connection since the ping went
    std::optional<CheckOutcome> expected;
  } cases[] = {
      {"answered", PingSoFar::kAnswered, false, false, tookAll, false, CheckOutcome::kAnswers},
      {"answered late, as its borrower gave up", PingSoFar::kAnswered, true, true, tookNothing, false,
       CheckOutcome::kAnswers},
      {"an error or its end came", PingSoFar::kFailed, false, false, tookAll, false, CheckOutcome::kFailed},
      {"not yet due", PingSoFar::kWaiting, false, false, tookNothing, false, wait},
      {"due, its host took the ping in: the database is slow", PingSoFar::kWaiting, true, false, tookAll, false, wait},
      {"due, its host took nothing in", PingSoFar::kWaiting, true, false, tookNothing, false, CheckOutcome::kSilent},
      {"due, the connection no longer stands", PingSoFar::kWaiting, true, false, ended, false, CheckOutcome::kFailed},
      {"its borrower gave up, the database slow", PingSoFar::kWaiting, true, true, tookAll, false,
       CheckOutcome::kGaveUp},
      {"its borrower gave up before it was due", PingSoFar::kWaiting, false, true, tookNothing, false,
       CheckOutcome::kGaveUp},
      {"taken in, the database answered elsewhere: its way is gone", PingSoFar::kWaiting, true, false, tookAll, true,
       CheckOutcome::kSilent},
      {"answered elsewhere, but not yet due", PingSoFar::kWaiting, false, false, tookAll, true, wait},
      {"answered here and elsewhere", PingSoFar::kAnswered, true, false, tookAll, true, CheckOutcome::kAnswers},
      {"failed here, answered elsewhere", PingSoFar::kFailed, true, false, tookAll, true, CheckOutcome::kFailed},
      {"answered elsewhere, its borrower gave up first", PingSoFar::kWaiting, true, true, tookAll, true,
       CheckOutcome::kGaveUp},
      {"answered elsewhere, its end came meanwhile", PingSoFar::kWaiting, true, false, ended, true,
       CheckOutcome::kFailed},
      // The database may answer here at the moment it answers elsewhere:
      // what came is read before anything is judged.
      {"answered elsewhere, its own answer came at the same moment", PingSoFar::kWaiting, true, false, answerCame,
       true, wait},
      {"due, its answer came with more still unacknowledged", PingSoFar::kWaiting, true, false, cameWithMoreOut,
       false, wait},
      {"due, its end came, still to be read", PingSoFar::kWaiting, true, false, endCame, false, wait},
      {"its answer came, but its borrower gave up", PingSoFar::kWaiting, true, true, answerCame, true,
       CheckOutcome::kGaveUp},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeCheck(c.ping, c.answerDue, c.patienceOver, c.peer, c.elsewhere), c.expected) << c.what;
}

// What the system's TCP tells of a connection's peer, on a real loopback
// connection: standing, everything acknowledged, nothing to read; then an
// answer waiting to be read; then the peer's end, read.
TEST(PeerStateOf, TellsWhatCameFromWhatWasOnlyTakenIn) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const int ours = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  const auto stateSoon = [&](auto&& until) {
    PeerState state = PeerStateOf(ours);
    for (int i = 0; i < 200 && !until(state); ++i) {
      ::usleep(10000);
      state = PeerStateOf(ours);
    }
    return state;
  };
  ASSERT_EQ(::send(ours, "ping", 4, 0), 4);
  PeerState state = stateSoon([](const PeerState& s) { return s.unacknowledged == 0; });
  EXPECT_TRUE(state.standing);
  EXPECT_EQ(state.unacknowledged, 0u) << "loopback acknowledges at once";
  EXPECT_FALSE(state.answerWaiting) << "nothing came";

  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  state = stateSoon([](const PeerState& s) { return s.answerWaiting; });
  EXPECT_TRUE(state.standing);
  EXPECT_TRUE(state.answerWaiting) << "the answer came and waits to be read";
  char got[8];
  ASSERT_EQ(::recv(ours, got, sizeof got, 0), 4);
  EXPECT_FALSE(PeerStateOf(ours).answerWaiting);

  ASSERT_EQ(::recv(peer, got, sizeof got, 0), 4);  // read, so its close is an end, not a reset
  ::close(peer);
  state = stateSoon([](const PeerState& s) { return s.answerWaiting; });
  EXPECT_TRUE(state.answerWaiting) << "its end came and waits to be heard";
  ASSERT_EQ(::recv(ours, got, sizeof got, 0), 0);
  EXPECT_FALSE(PeerStateOf(ours).standing) << "ended";
  ::close(ours);
  ::close(listener);
}

}  // namespace
}  // namespace lumora
