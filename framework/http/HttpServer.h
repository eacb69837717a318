#pragma once
// The HTTP listener: plain HTTP/1.1 with keep-alive. It turns bytes into a
// WebRequest, hands it to the request function and writes the WebResponse
// back; routes are not its business.
//
// An acceptor thread takes connections in, and a few loop threads hold every
// connection that waits for a request head, so a connection that only waits
// costs a descriptor and a few hundred bytes, never a thread: a flood of
// connections that send nothing, or trickle, cannot slow accepting. What a
// head may be is bounded by the usual limits of its size and fields, so no
// shape of head costs more than its bytes do. A request whose head the head
// check lets through (a keyed one) is taken by a thread of its own, which
// reads its body, answers it and serves the connection's next request too if
// it comes at once; otherwise the connection goes back to its loop.
// What one client can hold is bounded: its head by the head limits, its body
// by the body budget and the body deadline, its answer by the answer budget
// (memory, then disk) and the least rate it must be taken at, a slot only
// while its request is worked on, and a place among the connections only
// while a request that got past the head check is worked on (see
// SetMaxConnections). A request that finds no slot waits in line for one on
// its loop, holding no thread; work for a client that has left stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/http/HttpTypes.h"

namespace lumora {

// Raises the process's limit of open files towards `wanted` (every client
// connection is one), as far as the system lets it; returns the limit now in
// force. A higher limit is left as it is.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

class HttpServer {
 public:
  // Turns a whole request into its answer.
  using RequestFn = std::function<void(const WebRequest&, WebResponse&)>;
  // Looks at a request's head (method, path, headers; no body yet) and gives
  // the answer it gets without its body, or nullopt to read on.
  using HeadFn = std::function<std::optional<HeadAnswer>(const WebRequest& head)>;

  // The listener's own steps where a throw (no memory, say) may come: taking
  // a newcomer in, reading a head on a loop, a loop's look for connections
  // whose time is up, a request's thread, a thread being started, the
  // memory keeper asking the loops to give memory back, a freed slot being
  // handed on to a request in line, and Listen about to start one of the
  // listener's own threads (each loop's, the acceptor's, the memory
  // keeper's). A hook set before Listen is called at each; tests make each
  // throw once to show that a throw costs one connection at most and the
  // listener goes on (or, in Listen, that nothing is left behind), or stop
  // the server while one is under way.
  enum class Stage { kAccept, kHead, kSweep, kRequest, kThread, kGiveBack, kHandOn, kStart };
  using StageHook = std::function<void(Stage)>;
  // Tells what a whole request (head and body) asks, before its work
  // starts: its class in the line for slots (see SetClassifier).
  using Classifier = std::function<RequestClass(const WebRequest&)>;
  // Called with true as the server stops, once every client connection is
  // shut down: work still under way for them is to be cut short (the
  // database's statements in progress cancelled), every request's thread
  // letting go of it by `by`. Called with false once Stop is done.
  using CancelWorkFn = std::function<void(bool cancel, std::chrono::steady_clock::time_point by)>;

