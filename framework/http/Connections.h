#pragma once
// What the parts of the listener share: its settings, every open client
// connection with the place it holds, and the one lock over them.
//
// A connection is owned by one thread at a time. Its loop owns it while it
// waits for a request head (or is answered from one): its descriptor is the
// loop's socket then. A request's thread owns it from a head that needs the
// request's body and answer until it hands it back: its descriptor is out of
// the socket (and the loop's poller) meanwhile. Only the owner reads,
// writes or closes it; another thread that must end it (a newcomer needs its
// place, the server stops) shuts its descriptor down, and the owner, seeing
// the client gone, closes it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "framework/http/AnswerOut.h"
#include "framework/http/ConnectionPlaces.h"
#include "framework/http/HeadRules.h"
#include "framework/http/HttpServer.h"
#include "framework/http/RefusalReport.h"
#include "framework/http/RequestQueue.h"

namespace lumora {

class ConnectionLoop;
class MemoryKeeper;

using TransportClock = std::chrono::steady_clock;

// What the listener was told before it listened.
struct TransportSettings {
  std::chrono::milliseconds ioTimeout{60000};
  std::size_t leastRate = HttpServer::kLeastRate;
  std::chrono::milliseconds headTimeout{60000};
  std::chrono::milliseconds bodyTimeout{60000};
  std::chrono::milliseconds queueWait{HttpServer::kQueueWait};
  HeadReader::HeadCheck headCheck;
  std::size_t bodyMemory = 256 * 1024 * 1024;
  std::size_t headMemory = HttpServer::kHeadMemory;
  HttpServer::StageHook stageHook;
  HttpServer::Classifier classify;
};

// Bytes read but not yet parsed: a request head or a chunk header. A chunk
// extension that never ends meets this limit, not memory's.
inline constexpr std::size_t kReadBufferLimit = 256 * 1024;

// One client connection. Each section says who may touch what is in it:
// its owner is its loop while it waits (for a request head, for its turn,
// for its client to take its answer), and a request's thread while one
// works with it (see the top of this file).
struct Connection : ConnectionPlaces::Place, RequestQueue::Waiter, std::enable_shared_from_this<Connection> {
  Connection(boost::asio::ip::tcp::socket s, ConnectionLoop& home, const RequestQueue::Address& from)
      : RequestQueue::Waiter(from), loop(home), fd(s.native_handle()), socket(std::move(s)) {}

  // Fixed from its start.
  ConnectionLoop& loop;  // where it waits between requests
  const int fd;          // its descriptor, open until `closed`

  // Under the connections' lock.
  bool onLoop = true;  // owned by its loop, else by a request's thread
  std::list<std::shared_ptr<Connection>>::iterator registered;
  std::atomic<bool> closed{false};  // set under the lock; its owner may look without it

  // Its owner's: a request, from its head to its answer built.
  boost::beast::flat_buffer buffer{kReadBufferLimit};  // what was read and not yet parsed
  HeadReader head;
  TransportClock::time_point headDeadline;  // the head being read must be whole by then
  WebRequest request;                       // the one being served, with the class it asks for
  bool keepAlive = false;
  bool requestWhole = false;  // `request` holds its body too: it waits for a slot, or holds one
  TransportClock::time_point askedAt;          // when it first asked for a slot
  std::optional<RequestQueue::Slot> slot;      // while it is worked on
  std::size_t bodyBytes = 0;  // of the body budget, held until its answer is built (or it closes)
  // ... and its answer.
  std::unique_ptr<AnswerOut> out;  // an answer its loop writes
  bool refused = false;            // its last answer was a refusal for want of room

