// The log: whole lines from any number of threads, and a line for every
// failure the listener answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/http/HttpServer.h"
#include "framework/util/Log.h"

namespace lumora {
namespace {

namespace asio = boost::asio;

// Standard error goes to a file while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/lumora-log-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    Restore();
    ::close(fd_);
    std::remove(path_.c_str());
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

TEST(Log, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          LogFailure("GET", "/nasabah", "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                           std::string(500, static_cast<char>('a' + t)));
      });
    for (auto& th : threads) th.join();
    LogFailure("PUT", "/x", "a message\nover\r\ntwo lines");
    lines = err.Lines();
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
  std::set<std::string> seen;
  for (std::size_t n = 0; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "error: GET /nasabah: thread %d line %d", &t, &i), 2) << l.substr(0, 80);
    EXPECT_EQ(l, "error: GET /nasabah: thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(500, static_cast<char>('a' + t)));
    seen.insert(l);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(lines.back(), "error: PUT /x: a message over  two lines");  // still one line
}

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

// Every failure the listener answers leaves a line naming method, route and
// message, so an outage shows in the log alone.
TEST(Log, EveryFailureTheListenerAnswersIsLogged) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/boom") throw std::runtime_error("the database is down");
    r.setContent("x");
  });
  server.Listen(0, "127.0.0.1");
  HttpServer full([](const WebRequest&, WebResponse& r) { r.setContent("x"); }, 0);
  full.Listen(0, "127.0.0.1");
  struct Case {
    unsigned short port;
    std::string request;
    const char* status;
    const char* line;
  } cases[] = {
      {server.port(), "PUT /boom HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "500",
       "error: PUT /boom: the database is down"},
      {server.port(), "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999\r\n\r\n", "413",
       "error: POST /big: request body larger than the limit"},
      {full.port(), "GET /nasabah HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "503",
       "error: GET /nasabah: too many requests in progress"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::string answer;
    {
      CapturedStderr err;
      answer = RoundTrip(c.port, c.request);
      lines = err.Lines();
    }
    EXPECT_EQ(answer.substr(9, 3), c.status) << answer;
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  server.Stop();
  full.Stop();
}

}  // namespace
}  // namespace lumora
