#include "framework/http/HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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

}  // namespace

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
      {
        std::lock_guard lock(impl->mu);
        if (!active_) return;
        impl->clients.insert(sock);
        ++impl->connections;
      }
      std::thread([this, impl, sock] {
        Serve(*sock);
        std::lock_guard lock(impl->mu);
        impl->clients.erase(sock);
        --impl->connections;
        impl->cv.notify_all();
      }).detach();
    }
  });
}

void HttpServer::Stop() {
  if (!impl_->acceptor) return;
  {
    std::lock_guard lock(impl_->mu);
    active_ = false;
    beast::error_code ec;
    impl_->acceptor->cancel(ec);
    impl_->acceptor->close(ec);
    for (const auto& s : impl_->clients) {
      s->shutdown(tcp::socket::shutdown_both, ec);
      s->close(ec);
    }
  }
  // accept() is blocking; waking it takes a connection to our own port.
  if (impl_->acceptThread.joinable()) {
    beast::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    impl_->acceptThread.join();
  }
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->connections == 0; });
  impl_->acceptor.reset();
}

// Reads requests off one connection and answers them until the client leaves.
void HttpServer::Serve(tcp::socket& sock) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec) {
      if (ec == http::error::body_limit) {
        static constexpr char kTooLarge[] =
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(sock, asio::buffer(kTooLarge, sizeof kTooLarge - 1), ec);
      }
      return;
    }
    auto& msg = parser.get();

    WebRequest req;
    req.method = std::string(msg.method_string());
    const std::string_view target = msg.target();
    req.path = std::string(target.substr(0, target.find('?')));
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
    asio::write(sock, bufs, ec);
    if (ec || !keepAlive) {
      sock.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace lumora
