// The listener under load from the clients people use: a line for slots that
// holds no thread and lets look-ups pass pulls of whole tables, work that
// stops when its client leaves, slow readers and quiet clients that hold no
// thread, and a Stop that is safe and always ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/http/HttpServer.h"
#include "framework/request/WebContext.h"
#include "framework/util/Memory.h"
#include "tests/support/CapturedStderr.h"
#include "tests/unit/HttpTestSupport.h"
#include "tests/unit/MemoryHoles.h"

namespace lumora {
namespace {

namespace asio = boost::asio;
using test::Eventually;
using test::ReadWithin;
using test::ReadAnswer;
using test::RoundTrip;
using namespace std::string_literals;

// Threads of this process now.
std::size_t Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : " ") + t;
  return out;
}

// Rows of about a KiB into the response's result array, as the handlers add
// them; `rows` calls back after each.
void BuildRows(WebResponse& r, std::size_t count, const std::function<void(std::size_t)>& rows = nullptr) {
  ResultArray result(&r);
  for (std::size_t i = 0; i < count; ++i) {
    std::string row = std::to_string(i);
    row.resize(999, 'r');
    result.append(row);
    if (rows) rows(i + 1);
  }
  result.MoveInto(r);
}

asio::ip::tcp::socket Ask(asio::io_context& io, unsigned short port, const std::string& request) {
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  return s;
}

std::string Get(const std::string& path, bool keepAlive = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

// The whole answer of a page on a connection that goes on.
std::string PageOn(const std::string& content) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(content.size()) +
         "\r\nConnection: keep-alive\r\n\r\n" + content;
}

// A handler that answers "/large" without a body with 9 MiB (a pull of a
// whole table) and anything else with "small", and holds a request that
// names a gate (x-hold: n) until the gate is opened; it notes the path (or
// x-who) of every request as it comes in.
class Gates {
 public:
  HttpServer::RequestFn Fn() {
    return [this](const WebRequest& rq, WebResponse& r) {
      {
        std::unique_lock lock(mu_);
        const std::string who = rq.header("x-who");
        entered_.push_back(who.empty() ? rq.path : who);
        cv_.notify_all();
        if (const std::string gate = rq.header("x-hold"); !gate.empty()) {
          ++holding_;
          cv_.wait(lock, [&] { return opened_ >= std::stoi(gate); });
        }
      }
      if (rq.path == "/large" && rq.body.empty())
        BuildRows(r, 9 * 1024);
      else
        r.setContent("small");
    };
  }
  // Pulls of "/large" held at the gates, on connections of their own.
  void Hold(asio::io_context& io, unsigned short port, std::vector<asio::ip::tcp::socket>& clients,
            const std::vector<int>& gates) {
    const int before = [&] {
      std::lock_guard lock(mu_);
      return holding_;
    }();
    for (int gate : gates)
      clients.push_back(Ask(io, port,
                            "GET /large HTTP/1.1\r\nHost: h\r\nx-hold: " + std::to_string(gate) +
                                "\r\nConnection: close\r\n\r\n"));
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return holding_ == before + static_cast<int>(gates.size()); }));
    entered_.clear();
  }
  // Two requests held at gates 1 and 2.
  void HoldTwo(asio::io_context& io, unsigned short port, std::vector<asio::ip::tcp::socket>& clients) {
    Hold(io, port, clients, {1, 2});
  }
  // Opens the gates up to n; the first request that comes in after.
  std::string Open(int n) {
    std::unique_lock lock(mu_);
    opened_ = n;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !entered_.empty(); });
    return entered_.empty() ? "" : entered_.front();
  }
  ~Gates() { Open(1 << 20); }
  // Opens every gate as it goes: declared after the server, it lets a test
  // that fails midway stop the server rather than wait on a held request.
  struct OpenAtEnd {
    Gates& gates;
    ~OpenAtEnd() { gates.Open(1 << 20); }
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0, holding_ = 0;
  std::vector<std::string> entered_;
};

