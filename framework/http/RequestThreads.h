#pragma once
// The threads of requests in progress. A request whose head needs its body
// and its answer is taken by a thread with its connection: the thread reads
// the body on the bare descriptor (out of the loop's poller, so the loop is
// not woken by every byte of it), takes a slot, has the request answered and
// writes the answer. If the connection's next request comes at once (most
// keep-alive clients ask again at once) the same thread reads its head too
// and serves it, or answers it from its head.
//
// The thread holds the connection only while it works: a request that
// finds no slot waits in line on its loop; an answer the client does not
// take at once is written by its loop; a next head that does not come
// whole at once is read by its loop. So a client that only waits, reads
// slowly or sends slowly between requests holds no thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "framework/http/Connections.h"

namespace lumora {

class ClientConnection;

class RequestThreads {
 public:
  // Turns a whole request into its answer (the request function, the pages
  // of its failures and of a server with no room for it); nullopt when its
  // client is gone (or the server stops) before it was built.
  using AnswerFn = std::function<std::optional<WebResponse>(const WebRequest&, const ClientWatch&)>;

  RequestThreads(Connections& connections, AnswerFn answer);
  ~RequestThreads();
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

  // Serves the connection's request on a thread: its head read (in the
  // connection), its body perhaps too, its slot perhaps taken. False when no
  // thread could be had.
  bool Serve(const std::shared_ptr<Connection>& conn);
  // Ends every thread once its job is done.
  void Close();

  // How long the thread that answered a request waits for the connection's
  // next one before it hands the connection back to its loop, and how long
  // it then waits for the rest of that head.
  static constexpr std::chrono::milliseconds kStayFor{250};
  static constexpr std::chrono::milliseconds kRestOfHead{50};
  // How long a thread writes an answer the client takes slowly before its
  // loop takes over.
  static constexpr std::chrono::milliseconds kWriteFor{250};
  // Threads that wait for a connection's next request, at most: beyond,
  // the connection waits on its loop at once.
  static constexpr std::size_t kMostStaying = 64;
  // A connection whose request was refused for want of room is read again
  // only after this pause: a client that asks again at once, as many do,
  // would otherwise spin against the server at thousands of refusals a
  // second, on the cores the requests in progress need. The refusal itself
  // is answered at once.
  static constexpr std::chrono::milliseconds kAfterRefusal{100};

 private:
  class Workers;
  // What became of the connection after its request.
  enum class Outcome {
    kGoesOn,      // answered whole; the connection goes on
    kHandedBack,  // its loop has it (in line, writing, reading)
    kEnds,        // closed
  };

  void ServeConnection(const std::shared_ptr<Connection>& conn);
  Outcome ServeRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn);
  // Reads the body within its budget; false when the connection ends.
  bool ReadBody(ClientConnection& io, Connection& conn);
  RequestClass ClassOf(const WebRequest& request) const;
  // Writes the answer while the client takes it quickly; its loop writes
  // the rest.
  Outcome Write(ClientConnection& io, const std::shared_ptr<Connection>& conn, AnswerOut out);
  // Waits a moment for the connection's next request and reads its head; a
  // request answered from its head is answered here, and the wait goes on.
  Outcome NextRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn);
  // Gives the connection back to its loop (to wait for its turn, have its
  // answer written or its next head read), or closes it when it may not go on.
  void HandBack(const std::shared_ptr<Connection>& conn);

  Connections& connections_;
  AnswerFn answer_;
  std::atomic<std::size_t> staying_{0};
  std::unique_ptr<Workers> workers_;
};

}  // namespace lumora