  // At most maxInProgress requests are answered at once (a slot is taken
  // once the body is in); the ones beyond wait in line (SetQueueWait).
  explicit HttpServer(RequestFn fn, std::size_t maxInProgress = 32);
  // Requests of the whole class worked on at once: half as many as there
  // are cores, two at least (each takes a core to build its answer, and the
  // database another to send its rows; more at once only share the cores
  // while look-ups wait for one). One while answers on disk hold the whole
  // disk budget.
  static std::size_t WholeAtOnce();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on all local addresses (or `address`) on the port; throws when
  // the port cannot be bound, or a thread of the listener's cannot start,
  // and then leaves nothing behind: Stop is safe and Listen may be called
  // again. Port 0 picks a free one (see port()).
  void Listen(std::uint16_t port, const std::string& address = "0.0.0.0");
  // Stops listening and closes every open client connection; work for
  // answers not yet built is cut short (see SetCancelWork), so it ends
  // within kStopWithin whatever runs.
  void Stop();
  static constexpr std::chrono::milliseconds kStopWithin{2000};
  // Work cut short lets go of its thread by then, leaving the rest of
  // kStopWithin to the threads to end.
  static constexpr std::chrono::milliseconds kCancelWithin{1500};
  bool Active() const { return active_.load(); }
  // What the server holds at the moment, for the operator and tests.
  struct Load {
    std::size_t taken = 0;       // connections taken in since it listens
    std::size_t open = 0;        // client connections open
    std::size_t idle = 0;        // of them, those that only wait (a newcomer may have their place)
    std::size_t inProgress = 0;  // requests worked on (holding a slot)
    std::size_t waiting = 0;     // requests in line for a slot
    std::size_t answerMemory = 0, answerDisk = 0;  // bytes of answers not yet written
    // Of answerMemory, what answers read slowly hold: from half the answer
    // memory on, no whole-table read begins (see AnswerBudget::RoomForWhole).
    std::size_t slowReadersMemory = 0;
  };
  Load CurrentLoad() const;
  std::uint16_t port() const { return port_; }
  // A client that sends or takes no byte for this long is let go, so an idle
  // or stalled client never holds its place for good (set before Listen).
  void SetIoTimeout(std::chrono::milliseconds t) { ioTimeout_ = t; }
  // Bytes a second a client must take its answer at, on average: it has the
  // answer's size at this rate and a first I/O timeout, from the answer's
  // first byte, and is let go once they are up (set before Listen). What it
  // has taken is what the server wrote less what still waits in the
  // system's send queue, so a client on a slow link whose buffers hold
  // megabytes is judged by what it has, never by the server's last write.
  void SetLeastRate(std::size_t bytesPerSecond) { leastRate_ = bytesPerSecond; }
  // The whole request head (from the wait for it to its last header) and the
  // whole body must arrive within these, so a client that trickles a byte now
  // and then is let go too (set before Listen).
  void SetHeadTimeout(std::chrono::milliseconds t) { headTimeout_ = t; }
  void SetBodyTimeout(std::chrono::milliseconds t) { bodyTimeout_ = t; }
  // Bytes of request bodies held at once, over all connections: a request
  // whose body would pass it is answered 503 at once (set before Listen).
  // A body of up to kSmallBody bytes is not counted, so a small request never
  // waits behind large ones (the limit of connections bounds those).
  void SetBodyMemory(std::size_t bytes) { bodyMemory_ = bytes; }
  // Bytes of answers built and not yet written, over all connections, in
  // memory and on disk (temporary files): an answer holds its share until it
  // is written or its client is gone (see AnswerBudget). Only an answer that
  // finds room in neither waits for it, up to the answer wait in all, and is
  // then answered 503. Answers read slowly may hold up to twice the disk
  // budget on disk.
  void SetAnswerMemory(std::size_t bytes);
  void SetAnswerDisk(std::size_t bytes);
  void SetAnswerWait(std::chrono::milliseconds wait);
  // How long a request waits in line for a slot before it is answered 503
  // (set before Listen).
  void SetQueueWait(std::chrono::milliseconds wait) { queueWait_ = wait; }
  void SetCancelWork(CancelWorkFn fn) { cancelWork_ = std::move(fn); }
  // Bytes of buffers held by connections waiting for a request head, over
  // all of them; a head that would pass it is answered 503 (set before Listen).
  void SetHeadMemory(std::size_t bytes) { headMemory_ = bytes; }
  void SetStageHook(StageHook hook) { stageHook_ = std::move(hook); }
  // What a request asks, told from the request once its body is in (set
  // before Listen): requests of the whole class are worked on WholeAtOnce()
  // at a time, and others pass them in line. Without one every request is
  // bounded; one that throws leaves its request bounded. Requests answered
  // from their head are never classed.
  void SetClassifier(Classifier fn) { classifier_ = std::move(fn); }
  // The answer a request gets from its head alone (set before Listen): it is
  // written without the body being held. A body of up to kSmallBody bytes
  // announced by its length is read and dropped after the answer, for a
  // moment at most, and the connection goes on; any other body, or an answer
  // that ends the connection, closes it.
  void SetHeadCheck(HeadFn fn) { headCheck_ = std::move(fn); }
  // Client connections open at once (set before Listen; fewer when the
  // process may not open that many files). A connection that only waits (for
  // a request head, between requests, or while a request the head check
  // answered is written and its body dropped) holds its place until every
  // place is taken: then a waiting connection is closed and its place given
  // to the newcomer, the one that has waited longest of the address that
  // holds the most connections. So a flood of connections from a few
  // addresses displaces its own, and behind a proxy (one address for all)
  // the longest waiting goes. Only when every connection is working on a
  // request is a newcomer refused (503).
  void SetMaxConnections(std::size_t n) { maxConnections_ = n; }
  static constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;
  static constexpr std::size_t kSmallBody = 64 * 1024;
  static constexpr std::size_t kMaxConnections = 1024;
  // Every place holding a head at its limit, with room for its buffer to grow.
  static constexpr std::size_t kHeadMemory = std::size_t(64) << 20;
  static constexpr std::chrono::seconds kAnswerWait{20};
  static constexpr std::chrono::seconds kQueueWait{20};
  static constexpr std::size_t kAnswerMemory = std::size_t(256) << 20;
  static constexpr std::size_t kAnswerDisk = std::size_t(4) << 30;
  static constexpr std::size_t kLeastRate = 16 * 1024;

 private:
  struct Impl;
  // The answer to a whole request holding its slot: the request function,
  // and the pages of its failures and of a server with no room for it;
  // nullopt when its client left (or the server stops) before it was built.
  std::optional<WebResponse> Answer(const WebRequest& request, const ClientWatch& client);
  std::unique_ptr<Impl> impl_;
  RequestFn fn_;
  HeadFn headCheck_;
  StageHook stageHook_;
  Classifier classifier_;
  CancelWorkFn cancelWork_;
  std::chrono::milliseconds queueWait_{kQueueWait};
  std::size_t maxInProgress_;
  std::size_t maxConnections_ = kMaxConnections;
  std::atomic<bool> active_{false};
  std::uint16_t port_ = 0;
  std::chrono::milliseconds ioTimeout_{60000};
  std::size_t leastRate_ = kLeastRate;
  std::chrono::milliseconds headTimeout_{60000};
  std::chrono::milliseconds bodyTimeout_{60000};
  std::size_t bodyMemory_ = 256 * 1024 * 1024;
  std::size_t headMemory_ = kHeadMemory;
};

}  // namespace lumora