// The class of a request is what it asks: pulls of a whole table beyond
// their limit wait in line, while look-ups on the same route (with a body
// that names a key) pass them, though a pull of that route was answered
// whole just before. (A route whose last answer was large once made its
// look-ups wait behind its pulls, two at a time.)
TEST(HttpServerUnderLoad, LookUpsPassPullsOfAWholeTableOnTheSameRoute) {
  Gates gates;
  HttpServer server(gates.Fn());
  server.SetClassifier([](const WebRequest& rq) {
    if (rq.body == "fails") throw std::runtime_error("no class for it");
    return rq.body.empty() ? RequestClass::kWhole : RequestClass::kBounded;
  });
  const Gates::OpenAtEnd openAtEnd{gates};
  server.Listen(0, "127.0.0.1");
  EXPECT_EQ(RoundTrip(server.port(), Get("/large")).substr(0, 12), "HTTP/1.1 200");
  const std::size_t atOnce = HttpServer::WholeAtOnce();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  gates.Hold(io, server.port(), clients, std::vector<int>(atOnce, 1));
  for (int i = 0; i < 2; ++i) {
    clients.push_back(Ask(io, server.port(), Get("/large")));
    ASSERT_TRUE(Eventually([&] { return server.CurrentLoad().waiting == std::size_t(i) + 1; }));
  }
  for (const std::string body : {R"({"key":1})", R"({"key":2})", "fails", R"({"key":3})"}) {
    const std::string answer = RoundTrip(server.port(), "GET /large HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                                            std::to_string(body.size()) +
                                                            "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_NE(answer.find("\r\n\r\nsmall"), std::string::npos) << body << ": " << answer.substr(0, 60);
    EXPECT_EQ(server.CurrentLoad().waiting, 2u) << body;  // the pulls still wait
    EXPECT_EQ(server.CurrentLoad().inProgress, atOnce) << body;
  }
  gates.Open(1);
  for (auto& c : clients) EXPECT_EQ(ReadWithin(c, 12, 10000), "HTTP/1.1 200");
  server.Stop();
}

// While answers on disk hold the whole disk budget, pulls of whole tables are
// worked on one at a time (the next one's answer has nowhere to go but
// memory); look-ups go on beside them.
TEST(HttpServerUnderLoad, OnePullAtATimeWhileTheAnswerDiskIsFull) {
  Gates gates;
  HttpServer server(gates.Fn());
  server.SetAnswerDisk(0);
  server.SetClassifier(
      [](const WebRequest& rq) { return rq.body.empty() ? RequestClass::kWhole : RequestClass::kBounded; });
  const Gates::OpenAtEnd openAtEnd{gates};
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  gates.Hold(io, server.port(), clients, {1});
  clients.push_back(Ask(io, server.port(), Get("/large")));
  ASSERT_TRUE(Eventually([&] { return server.CurrentLoad().waiting == 1; }));
  EXPECT_NE(RoundTrip(server.port(), "GET /large HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n"
                                     "Connection: close\r\n\r\n{}")
                .find("\r\n\r\nsmall"),
            std::string::npos);
  EXPECT_EQ(server.CurrentLoad().inProgress, 1u);
  EXPECT_EQ(server.CurrentLoad().waiting, 1u);
  gates.Open(1);
  for (auto& c : clients) EXPECT_EQ(ReadWithin(c, 12, 10000), "HTTP/1.1 200");
  server.Stop();
}

// A client that opens a connection for every request is served beside
// kept-alive clients that pull whole tables without a pause, as many of
// them as there are whole places: a place a puller's answer frees goes at
// once to whoever waits for it, and the puller asks again behind it. (Each
// place was kept for its puller, which asks again at once: the client got
// the 503 answer after the queue wait, every time.)
TEST(HttpServerUnderLoad, AClientOnNewConnectionsIsServedBesidePullersThatAskAgainAtOnce) {
  HttpServer server([](const WebRequest&, WebResponse& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pull takes a while
    r.setContent("pulled");
  });
  server.SetClassifier([](const WebRequest&) { return RequestClass::kWhole; });
  server.SetQueueWait(std::chrono::seconds(5 * test::kSlower));
  test::CapturedStderr err;  // a refusal's line, should there be one
  server.Listen(0, "127.0.0.1");
  std::atomic<bool> done{false};
  std::atomic<int> pulled{0}, failed{0};
  std::vector<std::thread> pullers;
  for (std::size_t i = 0; i < HttpServer::WholeAtOnce(); ++i)
    pullers.emplace_back([&] {
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
      while (!done) {
        asio::write(s, asio::buffer(Get("/pull", true)));
        if (ReadAnswer(s, 20000 * test::kSlower) != PageOn("pulled")) {
          ++failed;
          return;
        }
        ++pulled;
      }
    });
  // Every puller has taken answers whole, and goes on pulling.
  ASSERT_TRUE(Eventually([&] { return pulled >= 2 * static_cast<int>(pullers.size()); }, 10 * test::kSlower));
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(RoundTrip(server.port(), Get("/pull")).substr(0, 12));
  done = true;
  for (auto& t : pullers) t.join();
  EXPECT_EQ(Joined(answers), "HTTP/1.1 200 HTTP/1.1 200 HTTP/1.1 200");
  EXPECT_EQ(failed, 0);
  server.Stop();
}

// Readers pulling whole tables beside a crowd at another address that asks
// for whole tables and hangs up before the answer comes (a timeout shorter
// than the answer takes) wait little in line: whole requests take turns by
// address, so a reader's request waits for a turn or two of the crowd's,
// however many of the crowd wait. (In one line for all, each reader's
// request waited behind all of the crowd that came before it: its turn came
// once those had hung up or had a place.)
TEST(HttpServerUnderLoad, ReadersWaitLittleInLineBesideACrowdThatHangsUpAtAnotherAddress) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kScan = std::chrono::milliseconds(200);
  constexpr auto kHangUpAfter = std::chrono::milliseconds(120);
  constexpr int kCrowd = 24, kReaders = 2, kReads = 6;
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> entered;  // who began to be worked on, when
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    {
      std::lock_guard lock(mu);
      entered.emplace_back(rq.header("x-who"), Clock::now());
    }
    // A scan of a whole table, cut when its client leaves.
    for (const auto until = Clock::now() + kScan; Clock::now() < until;) {
      if (r.client.Gone()) throw ClientGone();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.setContent("pulled");
  });
  server.SetClassifier([](const WebRequest&) { return RequestClass::kWhole; });
  server.Listen(0, "127.0.0.1");
  std::atomic<bool> done{false};
  std::vector<std::thread> crowd;
  for (int i = 0; i < kCrowd; ++i)
    crowd.emplace_back([&] {
      asio::io_context io;
      while (!done) {
        auto s = test::ConnectFrom(io, "127.0.0.2", server.port());
        asio::write(s, asio::buffer("GET /pull HTTP/1.1\r\nHost: h\r\nx-who: crowd\r\n\r\n"s));
        ReadWithin(s, 12, static_cast<int>(kHangUpAfter.count()));
      }  // it hangs up
    });
  ASSERT_TRUE(Eventually([&] { return server.CurrentLoad().waiting >= kCrowd / 2; }, 10 * test::kSlower));
  std::map<std::string, Clock::time_point> sent;
  std::vector<std::thread> readers;
  std::atomic<int> read{0};
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      for (int n = 0; n < kReads; ++n) {
        const std::string who = "reader" + std::to_string(i) + "." + std::to_string(n);
        {
          std::lock_guard lock(mu);
          sent[who] = Clock::now();
        }
        const std::string answer =
            RoundTrip(server.port(), "GET /pull HTTP/1.1\r\nHost: h\r\nx-who: " + who + "\r\nConnection: close\r\n\r\n");
        read += answer.find("\r\n\r\npulled") != std::string::npos;
      }
    });
  for (auto& t : readers) t.join();
  done = true;
  for (auto& t : crowd) t.join();
  server.Stop();
  EXPECT_EQ(read, kReaders * kReads);
  // The crowd's requests that went before each of the readers' while it
  // waited: begun after it was sent, before it was begun.
  int before = 0, most = 0;
  for (const auto& [who, at] : sent) {
    const auto begun = std::find_if(entered.begin(), entered.end(), [&](const auto& e) { return e.first == who; });
    ASSERT_NE(begun, entered.end()) << who;
    const int passed = static_cast<int>(std::count_if(entered.begin(), begun, [&](const auto& e) {
      return e.first == "crowd" && e.second >= at;
    }));
    before += passed;
    most = std::max(most, passed);
  }
  std::cout << "the crowd's requests begun while a reader's waited: " << before << " for " << sent.size()
            << " reads, " << most << " at most\n";
  EXPECT_LE(before, 2 * static_cast<int>(sent.size()));
}

