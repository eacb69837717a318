#pragma once
// A loop thread that holds client connections while they wait: for a
// request head, for their request's turn (a slot), or for the client to take
// the rest of its answer. A connection that only waits costs a descriptor
// and what it holds, never a thread. It reads heads as they come (a turn
// costs at most a bounded piece of any one connection), answers what the
// head check answers, drops small bodies of such requests, drains refusals,
// watches requests in line for their clients' leaving, writes answers to
// clients that take them slowly (moving what they hold to disk after a
// while), and lets go the connections whose time is up. A head that needs
// its request's body and answer, and a request whose turn has come, go to a
// request's thread with the connection.
//
// The listener runs a few of them side by side, each with its own share of
// the connections, so what heads cost is spread over the cores, and one
// acceptor thread that only takes newcomers in.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/http/Connections.h"
#include "framework/http/RequestQueue.h"

namespace lumora {

class RequestThreads;

class ConnectionLoop {
 public:
  ConnectionLoop(Connections& connections, RequestThreads& threads);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  boost::asio::io_context& context() { return io_; }
  void Start();
  // The server stops: the loop closes the connections it owns and ends once
  // nothing is left for it to do (Join).
  void Finish();
  void Join();

  // A newcomer the acceptor admitted for this loop (its socket is on this
  // loop's context), and a connection a request's thread gives back (marked
  // as the loop's already): the one waits for its first head here, the
  // other for its turn, its answer to be taken or its next head. Called on
  // any thread.
  void Take(const std::shared_ptr<Connection>& conn);
  void TakeBack(const std::shared_ptr<Connection>& conn);
  // The request in line on the connection holds `slot` now: it goes to a
  // request's thread. Called on any thread.
  void Granted(const std::shared_ptr<Connection>& conn, RequestQueue::Slot slot);
  // Asks the loop's thread to give back what its arena keeps free.
  void GiveBackMemory();

  // How often the loop looks for connections whose time is up.
  static constexpr std::chrono::milliseconds kSweepEvery{50};
  // Bytes of an answer written in one turn of the loop, so that one client
  // taking a large answer quickly does not hold up the others.
  static constexpr std::size_t kWriteTurn = std::size_t(1) << 20;
  // A client that has not taken its answer after this long holds disk from
  // then on, not memory; a sweep moves this much of it at a time.
  static constexpr std::chrono::seconds kMemoryFor{2};
  static constexpr std::size_t kMoveTurn = std::size_t(8) << 20;
  // Such a slow reader's socket keeps at most about this much not yet sent
  // (TCP_NOTSENT_LOWAT): what the client has not taken waits in its answer's
  // file, not in the system's memory (megabytes a connection otherwise), and
  // the server's last write is close behind the client's last read.
  static constexpr int kUnsentLowWater = 256 * 1024;

 private:
  using Ptr = std::shared_ptr<Connection>;
  // Runs a handler's work: a throw costs the connection, never the loop.
  template <class Work>
  void Guarded(const Ptr& conn, Work work);
  void Close(const Ptr& conn);
  // The news of its turn could not be handed on: the connection ends.
  void TurnLost(const Ptr& conn, std::string_view why) noexcept;

  // What a connection given back waits for next.
  void Resume(const Ptr& conn);
  void ReadHead(const Ptr& conn);
  void WaitForBytes(const Ptr& conn);
  // Its request waits in line for a slot; a client that leaves meanwhile
  // leaves the line.
  void WaitForTurn(const Ptr& conn);
  void WatchForLeaving(const Ptr& conn);
  void TurnTimedOut(const Ptr& conn);
  // Writes the connection's answer (conn->out) as the client takes it.
  void WriteAnswer(const Ptr& conn);
  void GoOnWriting(const Ptr& conn);
  void AnswerWritten(const Ptr& conn);
  void OnReadable(const Ptr& conn);
  void OnHead(const Ptr& conn);
  void HandOver(const Ptr& conn);
  // The descriptor a request's thread had is the loop's socket again; false
  // (and the connection closed) when the poller does not take it.
  bool Reclaim(const Ptr& conn);
  void AnswerEarly(const Ptr& conn, std::string text, std::uint64_t bodyToDrop);
  // Writes the text; then does what follows, or closes a client that
  // stopped taking bytes or left.
  template <class Then>
  void Send(const Ptr& conn, std::string text, Then then);
  // Reads and drops conn->toDrop bytes by the connection's deadline; then
  // does what follows.
  template <class Then>
  void Drop(const Ptr& conn, Then then);
  // An answer sent before the request was read whole, so the connection ends
  // with it; what the client still sends is dropped for a moment first.
  void RefuseAndClose(const Ptr& conn, std::string answer);
  // Counts the connection's buffer among the head bytes held; false when
  // they are more than the server holds.
  bool CountHeadBytes(Connection& conn);
  void UncountHeadBytes(Connection& conn);
  void Sweep();
  // Under the connections' lock: what the sweep does with the connection.
  void LookAt(const Ptr& conn, TransportClock::time_point now);
  // Whether the client writing its answer has taken bytes of it since it
  // was last looked at (then it counts as having taken them now).
  static bool TookMore(Connection& conn, TransportClock::time_point now);
  // Its socket keeps little not yet sent from now on, or as much as the
  // system lets it again.
  static void CapUnsent(Connection& conn, bool cap);
  void CloseEverything();

  Connections& connections_;
  RequestThreads& threads_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::steady_timer sweepTimer_{io_};
  std::thread thread_;
  // The sweep's: what it found under the lock, dealt with after.
  std::vector<Ptr> expired_, timedOut_, paused_, toMove_;
  bool finishing_ = false;
  // What a turn reads lands here first; a connection keeps only what it got.
  std::array<char, HeadReader::kReadChunk> scratch_;
};

}  // namespace lumora
