#pragma once
// A loop thread that holds client connections while they wait for a request
// head: a connection that only waits costs a descriptor and a few hundred
// bytes, never a thread. It reads heads as they come (a turn costs at most a
// bounded piece of any one connection), answers what the head check answers,
// drops small bodies of such requests, drains refusals, and lets go the
// connections whose time is up. A head that needs its request's body and
// answer goes to a request's thread with the connection.
//
// The listener runs a few of them side by side, each with its own share of
// the connections, so what heads cost is spread over the cores, and one
// acceptor thread that only takes newcomers in.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/http/Connections.h"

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
  // as the loop's already): both wait for their next head here. Called on
  // any thread.
  void Take(const std::shared_ptr<Connection>& conn);
  void TakeBack(const std::shared_ptr<Connection>& conn);
  // Asks the loop's thread to give back what its arena keeps free.
  void GiveBackMemory();

  // How often the loop looks for connections whose time is up.
  static constexpr std::chrono::milliseconds kSweepEvery{50};

 private:
  using Ptr = std::shared_ptr<Connection>;
  // Runs a handler's work: a throw costs the connection, never the loop.
  template <class Work>
  void Guarded(const Ptr& conn, Work work);
  void Close(const Ptr& conn);

  void ReadHead(const Ptr& conn);
  void WaitForBytes(const Ptr& conn);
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
  void CloseEverything();

  Connections& connections_;
  RequestThreads& threads_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::steady_timer sweepTimer_{io_};
  std::thread thread_;
  std::vector<Ptr> expired_;  // the sweep's
  bool finishing_ = false;
  // What a turn reads lands here first; a connection keeps only what it got.
  std::array<char, HeadReader::kReadChunk> scratch_;
};

}  // namespace lumora