// A request waiting in line holds no thread, and one whose client leaves
// (closes its connection) leaves the line: its turn would be work for nobody.
TEST(HttpServerUnderLoad, ARequestInLineHoldsNoThreadAndLeavesWithItsClient) {
  test::HeldRequests held;
  std::atomic<int> worked{0};
  const auto fn = held.Fn();
  HttpServer server(
      [&](const WebRequest& rq, WebResponse& r) {
        ++worked;
        fn(rq, r);
      },
      1);
  server.Listen(0, "127.0.0.1");
  auto holder = std::async(std::launch::async, [&] { return RoundTrip(server.port(), Get("/hold")); });
  held.WaitFor(1);
  const std::size_t before = Threads();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  constexpr std::size_t kInLine = 100;
  for (std::size_t i = 0; i < kInLine; ++i) clients.push_back(Ask(io, server.port(), Get("/x")));
  ASSERT_TRUE(Eventually([&] { return server.CurrentLoad().waiting == kInLine; }));
  // A thread read each head and went back to wait for work: none stays with
  // its request, and the few threads beyond those kept ready end.
  EXPECT_TRUE(Eventually([&] { return Threads() <= before + 20; })) << Threads() << " against " << before;
  for (std::size_t i = 0; i < kInLine / 2; ++i) clients[i].close();
  EXPECT_TRUE(Eventually([&] { return server.CurrentLoad().waiting == kInLine / 2; }));
  held.Release();
  for (std::size_t i = kInLine / 2; i < kInLine; ++i)
    EXPECT_NE(ReadWithin(clients[i], 1 << 16, 10000).find("done"), std::string::npos) << i;
  EXPECT_NE(holder.get().find("done"), std::string::npos);
  EXPECT_EQ(worked, 1 + static_cast<int>(kInLine / 2));
  server.Stop();
}

