#pragma once
// The threads of requests in progress. A request whose head needs its body
// and its answer is taken by a thread with its connection: the thread reads
// the body on the bare descriptor (out of the loop's poller, so the loop is
// not woken by every byte of it), has it answered and writes the answer. If
// the connection's next request comes at once (most keep-alive clients ask
// again at once) the same thread reads its head too and serves it, or
// answers it from its head; otherwise the connection goes back to its loop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "framework/http/Connections.h"

namespace lumora {

class ClientConnection;

class RequestThreads {
 public:
  // Turns a whole request into its answer (a slot, the request function,
  // the pages of its failures and of a server with no room for it).
  using AnswerFn = std::function<WebResponse(const WebRequest&)>;

  RequestThreads(Connections& connections, AnswerFn answer);
  ~RequestThreads();
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

  // Serves the connection's request (its head read, in the connection) on a
  // thread; false when no thread could be had.
  bool Serve(const std::shared_ptr<Connection>& conn);
  // Ends every thread once its job is done.
  void Close();

  // How long the thread that answered a request waits for the connection's
  // next one before it hands the connection back to its loop.
  static constexpr std::chrono::milliseconds kStayFor{250};
  // A connection whose request was refused for want of room is read again
  // only after this pause: a client that asks again at once, as many do,
  // would otherwise spin against the server at thousands of refusals a
  // second, on the cores the requests in progress need. The refusal itself
  // is answered at once.
  static constexpr std::chrono::milliseconds kAfterRefusal{100};

 private:
  class Workers;
  class BodyHold;
  enum class Next { kServe, kHandedBack, kDone };

  void ServeConnection(const std::shared_ptr<Connection>& conn);
  // Reads the body within its budget, answers the request and writes the
  // answer. True when the connection goes on; `refused` when the request
  // was refused for want of room.
  bool ServeRequest(ClientConnection& io, Connection& conn, bool& refused);
  // Waits a moment for the connection's next request and reads its head; a
  // request answered from its head is answered here, and the wait goes on.
  Next NextRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn);
  // Gives the connection back to its loop, or closes it when it may not go on.
  void HandBack(const std::shared_ptr<Connection>& conn);
  bool Reserve(std::size_t bytes);
  void Unreserve(std::size_t bytes);

  Connections& connections_;
  AnswerFn answer_;
  std::atomic<std::size_t> bodyBytes_{0};  // request body bytes reserved by connections
  std::unique_ptr<Workers> workers_;
};

}  // namespace lumora
