#include "framework/http/HttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <iostream>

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

constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;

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

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return s_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    return Transfer(POLLIN, ec, [&] { return s_.read_some(b, ec); });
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
    return Transfer(POLLOUT, ec, [&] { return s_.write_some(b, ec); });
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
  std::size_t Transfer(short events, beast::error_code& ec, Op op) {
    for (;;) {
      const std::size_t n = op();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      pollfd p{s_.native_handle(), events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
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
};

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
        std::cerr << "error: no thread for a client connection: " << e.what() << std::endl;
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

// Reads requests off one connection and answers them until the client leaves.
void HttpServer::Serve(tcp::socket& sock) {
  TimedStream stream(sock, ioTimeout_);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    // A client that asks before sending its body (curl does for larger ones)
    // is told to go on rather than left waiting.
    if (!ec && !parser.is_done() &&
        beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(stream, asio::buffer(kContinue, sizeof kContinue - 1), ec);
    }
    if (!ec) http::read(stream, buffer, parser, ec);
    if (ec) {
      if (ec == http::error::body_limit) {
        static constexpr char kTooLarge[] =
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(stream, asio::buffer(kTooLarge, sizeof kTooLarge - 1), ec);
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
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
    const std::string_view target = msg.target();
    req.path = PathOf(target);
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.hasContentLength = msg.find(http::field::content_length) != msg.end();
    req.body = std::move(msg.body());
    const bool keepAlive = msg.keep_alive();
    const bool head = req.method == "HEAD";

    WebResponse resp;
    if (impl_->inProgress.fetch_add(1) >= maxInProgress_) {
      resp.status = 503;
      resp.contentType = "text/html";
      resp.setContent(
          "<html><head><title>Service Unavailable</title></head><body>Too many requests in "
          "progress</body></html>");
    } else {
      try {
        fn_(req, resp);
      } catch (const std::exception& e) {
        std::cerr << "error: " << req.method << ' ' << req.path << ": " << e.what() << std::endl;
        resp = WebResponse();
        resp.status = 500;
        resp.setContent("<html><body>Internal Server Error</body></html>");
      } catch (...) {
        std::cerr << "error: " << req.method << ' ' << req.path << ": unknown error" << std::endl;
        resp = WebResponse();
        resp.status = 500;
        resp.setContent("<html><body>Internal Server Error</body></html>");
      }
    }
    impl_->inProgress.fetch_sub(1);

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