// Crowds of clients that open a connection for every request and pull whole
// tables are served in turn, with no 503, and a look-up beside them is
// answered every time.
TEST(HttpServerUnderLoad, SmallRequestsAreAnsweredBesideACrowdPullingLargeAnswers) {
  HttpServer server(
      [](const WebRequest& rq, WebResponse& r) {
        if (rq.path == "/large")
          BuildRows(r, 9 * 1024);
        else
          r.setContent("small");
      },
      4);
  server.SetClassifier(
      [](const WebRequest& rq) { return rq.path == "/large" ? RequestClass::kWhole : RequestClass::kBounded; });
  server.Listen(0, "127.0.0.1");
  std::atomic<bool> done{false};
  std::atomic<int> large{0}, refused{0};
  std::vector<std::thread> crowd;
  for (int i = 0; i < 20; ++i)
    crowd.emplace_back([&] {
      while (!done) {
        const std::string got = RoundTrip(server.port(), Get("/large"));
        (got.rfind("HTTP/1.1 200", 0) == 0 ? large : refused)++;
      }
    });
  int small = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    small += RoundTrip(server.port(), Get("/small")).find("\r\n\r\nsmall") != std::string::npos;
  }
  done = true;
  for (auto& t : crowd) t.join();
  EXPECT_EQ(small, 20);
  EXPECT_GT(large, 0);
  EXPECT_EQ(refused, 0);
  server.Stop();
}

// Work for a client that has left stops: an answer being built stops at its
// next piece once its client has closed the connection, and nobody is
// answered or logged for it.
TEST(HttpServerUnderLoad, WorkForAClientThatLeftStops) {
  constexpr std::size_t kRows = 200 * 1024;  // 200 MiB if it were built whole
  std::promise<void> begun;
  std::atomic<std::size_t> built{0};
  std::atomic<bool> stopped{false};
  HttpServer server([&](const WebRequest&, WebResponse& r) {
    try {
      BuildRows(r, kRows, [&](std::size_t rows) {
        built = rows;
        if (rows == 1024) begun.set_value();
      });
    } catch (const ClientGone&) {
      stopped = true;
      throw;
    }
  });
  test::CapturedStderr err;
  server.Listen(0, "127.0.0.1");
  {
    asio::io_context io;
    auto client = Ask(io, server.port(), Get("/big"));
    ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }  // it hangs up
  ASSERT_TRUE(Eventually([&] { return server.CurrentLoad().inProgress == 0; }, 30));
  EXPECT_TRUE(stopped);
  EXPECT_LT(built, kRows);
  server.Stop();
  EXPECT_TRUE(err.Lines().empty());
}

// A client that reads its answer slowly holds no thread, and after a moment
// holds disk, not the memory others need.
TEST(HttpServerUnderLoad, ASlowReaderHoldsDiskNotMemory) {
  // 12 MiB each: more than the system's buffers take of it.
  HttpServer server([](const WebRequest&, WebResponse& r) { BuildRows(r, 12 * 1024); });
  server.SetAnswerMemory(64 << 20);
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back(io);
    readers.back().open(asio::ip::tcp::v4());
    readers.back().set_option(asio::socket_base::receive_buffer_size(4096));  // takes in next to nothing
    readers.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(readers.back(), asio::buffer(Get("/big", true)));
    EXPECT_EQ(ReadWithin(readers.back(), 12, 5000), "HTTP/1.1 200");
  }
  EXPECT_GT(server.CurrentLoad().answerMemory, std::size_t(16) << 20);
  // Left unread, what they hold goes to disk: at most the piece each is
  // writing stays in memory.
  EXPECT_TRUE(Eventually([&] { return server.CurrentLoad().answerMemory <= 4 * 80 * 1024; }, 15))
      << server.CurrentLoad().answerMemory;
  EXPECT_GT(server.CurrentLoad().answerDisk, std::size_t(16) << 20);
  // And each is still given whole, byte for byte, once its client reads.
  WebResponse expected;
  BuildRows(expected, 12 * 1024);
  const std::string rest = PageOn(expected.contentText()).substr(12);
  for (auto& r : readers) EXPECT_TRUE(ReadWithin(r, rest.size(), 10000) == rest);
  server.Stop();
}