  // Its loop's own: the socket, what the connection waits for and until when.
  boost::asio::ip::tcp::socket socket;  // holds the descriptor while the loop owns the connection
  enum class Waits {
    kHead,    // for a request head (or the end of one)
    kTurn,    // in line for a slot, its request whole
    kWrite,   // for the client to take the rest of its answer
    kPause,   // a moment after a refusal, before its next head is read
    kOther,   // an answer from its head being written, a body dropped, a refusal
              // drained; or not its loop's yet
  };
  Waits waits = Waits::kOther;
  TransportClock::time_point deadline = TransportClock::time_point::max();  // closed once it passes
  // While reading a head, its last byte came then; while writing an answer,
  // the server last wrote a byte of it, or saw the client take one, then.
  TransportClock::time_point lastByte;
  std::size_t headBytes = 0;  // of its buffer, counted among the head bytes held
  std::string pending;        // an answer from its head being written
  std::uint64_t toDrop = 0;   // body bytes to drop
  // ... while it writes an answer the client takes slowly.
  TransportClock::time_point writeSince;  // its loop began to write it
  std::int64_t taken = 0;                 // what the client had taken then (see ConnectionLoop)
  bool unsentCapped = false;              // its socket keeps little not yet sent (a slow reader's)

 private:
  void Granted(RequestQueue::Slot slot) override;
};

class Connections {
 public:
  Connections(const TransportSettings& settings, std::size_t places) : settings(settings), places(places) {}

  const TransportSettings& settings;
  // The listener's family: every connection accepted is of it (set as it listens).
  boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
  RefusalReport report;
  // Answers are being written: the memory keeper is told (set while listening).
  MemoryKeeper* keeper = nullptr;

  std::mutex mu;
  std::condition_variable gone;  // a connection closed
  bool active = false;           // under mu: the server listens
  ConnectionPlaces places;       // under mu
  std::list<std::shared_ptr<Connection>> open;  // under mu: every open connection
  std::size_t taken = 0;                        // under mu: connections admitted since it listens

  // Bytes of buffers held by connections waiting for a head, over all of them.
  std::atomic<std::size_t> headBytes{0};
  // Bytes of request bodies held, over all connections (see SetBodyMemory).
  std::atomic<std::size_t> bodyBytes{0};
  // The requests in progress and those in line (made anew for each Listen).
  std::unique_ptr<RequestQueue> queue;
  // The server stops: work for answers not yet built ends.
  std::atomic<bool> stopping{false};

  // Holds `bytes` more of the body budget for the connection's request body;
  // false when they do not fit.
  bool HoldBody(Connection& conn, std::size_t bytes);
  // Its request's body is let go.
  void ReleaseBody(Connection& conn);
  // A client has taken an answer whole: answers are flowing (the keeper).
  void AnswerTaken();
  // The slot its request holds (if any) goes to the next in line: its
  // answer is built, or never will be. On the connection's owner, never
  // under the lock (the next in line hears of it at once).
  void ReleaseSlot(Connection& conn);

  // A newcomer asks for a place (it is new to everything else): admitted,
  // it is registered, waiting for its first head; when every place is taken,
  // a waiting connection is shut down to make room first. Refused (counted)
  // when every connection works on a request. `node` holds the newcomer, so
  // nothing is allocated once something has changed.
  enum class Admission { kAdmitted, kRefused, kStopping };
  Admission Admit(std::list<std::shared_ptr<Connection>>& node);
  // Closes the connection and forgets it, on its owner's thread (or, under
  // the lock, for one no thread is working with), with everything it holds:
  // its place, its head bytes, its place in line or its slot, its body.
  // Closing twice does nothing. A slot is given back once the lock is let
  // go: CloseLocked leaves it to its caller (ReleaseSlot after the lock).
  void Close(Connection& conn);
  void CloseLocked(Connection& conn);
  // The connection only waits from now on, or works on a request again;
  // false when its place went to a newcomer meanwhile (it is to be closed).
  bool Wait(Connection& conn);
  bool Work(Connection& conn);
  // Shuts down the connection whose place went to a newcomer; its owner
  // closes it. Under the lock.
  void EndDisplaced(ConnectionPlaces::Place* place);
  // At each of the listener's stages, the test hook (when set).
  void Stage(HttpServer::Stage stage) const {
    if (settings.stageHook) settings.stageHook(stage);
  }
};

// Runs a loop of the listener until it has nothing left to do: a handler
// that throws past its own guard costs that handler, never the loop.
void RunLoop(boost::asio::io_context& io);
// A line for what a handler of the listener met (it never throws).
void LogLoopFailure(std::string_view what) noexcept;

}  // namespace lumora
