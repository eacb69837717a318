#pragma once
// Small clients for the listener's tests over real sockets.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "framework/http/HttpServer.h"

namespace lumora::test {

namespace asio = boost::asio;

// Bounds on time are what a client must never wait past on a loaded machine;
// the sanitizers' build runs several times slower, and they scale with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 4;
#else
constexpr int kSlower = 1;
#endif

// A connection to the server on loopback from `from` (any of 127/8, which
// Linux routes to loopback): a client at another address.
inline asio::ip::tcp::socket ConnectFrom(asio::io_context& io, const char* from, unsigned short port) {
  asio::ip::tcp::socket s(io);
  s.open(asio::ip::tcp::v4());
  s.bind({asio::ip::make_address(from), 0});
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  return s;
}

inline std::string RoundTrip(unsigned short port, const std::string& raw) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(raw));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    const std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

// What the server sends within `ms`, up to n bytes, or up to its closing the
// connection: a test that waits on a server that never answers fails rather
// than hangs.
inline std::string ReadWithin(asio::ip::tcp::socket& s, std::size_t n, int ms, bool* closed = nullptr) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{s.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[1024];
    const ssize_t got = ::recv(s.native_handle(), buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// One whole answer on a connection that goes on (its head, a byte at a
// time, and the Content-Length bytes after), read within `ms`; what came
// when it is not.
inline std::string ReadAnswer(asio::ip::tcp::socket& s, int ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  std::size_t headEnd;
  while ((headEnd = out.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = ReadWithin(s, 1, left());
    if (more.empty()) return out;
    out += more;
  }
  std::size_t length = 0;
  const std::size_t field = out.find("Content-Length: ");
  if (field != std::string::npos && field < headEnd) length = std::stoul(out.substr(field + 16));
  const std::size_t whole = headEnd + 4 + length;
  if (out.size() < whole) out += ReadWithin(s, whole - out.size(), left());
  return out;
}

// A request function that holds every request it is given until released,
// so that they stay in progress while a test looks; each is answered "done".
class HeldRequests {
 public:
  ~HeldRequests() { Release(); }
  HttpServer::RequestFn Fn() {
    return [this](const WebRequest&, WebResponse& r) {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      r.setContent("done");
    };
  }
  // Waits until `n` requests are held.
  void WaitFor(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int entered_ = 0;
};

// Waits for the condition, `seconds` at most; whether it came.
template <class Condition>
bool Eventually(Condition condition, int seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until the server has taken `n` connections in since it listens (a
// test that needs them taken in order waits for each), 10 s at most.
inline void WaitUntilTaken(const HttpServer& server, std::size_t n) {
  Eventually([&] { return server.CurrentLoad().taken >= n; });
}

}  // namespace lumora::test