// What a client reading at `rate` bytes a second at most, counted from the
// answer's first byte, gets up to `whole` bytes or the server's closing the
// connection (`most` at most). It reads a piece at a time and sleeps until
// the rate allows the next one: its pace holds on average however late a
// busy machine wakes it, as what it may read grows while it sleeps.
std::string ReadAtRate(asio::ip::tcp::socket& s, std::size_t whole, double rate, std::chrono::seconds most) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kPiece = 64 * 1024;
  std::string got;
  std::vector<char> buf(std::size_t(1) << 20);
  std::optional<Clock::time_point> first;
  const auto until = Clock::now() + most;
  while (got.size() < whole && Clock::now() < until) {
    std::size_t may = std::min(buf.size(), whole - got.size());
    if (first) {
      const double allowed = rate * std::chrono::duration<double>(Clock::now() - *first).count();
      const double wanted = static_cast<double>(got.size() + std::min(kPiece, may));
      if (allowed < wanted) {
        std::this_thread::sleep_for(std::chrono::duration<double>((wanted - allowed) / rate));
        continue;
      }
      may = std::min(may, static_cast<std::size_t>(allowed) - got.size());
    }
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(s.native_handle(), buf.data(), may, 0);
    if (n <= 0) break;  // let go
    if (!first) first = Clock::now();
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// A client on a slow link that takes its answer faster than the least rate
// gets every byte of it, though the system's buffers (megabytes on loopback)
// take a second or more of its reading to drain between two of the server's
// writes, past the I/O timeout; one slower than the least rate is let go at
// the answer's deadline. Each reads with the system's own buffers. (The
// first was let go: the server timed its own last write, not what the client
// took.) Their paces are half the least rate away from it either way, more
// than a busy machine's hiccups and what the system's buffers hold.
TEST(HttpServerUnderLoad, AClientTakingItsAnswerAtTheLeastRateGetsItWhole) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  struct Case {
    const char* name;
    std::size_t leastRate;  // bytes a second
    double pace;            // of the least rate, the client's reading
    std::size_t rows;       // of about a KiB each
    bool whole;
  } cases[] = {
      {"1.5 times the least rate", kMiB, 1.5, 6 * 1024, true},
      // At its deadline it has half the answer, and the system's buffers
      // hold far less than the other half.
      {"0.5 times the least rate", 4 * kMiB, 0.5, 40 * 1024, false},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const WebRequest&, WebResponse& r) { BuildRows(r, c.rows); });
    server.SetIoTimeout(std::chrono::milliseconds(500 * test::kSlower));
    server.SetLeastRate(c.leastRate);
    server.Listen(0, "127.0.0.1");
    WebResponse expected;
    BuildRows(expected, c.rows);
    const std::string content = expected.contentText();
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
    asio::io_context io;
    auto client = Ask(io, server.port(), Get("/big"));
    const auto start = std::chrono::steady_clock::now();
    const std::string got = ReadAtRate(client, answer.size(), c.pace * static_cast<double>(c.leastRate),
                                       std::chrono::seconds(60));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << c.name << ": " << got.size() << " of " << answer.size() << " bytes in " << took << " s\n";
    if (c.whole) {
      EXPECT_EQ(got.size(), answer.size()) << c.name << " after " << took << " s";
      EXPECT_TRUE(got == answer) << c.name;
    } else {
      EXPECT_LT(got.size(), answer.size()) << c.name << " after " << took << " s";
      EXPECT_TRUE(got == answer.substr(0, got.size())) << c.name;
    }
    server.Stop();
  }
}

// A kept-alive client that waited long before it asked (between requests,
// each wait within the I/O timeout) has its answer's whole time, counted
// from the answer's first byte: the connection's age and its earlier
// requests take nothing of it.
TEST(HttpServerUnderLoad, AClientThatWaitedLongBeforeAskingHasItsAnswersWholeTime) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  constexpr std::size_t kRows = 32 * 1024;  // 32 MiB: two seconds at the least rate
  const auto ioTimeout = std::chrono::milliseconds(500 * test::kSlower);
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/big")
      BuildRows(r, kRows);
    else
      r.setContent("small");
  });
  server.SetIoTimeout(ioTimeout);
  server.SetLeastRate(16 * kMiB);
  server.Listen(0, "127.0.0.1");
  WebResponse expected;
  BuildRows(expected, kRows);
  const std::string answer = PageOn(expected.contentText());
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  // Older than the answer's whole time (its first I/O timeout and two
  // seconds) before it asks for it.
  const auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < 2 * ioTimeout + std::chrono::seconds(2)) {
    asio::write(client, asio::buffer(Get("/small", true)));
    ASSERT_EQ(ReadAnswer(client, 5000 * test::kSlower), PageOn("small"));
    std::this_thread::sleep_for(ioTimeout / 2);
  }
  asio::write(client, asio::buffer(Get("/big", true)));
  const std::string got = ReadAtRate(client, answer.size(), 1.5 * 16 * kMiB, std::chrono::seconds(60));
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_TRUE(got == answer);
  server.Stop();
}

