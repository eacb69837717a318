#include "framework/http/HttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <optional>

#include "framework/util/Log.h"

namespace lumora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

constexpr std::size_t kBodyLimit = HttpServer::kBodyLimit;

// Bytes read but not yet parsed: a request head (at most 64 KiB) or a chunk
// header. A chunk extension that never ends meets this limit, not memory's.
constexpr std::size_t kReadBufferLimit = 256 * 1024;

// Client connections served at once (each has a thread); the one beyond is
// answered 503 and closed at once.
constexpr std::size_t kMaxConnections = 1024;

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A client's socket as Beast reads it and Asio writes it: non-blocking
// underneath, each read or write waiting in poll() for at most the timeout
// while no byte can move. A client that stalls, or stays connected without
// sending a request, is let go instead of holding its thread for good.
class TimedStream {
 public:
  TimedStream(tcp::socket& s, std::chrono::milliseconds timeout) : s_(s), timeout_(timeout) {}

  // Reads from now on fail once this moment has passed, however the bytes
  // trickle in; nullopt: only the per-read timeout applies.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return s_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    return Transfer(POLLIN, deadline_, ec, [&] { return s_.read_some(b, ec); });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, beast::error_code& ec) {
    return Transfer(POLLOUT, std::nullopt, ec, [&] { return s_.write_some(b, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = write_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  template <class Op>
  std::size_t Transfer(short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                       beast::error_code& ec, Op op) {
    for (;;) {
      auto wait = timeout_;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ec = asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      const std::size_t n = op();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      pollfd p{s_.native_handle(), events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) {
        ec = asio::error::timed_out;
        return 0;
      }
      if (r < 0 && errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  tcp::socket& s_;
  std::chrono::milliseconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// An answer sent before the request was read whole, so the connection ends
// with it. The client may still be sending; closing at once would reset the
// connection and could lose the answer, so what it sends is read and dropped
// for a moment (never kept) before the door closes.
void RefuseAndClose(tcp::socket& sock, TimedStream& stream, std::string_view answer) {
  beast::error_code ec;
  asio::write(stream, asio::buffer(answer.data(), answer.size()), ec);
  sock.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  stream.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  char sink[16 * 1024];
  std::size_t dropped = 0;
  while (dropped < 4 * 1024 * 1024) {
    const std::size_t n = stream.read_some(asio::buffer(sink), ec);
    if (ec) break;
    dropped += n;
  }
}

std::string BusyPage(bool keepAlive) {
  static constexpr std::string_view kPage =
      "<html><head><title>Service Unavailable</title></head><body>Too many requests in "
      "progress</body></html>";
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(kPage.size()) +
         (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n") +
         std::string(kPage);
}

constexpr char kTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PathOf(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  // The absolute form a proxy sends ("http://host:8080/nasabah") names the
  // same path.
  if (const auto scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Escaped characters stand for themselves ("/nas%61bah" is "/nasabah").
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexDigit(target[i + 1])) >= 0 &&
        (lo = HexDigit(target[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

struct HttpServer::Impl {
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread acceptThread;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<tcp::socket>> clients;
  std::size_t connections = 0;
  std::atomic<std::size_t> inProgress{0};
  std::atomic<std::size_t> bodyBytes{0};  // request body bytes reserved by connections
};

HttpServer::HttpServer(RequestFn fn, std::size_t maxInProgress)
    : impl_(std::make_unique<Impl>()), fn_(std::move(fn)), maxInProgress_(maxInProgress) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Listen(std::uint16_t port, const std::string& address) {
  if (active_) return;
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
  const tcp::endpoint ep(asio::ip::make_address(address), port);
  acceptor->open(ep.protocol());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(ep);  // throws when the port is taken
  acceptor->listen(asio::socket_base::max_listen_connections);
  port_ = acceptor->local_endpoint().port();
  impl_->acceptor = std::move(acceptor);
  active_ = true;

  Impl* impl = impl_.get();
  impl->acceptThread = std::thread([this, impl] {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(impl->io);
      beast::error_code ec;
      impl->acceptor->accept(*sock, ec);
      if (ec) {
        if (!active_) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      sock->set_option(tcp::no_delay(true), ec);
      sock->non_blocking(true, ec);
      {
        std::lock_guard lock(impl->mu);
        if (!active_) return;
        if (impl->connections >= kMaxConnections) {
          LogLine("error: connection refused: too many open connections");
          asio::write(*sock, asio::buffer(kBusy, sizeof kBusy - 1), ec);
          continue;  // closed as sock goes
        }
        impl->clients.insert(sock);
        ++impl->connections;
      }
      // The lambda owns the socket's last reference and lets it go before the
      // count drops, so Stop (and the destructor after it) never returns while
      // a socket of this server still exists.
      auto done = [impl](std::shared_ptr<tcp::socket>& s) {
        std::lock_guard lock(impl->mu);
        impl->clients.erase(s);
        s.reset();
        --impl->connections;
        impl->cv.notify_all();
      };
      try {
        std::thread([this, sock, done]() mutable {
          Serve(*sock);
          done(sock);
        }).detach();
      } catch (const std::exception& e) {
        // No thread to be had: this client is turned away, the server goes on.
        LogLine(std::string("error: no thread for a client connection: ") + e.what());
        done(sock);
      }
    }
  });
}

void HttpServer::Stop() {
  if (!impl_->acceptor) return;
  {
    std::lock_guard lock(impl_->mu);
    active_ = false;
    // The accept thread may be inside accept() on the acceptor: it is woken
    // (a listening socket shut down refuses to wait) and the acceptor closed
    // only once that thread is gone.
    ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
    // Shutting a client's socket down wakes its thread, which then closes it;
    // closing it from here could hand its descriptor to another file while
    // that thread still uses it.
    beast::error_code ec;
    for (const auto& s : impl_->clients) s->shutdown(tcp::socket::shutdown_both, ec);
  }
  if (impl_->acceptThread.joinable()) {
    // Should the shutdown not wake accept(), a connection to our own port does.
    beast::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    impl_->acceptThread.join();
  }
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->connections == 0; });
  beast::error_code ec;
  impl_->acceptor->close(ec);
  impl_->acceptor.reset();
}

bool HttpServer::Reserve(std::size_t bytes) {
  std::size_t held = impl_->bodyBytes.load();
  do {
    if (held + bytes > bodyMemory_) return false;
  } while (!impl_->bodyBytes.compare_exchange_weak(held, held + bytes));
  return true;
}

void HttpServer::Unreserve(std::size_t bytes) { impl_->bodyBytes.fetch_sub(bytes); }

// Reads requests off one connection and answers them until the client leaves.
void HttpServer::Serve(tcp::socket& sock) {
  using Clock = std::chrono::steady_clock;
  TimedStream stream(sock, ioTimeout_);
  beast::flat_buffer buffer(kReadBufferLimit);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    stream.SetReadDeadline(Clock::now() + headTimeout_);
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
      if (ec == http::error::body_limit) {
        // The announced length alone is too much: refused before any of it is read.
        LogFailure(std::string(parser.get().method_string()), PathOf(parser.get().target()),
                   "request body larger than the limit");
        RefuseAndClose(sock, stream, kTooLarge);
      } else if ((ec.category() == http::make_error_code(http::error::bad_method).category() &&
                  ec != http::error::end_of_stream && ec != http::error::partial_message) ||
                 ec == http::error::buffer_overflow) {
        // Bytes that are no HTTP request get an answer saying so, then the door.
        static constexpr char kBadRequest[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(stream, asio::buffer(kBadRequest, sizeof kBadRequest - 1), ec);
      }
      return;
    }
    auto& msg = parser.get();
    WebRequest req;
    req.method = std::string(msg.method_string());
    req.path = PathOf(msg.target());

    // Admission comes before the body: a request beyond the limit of those in
    // progress, or whose body would pass the ceiling of bodies held at once,
    // is answered at once and none of its body is read.
    if (impl_->inProgress.fetch_add(1) >= maxInProgress_) {
      impl_->inProgress.fetch_sub(1);
      LogFailure(req.method, req.path, "too many requests in progress");
      if (parser.is_done()) {  // nothing left unread: the connection may stay
        const bool keepAlive = msg.keep_alive();
        asio::write(stream, asio::buffer(BusyPage(keepAlive)), ec);
        if (ec || !keepAlive) return;
        continue;
      }
      RefuseAndClose(sock, stream, BusyPage(false));
      return;
    }
    // Held from admission until the answer is built (not while it is
    // written: a client slow to read its answer holds no slot).
    struct Admitted {
      HttpServer* server;
      std::size_t reserved = 0;
      bool counted = true;
      void Release() {
        server->Unreserve(reserved);
        reserved = 0;
        if (counted) server->impl_->inProgress.fetch_sub(1);
        counted = false;
      }
      ~Admitted() { Release(); }
    } admitted{this};

    if (!parser.is_done()) {
      const auto declared = parser.content_length();
      if (declared && !Reserve(static_cast<std::size_t>(*declared))) {
        LogFailure(req.method, req.path, "too many request body bytes held at once");
        RefuseAndClose(sock, stream, BusyPage(false));
        return;
      }
      if (declared) admitted.reserved = static_cast<std::size_t>(*declared);
      // A client that asks before sending its body (curl does for larger
      // ones) is told to go on rather than left waiting.
      if (beast::iequals(msg[http::field::expect], "100-continue")) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(stream, asio::buffer(kContinue, sizeof kContinue - 1), ec);
      }
      stream.SetReadDeadline(Clock::now() + bodyTimeout_);
      bool refused = false;
      while (!ec && !parser.is_done()) {
        http::read_some(stream, buffer, parser, ec);
        // A body of unannounced length (chunked) is counted as it grows.
        const std::size_t held = msg.body().size();
        if (!ec && !declared && held > admitted.reserved) {
          const std::size_t more = std::max<std::size_t>(held - admitted.reserved, 64 * 1024);
          if (!Reserve(more)) {
            refused = true;
            break;
          }
          admitted.reserved += more;
        }
      }
      if (refused) {
        LogFailure(req.method, req.path, "too many request body bytes held at once");
        RefuseAndClose(sock, stream, BusyPage(false));
        return;
      }
      if (ec) {
        if (ec == http::error::body_limit) {
          LogFailure(req.method, req.path, "request body larger than the limit");
          RefuseAndClose(sock, stream, kTooLarge);
        } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
          static constexpr char kBadRequest[] =
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          RefuseAndClose(sock, stream, kBadRequest);
        }
        return;
      }
    }
    stream.SetReadDeadline(std::nullopt);

    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.hasContentLength = msg.find(http::field::content_length) != msg.end();
    req.body = std::move(msg.body());
    const bool keepAlive = msg.keep_alive();
    const bool head = req.method == "HEAD";

    WebResponse resp;
    try {
      fn_(req, resp);
    } catch (const std::exception& e) {
      LogFailure(req.method, req.path, e.what());
      resp = WebResponse();
      resp.status = 500;
      resp.setContent("<html><body>Internal Server Error</body></html>");
    } catch (...) {
      LogFailure(req.method, req.path, "unknown error");
      resp = WebResponse();
      resp.status = 500;
      resp.setContent("<html><body>Internal Server Error</body></html>");
    }
    // The body and the slot are let go before the answer is written.
    std::string().swap(req.body);
    admitted.Release();

    std::string headerText = "HTTP/1.1 " + std::to_string(resp.status) + ' ' + ReasonOf(resp.status) +
                             "\r\nContent-Type: " + resp.contentType +
                             "\r\nContent-Length: " + std::to_string(resp.contentLength()) +
                             (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    std::vector<asio::const_buffer> bufs;
    bufs.emplace_back(asio::buffer(headerText));
    if (!head)
      for (const auto& p : resp.content)
        if (!p.empty()) bufs.emplace_back(asio::buffer(p));
    asio::write(stream, bufs, ec);
    if (ec || !keepAlive) {
      sock.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace lumora
