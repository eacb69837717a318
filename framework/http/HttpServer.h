#pragma once
// The HTTP listener: plain HTTP/1.1 with keep-alive, one thread per client
// connection. It turns bytes into a WebRequest, hands it to the request
// function and writes the WebResponse back; routes are not its business.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "framework/http/HttpTypes.h"

namespace lumora {

// The path of a request target: without its query string, the scheme and
// host of the absolute form removed, %XX escapes decoded.
std::string PathOf(std::string_view target);

class HttpServer {
 public:
  using RequestFn = std::function<void(const WebRequest&, WebResponse&)>;

  // At most maxInProgress requests are answered at once; the one beyond gets
  // an immediate 503.
  explicit HttpServer(RequestFn fn, std::size_t maxInProgress = 32);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on all local addresses (or `address`) on the port; throws when
  // the port cannot be bound. Port 0 picks a free one (see port()).
  void Listen(std::uint16_t port, const std::string& address = "0.0.0.0");
  // Stops listening and closes every open client connection.
  void Stop();
  bool Active() const { return active_.load(); }
  std::uint16_t port() const { return port_; }
  // A client that sends or takes no byte for this long is let go, so an idle
  // or stalled client never holds its thread for good (set before Listen).
  void SetIoTimeout(std::chrono::milliseconds t) { ioTimeout_ = t; }
  // The whole request head (from the wait for it to its last header) and the
  // whole body must arrive within these, so a client that trickles a byte now
  // and then is let go too (set before Listen).
  void SetHeadTimeout(std::chrono::milliseconds t) { headTimeout_ = t; }
  void SetBodyTimeout(std::chrono::milliseconds t) { bodyTimeout_ = t; }
  // Bytes of request bodies held at once, over all connections: a request
  // whose body would pass it is answered 503 at once (set before Listen).
  void SetBodyMemory(std::size_t bytes) { bodyMemory_ = bytes; }
  static constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;

 private:
  void Serve(boost::asio::ip::tcp::socket& sock);
  bool Reserve(std::size_t bytes);
  void Unreserve(std::size_t bytes);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RequestFn fn_;
  std::size_t maxInProgress_;
  std::atomic<bool> active_{false};
  std::uint16_t port_ = 0;
  std::chrono::milliseconds ioTimeout_{60000};
  std::chrono::milliseconds headTimeout_{60000};
  std::chrono::milliseconds bodyTimeout_{60000};
  std::size_t bodyMemory_ = 256 * 1024 * 1024;
};

}  // namespace lumora