// Whole requests worked on at once, counted where the work is done: half the
// cores the process may run on, two at least, and never one more however
// many ask; those beyond wait in line. The cores are those it is bound to
// (taskset, a container's cpuset): the test binds itself to some of its own
// before the server starts.
TEST(HttpServerUnderLoad, WholeRequestsWorkedOnAtOnceAreHalfTheCoresAndNeverMore) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
  const struct {
    std::size_t cores, atOnce;
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {6, 3}, {8, 4}};
  for (const auto& c : cases) {
    if (c.cores > cpus.size()) continue;
    std::mutex mu;
    std::condition_variable cv;
    std::size_t working = 0, most = 0, begun = 0;
    bool go = false;
    HttpServer server([&](const WebRequest&, WebResponse& r) {
      std::unique_lock lock(mu);
      most = std::max(most, ++working);
      ++begun;
      cv.wait(lock, [&] { return go; });
      --working;
      r.setContent("pulled");
    });
    server.SetClassifier([](const WebRequest&) { return RequestClass::kWhole; });
    cpu_set_t bound;
    CPU_ZERO(&bound);
    for (std::size_t i = 0; i < c.cores; ++i) CPU_SET(cpus[i], &bound);
    ASSERT_EQ(::sched_setaffinity(0, sizeof bound, &bound), 0);
    EXPECT_EQ(HttpServer::WholeAtOnce(), c.atOnce) << c.cores << " cores";
    server.Listen(0, "127.0.0.1");
    ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
    std::vector<std::future<std::string>> pulls;
    for (std::size_t i = 0; i < c.atOnce + 2; ++i)
      pulls.push_back(std::async(std::launch::async, [&] { return RoundTrip(server.port(), Get("/pull")); }));
    const auto begunNow = [&] {
      std::lock_guard lock(mu);
      return begun;
    };
    EXPECT_TRUE(Eventually([&] { return begunNow() >= c.atOnce && server.CurrentLoad().waiting == 2; }))
        << c.cores << " cores: " << begunNow() << " begun, " << server.CurrentLoad().waiting << " in line";
    EXPECT_EQ(begunNow(), c.atOnce) << c.cores << " cores";
    {
      std::lock_guard lock(mu);
      go = true;
    }
    cv.notify_all();
    for (auto& p : pulls) EXPECT_NE(p.get().find("\r\n\r\npulled"), std::string::npos) << c.cores << " cores";
    server.Stop();
    EXPECT_EQ(most, c.atOnce) << c.cores << " cores";
  }
}

// Answers left unread (clients that do not read) go to disk past the disk
// budget, so while they hold the whole of it, each keeps in memory no more
// than the piece it is writing, and a client that reads at full speed still
// has a large answer built in memory and given whole, byte for byte. (They
// kept what did not fit the disk budget in memory, and the fast client got
// the 503 answer.) Answers moved past the budget arrive whole too.
TEST(HttpServerUnderLoad, AnswersLeftUnreadLeaveMemoryToAFastClientWhenTheDiskIsFull) {
  constexpr std::size_t kRows = 8 * 1024;  // 8 MiB, about 10 MiB of room
  HttpServer server([](const WebRequest&, WebResponse& r) { BuildRows(r, kRows); });
  constexpr std::size_t kBudget = std::size_t(24) << 20;  // memory and disk alike
  server.SetAnswerMemory(kBudget);
  server.SetAnswerDisk(kBudget);
  server.SetAnswerWait(std::chrono::milliseconds(300));
  test::CapturedStderr err;  // a refusal, should there be one
  server.Listen(0, "127.0.0.1");
  WebResponse expected;
  BuildRows(expected, kRows);
  const std::string rest = PageOn(expected.contentText()).substr(12);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> unread;
  // 40 MiB in all, past the disk budget and within twice it: two built in
  // memory, one partly, one on disk.
  constexpr std::size_t kUnread = 4;
  for (std::size_t i = 0; i < kUnread; ++i) {
    unread.emplace_back(io);
    unread.back().open(asio::ip::tcp::v4());
    unread.back().set_option(asio::socket_base::receive_buffer_size(4096));  // takes in next to nothing
    unread.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(unread.back(), asio::buffer(Get("/big", true)));
    ASSERT_EQ(ReadWithin(unread.back(), 12, 10000), "HTTP/1.1 200") << i;
  }
  // Left unread, they move to disk: each holds the piece it writes at most.
  constexpr std::size_t kWritingPiece = 80 * 1024;
  EXPECT_TRUE(Eventually([&] { return server.CurrentLoad().answerMemory <= kUnread * kWritingPiece; }, 15))
      << server.CurrentLoad().answerMemory;
  EXPECT_GE(server.CurrentLoad().answerDisk, kBudget);
  asio::ip::tcp::socket fast(io);
  fast.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  asio::write(fast, asio::buffer(Get("/big", true)));
  EXPECT_TRUE(ReadWithin(fast, 12 + rest.size(), 20000) == "HTTP/1.1 200" + rest);
  EXPECT_LE(server.CurrentLoad().answerMemory, kUnread * kWritingPiece);
  for (auto& reader : unread) EXPECT_TRUE(ReadWithin(reader, rest.size(), 20000) == rest);  // past the budget too
  server.Stop();
  EXPECT_TRUE(err.Lines().empty());
}

