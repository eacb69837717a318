// Request heads over real sockets: what the heads waiting at once may hold,
// a line over its limit when it comes whole, line ends other than CR LF, and
// a kept-alive client that asks before it sends its body.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/http/HttpServer.h"
#include "tests/support/CapturedStderr.h"
#include "tests/unit/HttpTestSupport.h"

namespace lumora {
namespace {

namespace asio = boost::asio;
using test::ReadWithin;
using test::RoundTrip;

const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kUriTooLong = "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kFieldsTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The answer of the servers below ("x"), on a connection that goes on or not.
const std::string kServedOn =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nx";
const std::string kServedClosing =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx";

void AnswerX(const WebRequest&, WebResponse& r) { r.setContent("x"); }

asio::ip::tcp::socket Connect(asio::io_context& io, unsigned short port) {
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  return s;
}


// Connections waiting for their head hold no more buffer bytes, over all of
// them, than the head budget: a head whose bytes would pass it is answered
// 503 and its connection ends, while those held within it wait on. Each head
// here ends in a header line of 8,000 bytes that never ends, within every
// limit of one head; its buffer holds at least that line and at most twice
// what came, so twenty-four of them pass a budget of 128 KiB and several
// fit in it. Once the held ones are gone, a head as large is served again.
TEST(HeadRules, TheHeadBytesHeldAtOnceAreBounded) {
  HttpServer server(AnswerX);
  server.SetHeadMemory(128 * 1024);
  server.SetHeadTimeout(std::chrono::milliseconds(3000));  // then the held ones are let go
  test::CapturedStderr err;
  server.Listen(0, "127.0.0.1");
  const std::string head = "GET /x HTTP/1.1\r\nHost: h\r\na: " + std::string(8000, 'v');
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> waiting;
  for (int i = 0; i < 24; ++i) {
    waiting.push_back(Connect(io, server.port()));
    asio::write(waiting.back(), asio::buffer(head));  // never ended
  }
  // Each ends one way or the other: refused at once, or let go at its head
  // deadline with nothing said.
  int refused = 0, held = 0;
  for (auto& s : waiting) {
    bool closed = false;
    const std::string got = ReadWithin(s, kBusy.size() + 1, 30000, &closed);
    EXPECT_TRUE(closed);
    if (got.empty()) {
      ++held;
    } else {
      EXPECT_EQ(got, kBusy);
      ++refused;
    }
    s.close();
  }
  EXPECT_GE(refused, 1);
  EXPECT_GE(held, 4);
  EXPECT_EQ(RoundTrip(server.port(), head + "\r\nConnection: close\r\n\r\n"), kServedClosing);
  server.Stop();
  const auto lines = err.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "error: a request head refused: too many request head bytes held at once");
}

// A line over its limit that comes whole, with the rest of its head in the
// same read, is refused as one still coming is: 431 for a header line, 414
// for the request line, and the connection ends. A line at the limit is
// served. Each head comes on a new connection (its loop reads it) and after
// a request on the same connection (that request's thread reads it).
TEST(HeadRules, AWholeLineOverItsLimitIsRefused) {
  HttpServer server(AnswerX);
  test::CapturedStderr err;  // the refusals' lines
  server.Listen(0, "127.0.0.1");
  const std::string target = "/" + std::string(8192 - std::string("GET / HTTP/1.1").size(), 't');
  struct Case {
    const char* name;
    std::string head;  // whole, in one write
    const std::string& answer;
  } cases[] = {
      {"a header line of 8 KiB and a byte",
       "GET /x HTTP/1.1\r\nHost: h\r\na: " + std::string(8190, 'v') + "\r\nConnection: close\r\n\r\n", kFieldsTooLarge},
      {"a last header line of 8 KiB and a byte",
       "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\na: " + std::string(8190, 'v') + "\r\n\r\n", kFieldsTooLarge},
      {"a header line of 8 KiB",
       "GET /x HTTP/1.1\r\nHost: h\r\na: " + std::string(8189, 'v') + "\r\nConnection: close\r\n\r\n", kServedClosing},
      {"a request line of 8 KiB and a byte", "GET " + target + "t HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       kUriTooLong},
      {"a request line of 8 KiB", "GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       kServedClosing},
  };
  const std::string first = "GET /first HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const auto& c : cases)
    for (const bool afterARequest : {false, true}) {
      asio::io_context io;
      auto s = Connect(io, server.port());
      asio::write(s, asio::buffer((afterARequest ? first : "") + c.head));
      const std::string answer = (afterARequest ? kServedOn : "") + c.answer;
      const std::string name = c.name + std::string(afterARequest ? ", after a request" : "");
      bool closed = false;
      EXPECT_EQ(ReadWithin(s, answer.size() + 1, 5000, &closed), answer) << name;
      EXPECT_TRUE(closed) << name;
    }
  server.Stop();
}

// A line ends with CR LF and nothing else. A head with a bare line feed is
// answered 400 and its connection ends as soon as the line feed comes,
// whether the head comes in one piece or in several; a CR LF split between
// two reads is a line end all the same. A bare line feed is logged as a head
// that is no HTTP.
TEST(HeadRules, ABareLineFeedIsRefusedAsSoonAsItComes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written one after another
    std::size_t answeredAfter;        // the piece after which the answer comes; none are sent after it
    std::string answer;
  } cases[] = {
      {"one write", {"GET / HTTP/1.1\nHost: h\n\n"}, 0, kBadRequest},
      {"split in the request line", {"GET / HT", "TP/1.1\nHost: h\n\n"}, 1, kBadRequest},
      {"split before the first line end", {"GET / HTTP/1.1", "\nHost: h\n\n"}, 1, kBadRequest},
      {"split after the first line end", {"GET / HTTP/1.1\n", "Host: h\n", "\n"}, 0, kBadRequest},
      {"a header line ended bare", {"GET / HTTP/1.1\r\nHo", "st: h\n", "\r\n"}, 1, kBadRequest},
      {"the empty line ended bare", {"GET / HTTP/1.1\r\n", "Host: h\r\n", "\n"}, 2, kBadRequest},
      {"after a request on the same connection",
       {"GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\n", "Host: h\n\n"}, 0, kServedOn + kBadRequest},
      {"CR LF split between its bytes", {"GET / HTTP/1.1\r", "\nHost: h\r", "\n\r", "\n"}, 3, kServedOn},
  };
  for (const auto& c : cases) {
    HttpServer server(AnswerX);
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    asio::io_context io;
    auto s = Connect(io, server.port());
    bool closed = false;
    for (std::size_t i = 0; i <= c.answeredAfter; ++i) {
      asio::write(s, asio::buffer(c.pieces[i]));
      if (i < c.answeredAfter) {
        // Nothing is said yet; the pause also puts the next piece in a read of its own.
        EXPECT_EQ(ReadWithin(s, 1, 100, &closed), "") << c.name << ", piece " << i;
        EXPECT_FALSE(closed) << c.name << ", piece " << i;
      }
    }
    EXPECT_EQ(ReadWithin(s, c.answer.size(), 5000), c.answer) << c.name;
    const bool refused = c.answer.find("400 Bad Request") != std::string::npos;
    EXPECT_EQ(ReadWithin(s, 1, refused ? 5000 : 100, &closed), "") << c.name;
    EXPECT_EQ(closed, refused) << c.name;
    server.Stop();
    const auto lines = err.Lines();
    EXPECT_EQ(lines, refused ? std::vector<std::string>{"error: a request head that is no HTTP"}
                             : std::vector<std::string>{})
        << c.name;
  }
}

// A kept-alive client that asks before it sends its body (Expect:
// 100-continue) is told to go on, is answered, and its connection goes on:
// its next request, at once (its thread reads it) or after a pause (its loop
// does), is served too, asking first again.
TEST(HttpServer, AKeptAliveClientAskingToContinueIsServedAgain) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + rq.body); });
  server.SetHeadCheck([](const WebRequest&) -> std::optional<HeadAnswer> { return std::nullopt; });
  server.Listen(0, "127.0.0.1");
  const std::string asking =
      "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\n";
  const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
  const auto got = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\nConnection: keep-alive\r\n\r\ngot " +
           body;
  };
  struct Case {
    const char* name;
    int pauseMs;  // between an answer and the next request
  } cases[] = {{"the next request at once", 0}, {"the next request after a pause", 400}};
  for (const auto& c : cases) {
    asio::io_context io;
    auto s = Connect(io, server.port());
    for (const std::string body : {"abcd", "efgh"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(body == "abcd" ? 0 : c.pauseMs));
      boost::system::error_code ec;
      asio::write(s, asio::buffer(asking), ec);
      EXPECT_EQ(ReadWithin(s, goOn.size(), 5000), goOn) << c.name << ", " << body;
      asio::write(s, asio::buffer(body), ec);
      EXPECT_EQ(ReadWithin(s, got(body).size(), 5000), got(body)) << c.name << ", " << body;
    }
    boost::system::error_code ec;
    asio::write(s, asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")), ec);
    const std::string last = ReadWithin(s, 1 << 16, 5000);
    EXPECT_EQ(last.substr(0, 12), "HTTP/1.1 200") << c.name << ": " << last;
  }
  server.Stop();
}

}  // namespace
}  // namespace lumora
