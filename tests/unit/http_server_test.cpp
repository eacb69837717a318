// The listener on its own: the limit of requests in progress, errors that
// escape the request function, HEAD and keep-alive.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "framework/http/HttpServer.h"

namespace lumora {
namespace {

namespace asio = boost::asio;

std::string RoundTrip(unsigned short port, const std::string& raw) {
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

TEST(HttpServer, TheRequestBeyondTheLimitGetsAnImmediate503) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int entered = 0;
  HttpServer server(
      [&](const WebRequest&, WebResponse& r) {
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        r.setContent("done");
      },
      2);
  server.Listen(0, "127.0.0.1");
  const auto port = server.port();
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  auto a = std::async(std::launch::async, [&] { return RoundTrip(port, get); });
  auto b = std::async(std::launch::async, [&] { return RoundTrip(port, get); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered == 2; });
  }
  const std::string third = RoundTrip(port, get);  // answered while the two still run
  EXPECT_EQ(third.rfind("HTTP/1.1 503 ", 0), 0u) << third;
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_NE(a.get().find("\r\n\r\ndone"), std::string::npos);
  EXPECT_NE(b.get().find("\r\n\r\ndone"), std::string::npos);
  server.Stop();
  EXPECT_FALSE(server.Active());
}

TEST(HttpServer, HeadersBodiesAndKeepAlive) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/boom") throw std::runtime_error("boom");
    r.contentType = "text/plain";
    r.content = {rq.method, "|", rq.path, "|", rq.header("x-api-key"), "|", rq.body,
                 rq.hasContentLength ? "|len" : "|nolen"};
  });
  server.Listen(0, "127.0.0.1");
  // Two requests on one connection; a GET body is read when a Content-Length is sent.
  const std::string two =
      "GET /a?q=1 HTTP/1.1\r\nHost: h\r\nX-API-KEY: k1\r\nContent-Length: 4\r\n\r\nbody"
      "GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const std::string out = RoundTrip(server.port(), two);
  EXPECT_NE(out.find("GET|/a|k1|body|len"), std::string::npos) << out;
  EXPECT_NE(out.find("GET|/b|||nolen"), std::string::npos) << out;

  const std::string boom = RoundTrip(server.port(), "GET /boom HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(boom.rfind("HTTP/1.1 500 ", 0), 0u);

  const std::string head = RoundTrip(server.port(), "HEAD /h HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 15"), std::string::npos) << head;  // HEAD|/h|||nolen
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  server.Stop();
}

TEST(HttpServer, StopClosesOpenConnectionsAndCanListenAgain) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.Listen(0, "127.0.0.1");
  const auto port = server.port();
  asio::io_context io;
  asio::ip::tcp::socket idle(io);
  idle.connect({asio::ip::make_address("127.0.0.1"), port});  // an idle keep-alive client
  server.Stop();
  char c;
  boost::system::error_code ec;
  idle.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);  // closed by the server
  server.Listen(port, "127.0.0.1");
  EXPECT_NE(RoundTrip(port, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").find("\r\n\r\nx"),
            std::string::npos);
  server.Stop();
}

}  // namespace
}  // namespace lumora