// Past twice the disk budget answers read slowly stay in memory, but they
// hold at most half of it: then no answer of a whole table is begun, while
// look-ups are still answered, and one begins as soon as a slow reader has
// taken its answer (with no slot given back to tell the line).
TEST(HttpServerUnderLoad, SlowReadersHoldAtMostHalfTheMemoryAndPullsWaitForThem) {
  constexpr std::size_t kRows = 8 * 1024;  // 8 MiB, about 10 MiB of room
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/look-up")
      r.setContent("found");
    else
      BuildRows(r, kRows);
  });
  server.SetClassifier(
      [](const WebRequest& rq) { return rq.path == "/big" ? RequestClass::kWhole : RequestClass::kBounded; });
  constexpr std::size_t kMemory = std::size_t(24) << 20;
  server.SetAnswerMemory(kMemory);
  server.SetAnswerDisk(std::size_t(6) << 20);  // room on disk for one answer read slowly
  std::atomic<int> sweeps{0};  // the listener's looks at the line, among others
  server.SetStageHook([&](HttpServer::Stage stage) { sweeps += stage == HttpServer::Stage::kSweep; });
  server.Listen(0, "127.0.0.1");
  WebResponse expected;
  BuildRows(expected, kRows);
  const std::string rest = PageOn(expected.contentText()).substr(12);
  asio::io_context io;
  // One after the other until answers read slowly hold half the memory: the
  // first goes to disk, the next stay in memory (what the system takes of
  // each into its buffers aside). Each counts as read slowly before the next
  // is asked for, so the next is built beside it.
  const std::size_t half = kMemory / 2, oneAnswer = std::size_t(11) << 20;
  std::vector<asio::ip::tcp::socket> unread;
  while (server.CurrentLoad().slowReadersMemory < half) {
    ASSERT_LT(unread.size(), 8u) << server.CurrentLoad().slowReadersMemory << " bytes held by slow readers";
    unread.emplace_back(io);
    unread.back().open(asio::ip::tcp::v4());
    unread.back().set_option(asio::socket_base::receive_buffer_size(4096));
    unread.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(unread.back(), asio::buffer(Get("/big", true)));
    ASSERT_EQ(ReadWithin(unread.back(), 12, 10000 * test::kSlower), "HTTP/1.1 200") << unread.size();
    ASSERT_TRUE(Eventually(
        [&] {
          const auto load = server.CurrentLoad();
          return load.answerMemory == load.slowReadersMemory;
        },
        10 * test::kSlower))
        << unread.size();
  }
  asio::ip::tcp::socket fast(io);
  fast.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  asio::write(fast, asio::buffer(Get("/big", true)));
  EXPECT_TRUE(Eventually([&] { return server.CurrentLoad().waiting == 1; }, 5));  // not begun
  EXPECT_NE(RoundTrip(server.port(), Get("/look-up")).find("found"), std::string::npos);
  // The line has been looked at again since, and the pull still waits.
  const int seen = sweeps;
  EXPECT_TRUE(Eventually([&] { return sweeps >= seen + 8; }));
  EXPECT_EQ(server.CurrentLoad().waiting, 1u);
  EXPECT_LE(server.CurrentLoad().answerMemory, half + oneAnswer);
  // A slow reader takes its answer: the room it held lets the pull begin.
  EXPECT_TRUE(ReadWithin(unread[0], rest.size(), 20000) == rest);
  EXPECT_TRUE(ReadWithin(fast, 12 + rest.size(), 20000) == "HTTP/1.1 200" + rest);
  for (std::size_t i = 1; i < unread.size(); ++i) EXPECT_TRUE(ReadWithin(unread[i], rest.size(), 20000) == rest);
  server.Stop();
}

// A kept-alive client that sends one byte of its next request and nothing
// more holds no thread: its loop reads the rest of that head, whenever it
// comes.
TEST(HttpServerUnderLoad, AClientThatSendsOneByteHoldsNoThread) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + rq.path); });
  server.Listen(0, "127.0.0.1");
  EXPECT_NE(RoundTrip(server.port(), Get("/warm")).find("got /warm"), std::string::npos);
  const std::size_t before = Threads();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  constexpr int kClients = 200;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Ask(io, server.port(), Get("/first", true)));
    EXPECT_EQ(ReadWithin(clients.back(), PageOn("got /first").size(), 5000), PageOn("got /first"));
    asio::write(clients.back(), asio::buffer(std::string("G")));
  }
  // Threads beyond the few kept ready end a second after their work.
  EXPECT_TRUE(Eventually([&] { return Threads() <= before + 24; }, 15)) << Threads() << " against " << before;
  for (auto& c : clients) asio::write(c, asio::buffer(std::string("ET /second HTTP/1.1\r\nHost: h\r\n\r\n")));
  for (auto& c : clients) EXPECT_EQ(ReadWithin(c, PageOn("got /second").size(), 5000), PageOn("got /second"));
  server.Stop();
}

// A connection answered from its head, then idle, keeps no copy of that
// head: a thousand of them that sent heads of 32 KiB hold next to nothing.
TEST(HttpServerUnderLoad, AConnectionAnsweredFromItsHeadKeepsNoCopyOfIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's here";
#else
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.SetHeadCheck([](const WebRequest&) -> std::optional<HeadAnswer> {
    HeadAnswer answer;
    answer.response.setContent("page");
    return answer;
  });
  server.Listen(0, "127.0.0.1");
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";  // 99 fields, 32 KB: within the limits
  for (int i = 0; i < 98; ++i) head += "x-filler: " + std::string(310, 'f') + "\r\n";
  head += "\r\n";
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  const std::size_t before = BytesInUse();
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(Ask(io, server.port(), head));
    EXPECT_EQ(ReadWithin(idle.back(), PageOn("page").size(), 5000), PageOn("page"));
  }
  const std::size_t after = BytesInUse();
  EXPECT_LT(after, before + (std::size_t(8) << 20)) << (after - before) / 1024 << " KiB for 1000 connections";
  server.Stop();
#endif
}

// Stopping the server while its memory keeper asks the loops to give memory
// back waits for the keeper: the loops are never gone under its feet.
TEST(HttpServerUnderLoad, StopWhileMemoryIsGivenBackIsSafe) {
  // As the program runs: without it, the holes' pieces may be mapped on their
  // own and unmapped when freed, and nothing is left to give back.
  TuneAllocator();
  for (int round = 0; round < 3; ++round) {
    std::promise<void> asking;
    std::atomic<bool> once{false};
    HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
    server.SetStageHook([&](HttpServer::Stage stage) {
      if (stage != HttpServer::Stage::kGiveBack || once.exchange(true)) return;
      asking.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // in the middle of the loops
    });
    server.Listen(0, "127.0.0.1");
    test::Holes holes(64);  // memory free in the process: the keeper gives it back
    ASSERT_EQ(asking.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << round;
    server.Stop();
  }
}

// A thread that cannot start, whatever the reason, costs its request a 503
// and nothing more: Stop still ends.
TEST(HttpServerUnderLoad, AThreadThatCannotStartLeavesStopFree) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.SetStageHook([](HttpServer::Stage stage) {
    if (stage == HttpServer::Stage::kThread) throw std::bad_alloc();
  });
  test::CapturedStderr err;  // the refusal
  server.Listen(0, "127.0.0.1");
  EXPECT_EQ(RoundTrip(server.port(), Get("/x")).substr(0, 12), "HTTP/1.1 503");
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "Stop waits for a thread that never started";
    std::_Exit(1);
  }
}

// A thread of the listener's own that cannot start (no thread left, no
// memory), whichever it is (a loop's, the acceptor's, the memory keeper's),
// fails Listen and leaves nothing behind: the threads it started end, Stop
// and the destructor are safe, and Listen works again. (Stop called into a
// memory keeper that was never made.)
TEST(HttpServerUnderLoad, AListenThatFailsLeavesNothingBehind) {
  for (int failing = 1;; ++failing) {
    const std::size_t before = Threads();
    std::atomic<int> starts{0};
    bool failed = false;
    {
      HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
      server.SetStageHook([&](HttpServer::Stage stage) {
        if (stage == HttpServer::Stage::kStart && ++starts == failing) throw std::system_error(
            std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
      });
      try {
        server.Listen(0, "127.0.0.1");
      } catch (const std::system_error&) {
        failed = true;
      }
      if (failed) {
        EXPECT_FALSE(server.Active()) << failing;
        EXPECT_TRUE(Eventually([&] { return Threads() <= before; })) << failing << ": " << Threads() << " against " << before;
        server.Stop();
        server.Listen(0, "127.0.0.1");  // the hook throws no more
      }
      EXPECT_NE(RoundTrip(server.port(), Get("/x")).find("\r\n\r\nx"), std::string::npos) << failing;
      if (failed) server.Stop();  // and the destructor stops it once more
    }
    if (!failed) {
      EXPECT_GE(failing, 4);  // the keeper, two loops at least and the acceptor were each made to fail
      break;
    }
  }
}

}  // namespace
}  // namespace lumora
