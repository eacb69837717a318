// The listener on its own: the limit of requests in progress, errors that
// escape the request function, HEAD and keep-alive.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/http/HttpServer.h"
#include "framework/request/WebContext.h"
#include "tests/support/CapturedStderr.h"
#include "tests/unit/FileSizeLimit.h"
#include "tests/unit/HttpTestSupport.h"

namespace lumora {
namespace {

namespace asio = boost::asio;
using test::HeldRequests;
using test::ReadWithin;
using test::RoundTrip;
using test::WaitUntilTaken;

// The request beyond the limit of those in progress waits in line for a
// slot and is answered once one is free; past the queue wait it gets the 503.
TEST(HttpServer, TheRequestBeyondTheLimitWaitsForItsTurn) {
  HeldRequests held;
  HttpServer server(held.Fn(), 2);
  server.Listen(0, "127.0.0.1");
  const auto port = server.port();
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  auto a = std::async(std::launch::async, [&] { return RoundTrip(port, get); });
  auto b = std::async(std::launch::async, [&] { return RoundTrip(port, get); });
  held.WaitFor(2);
  asio::io_context io;
  asio::ip::tcp::socket third(io);
  third.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(third, asio::buffer(get));
  EXPECT_EQ(ReadWithin(third, 12, 300), "");  // in line while the two run
  EXPECT_EQ(server.CurrentLoad().waiting, 1u);
  held.Release();
  EXPECT_NE(ReadWithin(third, 1 << 16, 5000).find("\r\n\r\ndone"), std::string::npos);
  EXPECT_NE(a.get().find("\r\n\r\ndone"), std::string::npos);
  EXPECT_NE(b.get().find("\r\n\r\ndone"), std::string::npos);
  server.Stop();
  EXPECT_FALSE(server.Active());

  HeldRequests holding;
  HttpServer brief(holding.Fn(), 1);
  brief.SetQueueWait(std::chrono::milliseconds(200));
  test::CapturedStderr err;  // the refusal's line
  brief.Listen(0, "127.0.0.1");
  auto holder = std::async(std::launch::async, [&] { return RoundTrip(brief.port(), get); });
  holding.WaitFor(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RoundTrip(brief.port(), get).rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  holding.Release();
  EXPECT_NE(holder.get().find("done"), std::string::npos);
  brief.Stop();

  // So does a pull of a whole table beyond its class's limit, though most
  // slots are free.
  HeldRequests pulls;
  HttpServer classed(pulls.Fn());
  classed.SetQueueWait(std::chrono::milliseconds(200));
  classed.SetClassifier([](const WebRequest&) { return RequestClass::kWhole; });
  classed.Listen(0, "127.0.0.1");
  std::vector<std::future<std::string>> pulling;
  for (std::size_t i = 0; i < HttpServer::WholeAtOnce(); ++i)
    pulling.push_back(std::async(std::launch::async, [&] { return RoundTrip(classed.port(), get); }));
  pulls.WaitFor(static_cast<int>(HttpServer::WholeAtOnce()));
  EXPECT_EQ(RoundTrip(classed.port(), get).rfind("HTTP/1.1 503 ", 0), 0u);
  pulls.Release();
  for (auto& p : pulling) EXPECT_NE(p.get().find("done"), std::string::npos);
  classed.Stop();
}

TEST(HttpServer, HeadersBodiesAndKeepAlive) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/boom") throw std::runtime_error("boom");
    if (rq.path == "/odd") throw 42;  // not even an exception class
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
  const std::string odd = RoundTrip(server.port(), "GET /odd HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(odd.rfind("HTTP/1.1 500 ", 0), 0u);

  const std::string head = RoundTrip(server.port(), "HEAD /h HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 15"), std::string::npos) << head;  // HEAD|/h|||nolen
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  server.Stop();
}

TEST(HttpServer, PathOfATarget) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/aba", "/aba"},
      {"/aba?x=1&y=/z", "/aba"},
      {"/", "/"},
      {"/nas%61bah", "/nasabah"},          // escapes stand for their characters
      {"/a%2", "/a%2"},                    // a broken escape stays as it is
      {"http://api.bank:8080/aba?x=1", "/aba"},  // the absolute form
      {"http://api.bank:8080", "/"},
      {"/x/http://y", "/x/http://y"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOf(c.target), c.path) << c.target;
}

TEST(HttpServer, BytesThatAreNoRequestGet400) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.Listen(0, "127.0.0.1");
  const std::string out = RoundTrip(server.port(), "GET /x HTTP/1.1\r\nHost h\r\n\r\n");  // no colon
  EXPECT_EQ(out.rfind("HTTP/1.1 400 ", 0), 0u) << out;
  server.Stop();
}

TEST(HttpServer, AClientAskingToContinueIsToldToGoOn) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + rq.body); });
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  asio::write(s, asio::buffer(std::string(
                     "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n"
                     "Connection: close\r\n\r\n")));
  // The body is held back until the server says so, as curl does.
  EXPECT_EQ(ReadWithin(s, 25, 5000), "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(s, asio::buffer(std::string("abcd")));
  const std::string out = ReadWithin(s, 1 << 16, 5000);
  EXPECT_EQ(out.rfind("HTTP/1.1 200 ", 0), 0u) << out;
  EXPECT_NE(out.find("\r\n\r\ngot abcd"), std::string::npos) << out;
  server.Stop();
}

TEST(HttpServer, ClientsThatStallAreLetGo) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.SetIoTimeout(std::chrono::milliseconds(300));
  server.Listen(0, "127.0.0.1");
  struct Case {
    const char* name;
    std::string sent;  // then nothing more
  } cases[] = {
      {"idle keep-alive client", ""},
      {"half a request line", "GET /x HT"},
      {"headers without their end", "GET /x HTTP/1.1\r\nHost: h\r\n"},
      {"a body shorter than announced", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    if (!c.sent.empty()) asio::write(s, asio::buffer(c.sent));
    bool closed = false;
    EXPECT_EQ(ReadWithin(s, 1, 5000, &closed), "") << c.name;
    EXPECT_TRUE(closed) << c.name;  // within seconds, not never
  }
  // The server itself goes on serving.
  EXPECT_NE(RoundTrip(server.port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").find("\r\n\r\nx"),
            std::string::npos);
  server.Stop();
}

// A client that keeps sending, but too slowly to finish, is let go when the
// whole head or the whole body is due, though no single read ever waits long.
TEST(HttpServer, TricklingClientsAreLetGoAtTheDeadline) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.SetIoTimeout(std::chrono::milliseconds(5000));
  server.SetHeadTimeout(std::chrono::milliseconds(400));
  server.SetBodyTimeout(std::chrono::milliseconds(400));
  server.Listen(0, "127.0.0.1");
  struct Case {
    const char* name;
    std::string atOnce;   // sent first
    std::string trickle;  // then one byte every 50 ms (2.5 s in all)
  } cases[] = {
      {"head", "GET /x HTTP/1.1\r\nHost: h\r\n", "X-Slow: " + std::string(40, 'a') + "\r\n\r\n"},
      {"body", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\n", std::string(50, 'b')},
      {"chunk extension never closed", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;e=\"",
       std::string(50, 'c')},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(c.atOnce));
    std::size_t sent = 0;
    bool closed = false;
    for (; sent < c.trickle.size() && !closed; ++sent) {
      boost::system::error_code ec;
      asio::write(s, asio::buffer(&c.trickle[sent], 1), ec);
      if (ec) break;
      const std::string got = ReadWithin(s, 1 << 16, 50, &closed);
      EXPECT_EQ(got.find("200 OK"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(closed) << c.name;
    EXPECT_LT(sent, c.trickle.size()) << c.name << ": the whole trickle was taken";
  }
  server.Stop();
}

// A request whose body would pass the ceiling of body bytes held at once, or
// the body limit, gets its answer at once, before it has sent a byte of it; the
// request beyond the limit of those in progress gets the 503 as soon as it is
// whole (a slot is taken only then).
TEST(HttpServer, RequestsAreAdmittedBeforeTheirBodyIsRead) {
  HeldRequests held;
  HttpServer busy(held.Fn(), 1);
  busy.SetQueueWait(std::chrono::milliseconds(0));
  busy.Listen(0, "127.0.0.1");
  auto first = std::async(std::launch::async, [&] {
    return RoundTrip(busy.port(), "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  });
  held.WaitFor(1);
  HttpServer small([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + std::to_string(rq.body.size())); });
  small.SetBodyMemory(1 << 20);
  small.Listen(0, "127.0.0.1");

  struct Case {
    const char* name;
    unsigned short port;
    std::string sent;  // a body announced and not in it is never sent
    const char* answer;
  } cases[] = {
      {"beyond the requests in progress", busy.port(),
       "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 503 "},
      {"beyond the body bytes held at once", small.port(),
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 503 "},
      {"beyond the body limit", small.port(),
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 40000000\r\n\r\n", "HTTP/1.1 413 "},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), c.port});
    asio::write(s, asio::buffer(c.sent));
    bool closed = false;
    const std::string got = ReadWithin(s, 1 << 16, 5000, &closed);
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.name << ": " << got;
  }
  // Within the ceiling a body is taken, also again once the earlier ones are gone.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(RoundTrip(small.port(), "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 600000\r\n\r\n" +
                                          std::string(600000, 'z'))
                  .find("got 600000"),
              std::string::npos);
  held.Release();
  EXPECT_NE(first.get().find("done"), std::string::npos);
  busy.Stop();
  small.Stop();
}

// A chunked body is counted as it comes: past the ceiling of bodies held it
// gets the 503, past the body limit the 413, without the rest being read.
TEST(HttpServer, AChunkedBodyIsStoppedAtItsLimits) {
  struct Case {
    const char* name;
    std::size_t bodyMemory;
    const char* answer;
  } cases[] = {
      {"the body limit", std::size_t(1) << 30, "HTTP/1.1 413 "},
      {"the ceiling of bodies held", std::size_t(4) << 20, "HTTP/1.1 503 "},
  };
  for (const auto& c : cases) {
    HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
    server.SetBodyMemory(c.bodyMemory);
    server.Listen(0, "127.0.0.1");
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(std::string("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n")));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'k') + "\r\n";  // 1 MiB
    std::size_t sent = 0;
    std::string got;
    // The client sends until the server answers or stops reading (64 MiB at most).
    while (sent < (std::size_t(64) << 20)) {
      boost::system::error_code ec;
      asio::write(s, asio::buffer(chunk), ec);
      if (ec) break;
      sent += 0x100000;
      got = ReadWithin(s, 1 << 16, 0);
      if (!got.empty()) break;
    }
    if (got.empty()) got = ReadWithin(s, 1 << 16, 5000);
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.name << ": " << got;
    EXPECT_LT(sent, std::size_t(48) << 20) << c.name;  // the limit and what sockets buffer, no more
    server.Stop();
  }
}

// Clients that send a head and hold their body back hold no slot: the one
// slot left is there for a request that is whole.
TEST(HttpServer, HeadsWaitingForTheirBodyHoldNoSlot) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + rq.body); }, 1);
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.emplace_back(io);
    waiting.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // Asked to go on: the server holds the head and waits for the body.
    asio::write(waiting.back(), asio::buffer(std::string(
                                    "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n")));
    EXPECT_EQ(ReadWithin(waiting.back(), 25, 5000), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const std::string out =
      RoundTrip(server.port(), "POST /y HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(out.rfind("HTTP/1.1 200 ", 0), 0u) << out;
  // A waiting one, once whole, is answered too.
  asio::write(waiting[0], asio::buffer(std::string("0123456789")));
  EXPECT_NE(ReadWithin(waiting[0], 1 << 16, 1000).find("got 0123456789"), std::string::npos);
  server.Stop();
}

// A body is framed by its Content-Length or by one final "chunked" coding.
// Any other transfer coding is refused with a 400 and the connection closed,
// so the body is never read as the next request (smuggled past a proxy that
// frames it otherwise).
TEST(HttpServer, TransferCodingsOtherThanChunkedAreRefused) {
  std::atomic<int> answered{0};
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    ++answered;
    r.setContent(rq.method + " " + rq.path + " " + rq.body);
  });
  server.Listen(0, "127.0.0.1");
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // The body, as a server honouring the coding would read it: a chunk holding the smuggled request.
  std::ostringstream size;
  size << std::hex << smuggled.size();
  const std::string chunked = size.str() + "\r\n" + smuggled + "\r\n0\r\n\r\n";
  struct Case {
    std::string codings;  // Transfer-Encoding header lines
    bool taken;
  } cases[] = {
      {"Transfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: chunked, gzip\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},  // a coding the server cannot undo
      {"Transfer-Encoding: chunked;x=1\r\n", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: \r\n", false},
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: Chunked \r\n", true},
      {"Transfer-Encoding: ,chunked\r\n", true},  // empty list elements count for nothing
  };
  for (const auto& c : cases) {
    answered = 0;
    const std::string out = RoundTrip(server.port(), "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.codings + "\r\n" + chunked);
    if (c.taken) {
      EXPECT_EQ(out.rfind("HTTP/1.1 200 ", 0), 0u) << c.codings << out;
      EXPECT_NE(out.find("POST /x GET /smuggled"), std::string::npos) << c.codings << out;
      EXPECT_EQ(answered, 1) << c.codings;
    } else {
      EXPECT_EQ(out, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << c.codings;
      EXPECT_EQ(answered, 0) << c.codings;
    }
    EXPECT_EQ(out.find("/smuggled\r\n"), std::string::npos) << c.codings;
  }
  // Both a length and a coding: refused as before.
  const std::string both = RoundTrip(
      server.port(), "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
  EXPECT_EQ(both.rfind("HTTP/1.1 400 ", 0), 0u) << both;
  server.Stop();
}

// A handler that builds an answer of `bytes` as the handlers do, row by row
// into its result array (rows of 999 bytes, each saying its number).
HttpServer::RequestFn AnswerOf(std::size_t bytes) {
  return [bytes](const WebRequest&, WebResponse& r) {
    ResultArray result(&r);
    for (std::size_t n = 0, i = 0; n < bytes; n += 1000, ++i) {
      std::string row = std::to_string(i);
      row.resize(999, 'b');
      result.append(row);
    }
    result.MoveInto(r);
  };
}

std::string ContentOf(std::size_t bytes) {
  WebResponse r;
  AnswerOf(bytes)(WebRequest{}, r);
  return r.contentText();
}

// What the server sends up to its closing the connection, read in large
// pieces (answers of megabytes).
std::string ReadAll(asio::ip::tcp::socket& s) {
  std::string out;
  boost::system::error_code ec;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf.data(), n);
  }
  return out;
}

// An answer larger than the whole answer memory is given, whole and byte for
// byte: what does not fit in memory goes to disk. So is one asked for while
// another client holds its own large answer unread.
TEST(HttpServer, AnAnswerLargerThanTheAnswerMemoryIsGivenWhole) {
  constexpr std::size_t kBig = 6 << 20;
  HttpServer server(AnswerOf(kBig));
  server.SetAnswerMemory(2 << 20);
  server.SetAnswerWait(std::chrono::milliseconds(60000));
  server.Listen(0, "127.0.0.1");
  const std::string content = ContentOf(kBig);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n";
  const std::string get = "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  asio::io_context io;
  const auto ask = [&] {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(*s, asio::buffer(get));
    return s;
  };
  {
    auto alone = ask();
    EXPECT_EQ(ReadAll(*alone), head + content);
  }
  auto unread = ask();  // holds its answer, never reads
  EXPECT_EQ(ReadWithin(*unread, 12, 5000), "HTTP/1.1 200");
  auto beside = ask();
  EXPECT_EQ(ReadAll(*beside), head + content);
  server.Stop();
}

// Answers waiting for clients that do not read hold their share of the
// answer memory and disk until written or their clients are gone: here two
// fit in memory and one on disk, and the others find no room, wait for it a
// while, then get the 503. A small answer is still given, and once the
// readers are gone their room is free again.
TEST(HttpServer, AnswersWaitingForSlowReadersAreBounded) {
  constexpr std::size_t kBig = 8 << 20;  // about 10 MiB of room, in pieces
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/big") return AnswerOf(kBig)(rq, r);
    r.setContent("small");
  });
  server.SetIoTimeout(std::chrono::milliseconds(5000));
  server.SetAnswerMemory(21 << 20);
  server.SetAnswerDisk(11 << 20);
  server.SetAnswerWait(std::chrono::milliseconds(300));  // well before the readers are let go
  test::CapturedStderr err;  // the refusals
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> readers;
  int served = 0, busy = 0;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back(io);
    auto& s = readers.back();
    s.open(asio::ip::tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(4096));  // takes in next to nothing
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: h\r\n\r\n")));
    const std::string first = ReadWithin(s, 12, 5000);  // then never read again
    if (first.rfind("HTTP/1.1 200", 0) == 0) ++served;
    if (first.rfind("HTTP/1.1 503", 0) == 0) ++busy;
  }
  // Two in memory and one on disk, and a fourth perhaps in the memory the
  // first three gave back as the system took their first bytes.
  EXPECT_GE(served, 3);
  EXPECT_LE(served, 4);
  EXPECT_EQ(served + busy, 6);
  const std::string small = RoundTrip(server.port(), "GET /small HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(small.find("\r\n\r\nsmall"), std::string::npos) << small;
  // Once the readers are gone, their shares are free again.
  readers.clear();
  asio::ip::tcp::socket again(io);
  again.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  asio::write(again, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")));
  EXPECT_EQ(ReadAll(again).substr(0, 12), "HTTP/1.1 200");
  server.Stop();
}

// An answer whose temporary file the file system has no room for (a limit
// of file sizes here, as a full $TMPDIR or one on a small tmpfs shows) gets
// the 503 answer and is counted as any refusal for want of room: no error
// page, nothing of the server's inside (it was a 500 quoting "an answer's
// temporary file: File too large"). What it held is given back, and the
// next answer is given whole.
TEST(HttpServer, AnAnswerWhoseFileFindsNoRoomGets503) {
  constexpr std::size_t kBig = 6 << 20;
  HttpServer server(AnswerOf(kBig));
  server.SetAnswerMemory(2 << 20);  // the rest of the answer goes to its file
  const std::string get = "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    {
      test::FileSizeLimit noRoom(1 << 20);
      EXPECT_EQ(RoundTrip(server.port(), get),
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 102\r\n"
                "Connection: close\r\n\r\n<html><head><title>Service Unavailable</title></head><body>Too many "
                "requests in progress</body></html>");
    }
    EXPECT_TRUE(test::Eventually([&] {
      const auto load = server.CurrentLoad();
      return load.answerMemory == 0 && load.answerDisk == 0;
    }));
    const std::string content = ContentOf(kBig);
    EXPECT_TRUE(RoundTrip(server.port(), get) ==
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(content.size()) +
                    "\r\nConnection: close\r\n\r\n" + content);
    server.Stop();
    lines = err.Lines();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"error: GET /big: too many answer bytes waiting to be written"});
}

// A request the head check answers holds no body: a small body announced by
// its length is read and dropped, and the connection goes on; a larger or
// chunked one, one held back until it is asked for, or an answer that says
// so ends the connection. Such a body is never counted against the bodies
// held at once, and the request function never sees the request.
TEST(HttpServer, RequestsAnsweredFromTheirHeadHoldNoBody) {
  std::atomic<int> worked{0};
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    ++worked;
    r.setContent("worked " + rq.body);
  });
  server.SetHeadCheck([](const WebRequest& head) -> std::optional<HeadAnswer> {
    if (head.path == "/work") return std::nullopt;
    HeadAnswer answer;
    answer.response.setContent("early");
    answer.endsConnection = head.path == "/deny";
    return answer;
  });
  server.SetBodyMemory(1 << 20);
  server.Listen(0, "127.0.0.1");
  const std::string earlyOn = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nearly";
  const std::string earlyClosing = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: close\r\n\r\nearly";
  const std::string work = "GET /work HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok";
  const std::string worked2 = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nworked ok";
  struct Case {
    const char* name;
    std::string sent;
    std::string answers;  // all of them, in order
    bool closes;
    int worked;
  } cases[] = {
      {"no body", "GET /free HTTP/1.1\r\nHost: h\r\n\r\n" + work, earlyOn + worked2, false, 1},
      {"a small body, dropped", "POST /free HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789" + work,
       earlyOn + worked2, false, 1},
      {"a small body that never comes", "POST /free HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", earlyOn,
       true, 0},
      {"a body larger than the bodies held at once",
       "POST /free HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n" + std::string(1000, 'b') + work,
       earlyClosing, true, 0},
      {"a chunked body", "POST /free HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" + work,
       earlyClosing, true, 0},
      {"a body held back until asked for",
       "POST /free HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", earlyClosing, true, 0},
      {"an answer that ends the connection", "GET /deny HTTP/1.1\r\nHost: h\r\n\r\n" + work, earlyClosing, true, 0},
  };
  for (const auto& c : cases) {
    worked = 0;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(c.sent));
    bool closed = false;
    EXPECT_EQ(ReadWithin(s, c.answers.size(), 5000, &closed), c.answers) << c.name;
    EXPECT_EQ(ReadWithin(s, 1, c.closes ? 5000 : 300, &closed), "") << c.name;
    EXPECT_EQ(closed, c.closes) << c.name;
    EXPECT_EQ(worked, c.worked) << c.name;
  }
  server.Stop();
}

// An HTTP/1.0 request with a transfer coding ends its connection once
// answered: a 1.0 proxy in front may have framed it otherwise, so what
// follows it is never read as a request.
TEST(HttpServer, AnHttp10RequestWithATransferCodingEndsItsConnection) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent(rq.path + " " + rq.body); });
  server.Listen(0, "127.0.0.1");
  const std::string next = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    int answers;
  } cases[] = {
      {"HTTP/1.0, chunked", "POST /first HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" + next, 1},
      {"HTTP/1.0, a length", "POST /first HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok" + next, 2},
      {"HTTP/1.1, chunked", "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n" + next, 2},
  };
  for (const auto& c : cases) {
    const std::string out = RoundTrip(server.port(), c.sent);
    int answers = 0;
    for (std::size_t at = out.find("HTTP/1.1 200"); at != std::string::npos; at = out.find("HTTP/1.1 200", at + 1)) ++answers;
    EXPECT_EQ(answers, c.answers) << c.name << ": " << out;
    EXPECT_NE(out.find("/first ok"), std::string::npos) << c.name << ": " << out;
    if (c.answers == 1) {
      EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name << ": " << out;
    }
  }
  server.Stop();
}

// When every place is taken, the connection that has waited longest (idle,
// or not done with its head) is closed and its place given to the newcomer;
// a connection working on a request keeps its place, and only when every
// connection works is a newcomer refused. The log counts them in one line.
TEST(HttpServer, AWaitingConnectionMakesRoomForANewcomer) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int entered = 0;
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/block") {
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    r.setContent("x");
  });
  server.SetMaxConnections(3);
  // The blocked requests are let go however the test ends, so Stop returns.
  struct Release {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& release;
    void operator()() {
      {
        std::lock_guard lock(mu);
        release = true;
      }
      cv.notify_all();
    }
    ~Release() { (*this)(); }
  } releaseBlocked{mu, cv, release};
  test::CapturedStderr err;
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::size_t taken = 0;
  const auto connect = [&](const std::string& sent) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::make_address("127.0.0.1"), server.port()});
    if (!sent.empty()) asio::write(*s, asio::buffer(sent));
    WaitUntilTaken(server, ++taken);  // taken by the server in this order
    return s;
  };
  const auto blocked = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered == n; });
  };
  const std::string block = "GET /block HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  auto idle = connect("");
  auto halfHead = connect("GET /x HT");
  auto working = connect(block);
  ASSERT_TRUE(blocked(1));
  struct Case {
    const char* name;
    asio::ip::tcp::socket& waiting;  // closed to make room
  } cases[] = {{"the idle connection", *idle}, {"the connection with half a head", *halfHead}};
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> newcomers;  // kept open, idle once answered
  for (const auto& c : cases) {
    newcomers.push_back(connect("GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(ReadWithin(*newcomers.back(), 12, 5000), "HTTP/1.1 200") << c.name;
    bool closed = false;
    EXPECT_EQ(ReadWithin(c.waiting, 1, 5000, &closed), "") << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
  // Two more at work: the newcomers, idle now, make room in their turn (a
  // newcomer's thread may still be finishing its answer's write, the place
  // working, after its client has read the answer).
  ASSERT_TRUE(test::Eventually([&] { return server.CurrentLoad().idle == 2; }));
  auto second = connect(block);
  auto third = connect(block);
  ASSERT_TRUE(blocked(3));
  EXPECT_EQ(RoundTrip(server.port(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n").rfind("HTTP/1.1 503 ", 0), 0u);  // every place works
  releaseBlocked();
  for (auto* s : {working.get(), second.get(), third.get()})
    EXPECT_EQ(ReadWithin(*s, 12, 5000), "HTTP/1.1 200");
  server.Stop();
  const auto lines = err.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error: too many open connections: 4 waiting connections closed to make room and 1 refused in ", 0),
            0u)
      << lines[0];
}

// At the cap, the connection that makes room is the longest-waiting one of
// the address holding the most connections: a flood from a few addresses
// displaces its own, and a client on another address keeps its connection
// however long it has waited. Addresses holding as many, the longest waiting.
TEST(HttpServer, TheAddressHoldingTheMostConnectionsMakesRoom) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  server.SetMaxConnections(4);
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::map<std::string, std::unique_ptr<asio::ip::tcp::socket>> open;
  std::size_t taken = 0;
  const auto connect = [&](const std::string& name, const char* from) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->open(asio::ip::tcp::v4());
    s->bind({asio::ip::make_address(from), 0});
    s->connect({asio::ip::make_address("127.0.0.1"), server.port()});
    open[name] = std::move(s);
    WaitUntilTaken(server, ++taken);  // taken by the server in this order
  };
  const auto closedOnes = [&] {
    std::string closed;
    for (auto& [name, s] : open) {
      bool gone = false;
      ReadWithin(*s, 1, 50, &gone);
      if (gone) closed += name + " ";
    }
    return closed;
  };
  connect("a1", "127.0.0.2");
  connect("b1", "127.0.0.3");
  connect("b2", "127.0.0.3");
  connect("b3", "127.0.0.3");
  struct Case {
    const char* name;
    const char* from;
    const char* closed;  // every connection closed so far
  } cases[] = {
      {"c1", "127.0.0.4", "b1 "},           // .3 holds three
      {"a2", "127.0.0.2", "b1 b2 "},        // .3 holds two, the others one
      {"b4", "127.0.0.3", "a1 b1 b2 "},     // .2 holds two, a1 the longer waiting
      {"c2", "127.0.0.4", "a1 b1 b2 b3 "},  // .3 holds two again (b3, b4)
  };
  for (const auto& c : cases) {
    connect(c.name, c.from);
    EXPECT_EQ(closedOnes(), c.closed) << c.name;
  }
  server.Stop();
}

// Requests refused before their key was checked (a body over the limit, a
// transfer coding, bytes that are no HTTP, a head over its limits) cost the
// log a few sample lines an interval, their text cut, and one line that
// counts the rest: whoever can reach the port cannot fill the disk through
// the log.
TEST(HttpServer, RefusalsBeforeTheKeyCheckAreCounted) {
  HttpServer server([](const WebRequest&, WebResponse& r) { r.setContent("x"); });
  std::string escapes;  // a path of %01 escapes, decoded into control bytes
  for (int i = 0; i < 2600; ++i) escapes += "%01";
  std::string fields;
  for (int i = 0; i < 101; ++i) fields += "a:\r\n";
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"POST /" + std::string(8000, '\xff') + " HTTP/1.1\r\nHost: h\r\nContent-Length: 40000000\r\n\r\n", "413"},
      {"POST /" + escapes + " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
      {"GET /x HTTP/1.1\r\nHost h\r\n\r\n", "400"},
      {"GET /x HTTP/1.1\r\n" + fields + "\r\n", "431"},
      {"GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: h\r\n\r\n", "414"},
  };
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    for (int round = 0; round < 20; ++round)
      for (const auto& c : cases) {
        const std::string answer = RoundTrip(server.port(), c.request);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << round;
      }
    server.Stop();  // the counts of the interval are logged as it ends
    lines = err.Lines();
  }
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  EXPECT_LT(bytes, 4096u);
  ASSERT_EQ(lines.size(), 4u);
  std::string ffs = "/", ones = "/";
  for (int i = 0; i < 199; ++i) {
    ffs += "\\xff";
    ones += "\\x01";
  }
  EXPECT_EQ(lines[0], "error: POST " + ffs + "... (8001 bytes): request body larger than the limit");
  EXPECT_EQ(lines[1], "error: POST " + ones + "... (2601 bytes): transfer coding other than chunked");
  EXPECT_EQ(lines[2], "error: a request head that is no HTTP");
  const std::string counted = "error: 97 more requests refused before their key was checked in ";
  EXPECT_EQ(lines[3].substr(0, counted.size()), counted) << lines[3];
  const std::string kinds = " s: 19 with a body larger than the limit, 19 with a transfer coding other than chunked, 19 "
                            "with a head that is no HTTP, 40 with a head over the limits of its size and fields";
  EXPECT_EQ(lines[3].substr(lines[3].size() - std::min(lines[3].size(), kinds.size())), kinds) << lines[3];
}

// What a head may be is bounded whatever its shape: at most 100 header
// lines, none longer than 8 KiB, a request line of at most 8 KiB and 32 KiB
// in all. A head over a limit is answered 414 (its request line) or 431 and
// its connection ends, as soon as the limit is passed: a client that never
// sends the rest gets its answer all the same.
TEST(HttpServer, AHeadOverItsLimitsIsRefusedWhateverItsShape) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent(std::to_string(rq.headers.size())); });
  server.Listen(0, "127.0.0.1");
  const auto fields = [](int n, const std::string& line) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line + "\r\n";
    return text;
  };
  std::string distinct;  // the names a parser keeps apart
  for (int i = 0; i < 7200; ++i) distinct += "x" + std::to_string(10000 + i) + ": v\r\n";
  const std::string line = "GET /x HTTP/1.1\r\nConnection: close\r\n";  // and 99 more lines at most
  const std::string target = "/" + std::string(8192 - std::string("GET / HTTP/1.1").size(), 't');
  struct Case {
    const char* name;
    std::string sent;  // the end of the head only where it says so
    const char* status;
  } cases[] = {
      {"100 header lines", line + fields(99, "a: b") + "\r\n", "200"},
      {"101 header lines", line + fields(100, "a: b") + "\r\n", "431"},
      {"16,000 lines of four bytes, never ended", line + fields(16000, "a:"), "431"},
      {"7,200 distinct names, never ended", line + distinct, "431"},
      {"a header line of 8 KiB", line + "a: " + std::string(8189, 'v') + "\r\n\r\n", "200"},
      {"a header line of 8 KiB and a byte, never ended", line + "a: " + std::string(8190, 'v'), "431"},
      {"a request line of 8 KiB", "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n", "200"},
      {"a request line of 8 KiB and a byte", "GET " + target + "t HTTP/1.1\r\nConnection: close\r\n\r\n", "414"},
      {"a path of escapes, never ended", "GET /" + [] {
         std::string e;
         for (int i = 0; i < 20000; ++i) e += "%41";
         return e;
       }(), "414"},
      {"31 KiB in 31 lines", line + fields(31, "a: " + std::string(1000, 'v')) + "\r\n", "200"},
      {"33 KiB in 33 lines, never ended", line + fields(33, "a: " + std::string(1000, 'v')), "431"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(c.sent));
    bool closed = false;
    const std::string got = ReadWithin(s, 1 << 16, 5000, &closed);
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.name;
    if (c.status != std::string("200")) {
      EXPECT_TRUE(got.find("\r\nConnection: close\r\n") != std::string::npos) << c.name << ": " << got;
      EXPECT_TRUE(closed) << c.name;
    }
  }
  server.Stop();
}

// A kept-alive connection goes between its request's thread and its loop:
// the thread serves the next request if it comes at once (here within 100
// ms), or hands the connection back to its loop, which reads the next head
// and hands it over again (after 400 ms). Each sequence runs on one
// connection over real sockets, and each step must come out the same on
// either side: answers from the head keep the connection, a body over the
// limit is refused at once, and an idle connection is let go by its loop at
// its head deadline, long before the I/O timeout.
TEST(HttpServer, KeptAliveConnectionsGoBetweenTheirThreadAndTheirLoop) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("worked " + rq.body); });
  server.SetHeadCheck([](const WebRequest& head) -> std::optional<HeadAnswer> {
    if (head.path != "/free") return std::nullopt;
    HeadAnswer answer;
    answer.response.setContent("early");
    return answer;
  });
  server.SetIoTimeout(std::chrono::milliseconds(6000));
  server.SetHeadTimeout(std::chrono::milliseconds(600));
  server.Listen(0, "127.0.0.1");
  const auto work = [](const std::string& body) {
    return "POST /work HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto worked = [](const std::string& body) {
    const std::string text = "worked " + body;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + text;
  };
  const std::string free = "GET /free HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  const std::string early =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nearly";
  const std::string tooLarge = "POST /work HTTP/1.1\r\nHost: h\r\nContent-Length: 40000000\r\n\r\n";
  const std::string refused = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Exchange {
    int pauseMs;  // after the last answer
    std::string sent, answer;
  };
  enum class Then { kStaysOpen, kCloses, kLetGoIdle };  // after the last answer
  struct Case {
    const char* name;
    std::vector<Exchange> exchanges;
    Then then;
  } cases[] = {
      {"a second request at once", {{0, work("a"), worked("a")}, {0, work("b"), worked("b")}}, Then::kStaysOpen},
      {"a second request after 100 ms", {{0, work("a"), worked("a")}, {100, work("b"), worked("b")}}, Then::kStaysOpen},
      {"a second request after 400 ms", {{0, work("a"), worked("a")}, {400, work("b"), worked("b")}}, Then::kStaysOpen},
      {"a third after 400 ms more",
       {{0, work("a"), worked("a")}, {400, work("b"), worked("b")}, {400, work("c"), worked("c")}},
       Then::kStaysOpen},
      {"an answer from the head on the thread",
       {{0, work("a"), worked("a")}, {50, free, early}, {50, work("b"), worked("b")}},
       Then::kStaysOpen},
      {"an answer from the head on the loop",
       {{0, work("a"), worked("a")}, {400, free, early}, {400, work("b"), worked("b")}},
       Then::kStaysOpen},
      {"a body over the limit on the thread", {{0, work("a"), worked("a")}, {50, tooLarge, refused}}, Then::kCloses},
      {"a body over the limit on the loop", {{0, work("a"), worked("a")}, {400, tooLarge, refused}}, Then::kCloses},
      {"an idle connection", {{0, work("a"), worked("a")}}, Then::kLetGoIdle},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    for (const auto& e : c.exchanges) {
      std::this_thread::sleep_for(std::chrono::milliseconds(e.pauseMs));
      boost::system::error_code ec;
      asio::write(s, asio::buffer(e.sent), ec);
      EXPECT_EQ(ReadWithin(s, e.answer.size(), 3000), e.answer) << c.name << ", after " << e.pauseMs << " ms";
    }
    // Closed at once after a refusal; kept open a while otherwise, and an
    // idle one let go at its head deadline (250 + 600 ms), not after the I/O
    // timeout (6 s).
    bool closed = false;
    EXPECT_EQ(ReadWithin(s, 1, 300, &closed), "") << c.name;
    EXPECT_EQ(closed, c.then == Then::kCloses) << c.name;
    if (c.then == Then::kLetGoIdle) {
      EXPECT_EQ(ReadWithin(s, 1, 2500, &closed), "") << c.name;
      EXPECT_TRUE(closed) << c.name;
    }
  }
  server.Stop();
}

// A throw in the listener's own work (no memory for one more thing, say) at
// any of its stages costs one connection at most: the place it held is free
// again, and accepting, timeouts and the other connections go on, and the
// process lives.
TEST(HttpServer, AThrowCostsOneConnectionAtMost) {
  using Stage = HttpServer::Stage;
  struct Case {
    const char* name;
    Stage stage;
    bool victimAnswered;  // the request sent as the throw is armed
  } cases[] = {
      {"taking a newcomer in", Stage::kAccept, false},
      {"reading a head", Stage::kHead, false},
      {"looking for connections whose time is up", Stage::kSweep, true},
      {"a request's thread", Stage::kRequest, false},
  };
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\nConnection: keep-alive\r\n\r\ngot ok";
  for (const auto& c : cases) {
    std::atomic<bool> armed{false}, thrown{false};
    HttpServer server([](const WebRequest& rq, WebResponse& r) { r.setContent("got " + rq.body); });
    server.SetIoTimeout(std::chrono::milliseconds(1000));
    server.SetMaxConnections(4);
    server.SetStageHook([&](Stage stage) {
      if (stage == c.stage && armed && !thrown.exchange(true)) throw std::runtime_error("no memory");
    });
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    asio::io_context io;
    asio::ip::tcp::socket kept(io);  // a kept-alive client served before and after
    kept.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(kept, asio::buffer(request));
    EXPECT_EQ(ReadWithin(kept, answer.size(), 3000), answer) << c.name;

    armed = true;
    asio::ip::tcp::socket victim(io);
    victim.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(victim, asio::buffer(request));
    bool victimClosed = false;
    const std::string got = ReadWithin(victim, answer.size(), 3000, &victimClosed);
    for (int i = 0; i < 100 && !thrown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(thrown) << c.name;
    if (c.victimAnswered) {
      EXPECT_EQ(got, answer) << c.name;
    } else {
      EXPECT_EQ(got, "") << c.name;
      EXPECT_TRUE(victimClosed) << c.name;
    }

    victim.close();
    // Its place is free once the server has closed its end too.
    for (int i = 0; i < 500 && server.CurrentLoad().open > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    boost::system::error_code ec;
    asio::write(kept, asio::buffer(request), ec);  // the other connection goes on
    EXPECT_EQ(ReadWithin(kept, answer.size(), 3000), answer) << c.name;
    // The kept one and three more fill the four places: had the throw left
    // a place taken, one of them would be closed to make room at once.
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 3; ++i) {
      idle.emplace_back(io);
      idle.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    }
    for (auto& s : idle) {
      bool closed = false;
      EXPECT_EQ(ReadWithin(s, 1, 200, &closed), "") << c.name;
      EXPECT_FALSE(closed) << c.name;
    }
    for (auto& s : idle) {  // timeouts go on: idle clients are let go
      bool closed = false;
      EXPECT_EQ(ReadWithin(s, 1, 4000, &closed), "") << c.name;
      EXPECT_TRUE(closed) << c.name;
    }
    for (int i = 0; i < 3; ++i)  // accepting goes on
      EXPECT_EQ(RoundTrip(server.port(), "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").substr(0, 12),
                "HTTP/1.1 200")
          << c.name;
    server.Stop();
    const auto lines = err.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("no memory"), std::string::npos) << c.name << ": " << lines[0];
  }
}

// A throw while a freed slot is handed on to the request next in line (no
// memory to tell its loop) costs that one connection: the slot goes on to
// the one after it, and every later request finds its slot at once. (A
// throw while a slot was given back once left the count of requests in
// progress below zero: every later request waited out the queue wait and
// got 503, until a restart.)
TEST(HttpServer, AThrowWhileASlotIsHandedOnCostsOneConnection) {
  HeldRequests held;
  std::atomic<bool> armed{false}, thrown{false};
  HttpServer server(held.Fn(), 1);
  server.SetStageHook([&](HttpServer::Stage stage) {
    if (stage == HttpServer::Stage::kHandOn && armed && !thrown.exchange(true)) throw std::runtime_error("no memory");
  });
  test::CapturedStderr err;
  server.Listen(0, "127.0.0.1");
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  auto holder = std::async(std::launch::async, [&] { return RoundTrip(server.port(), get); });
  held.WaitFor(1);
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> inLine;  // the first is the one whose turn cannot be told
  for (std::size_t i = 1; i <= 2; ++i) {
    inLine.emplace_back(io);
    inLine.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(inLine.back(), asio::buffer(get));
    ASSERT_TRUE(test::Eventually([&] { return server.CurrentLoad().waiting == i; }));
  }
  armed = true;
  held.Release();
  EXPECT_NE(holder.get().find("done"), std::string::npos);
  bool closed = false;
  EXPECT_EQ(ReadWithin(inLine[0], 1, 10000, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_NE(ReadWithin(inLine[1], 1 << 16, 10000).find("\r\n\r\ndone"), std::string::npos);
  EXPECT_TRUE(thrown);
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RoundTrip(server.port(), get).find("\r\n\r\ndone"), std::string::npos) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << i;  // not the queue wait
  }
  EXPECT_TRUE(test::Eventually([&] { return server.CurrentLoad().inProgress == 0; }));
  EXPECT_EQ(server.CurrentLoad().waiting, 0u);
  server.Stop();
  const auto lines = err.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no memory"), std::string::npos) << lines[0];
}

// With no disk for answers, an answer that finds no room in memory waits for
// it while the answers built before it are written, rather than be refused
// after its work was done: three clients that read what they asked for only
// once all three have asked get their answers, though no more than two fit
// at once.
TEST(HttpServer, AnAnswerThatFindsNoRoomWaitsForIt) {
  // Answers far larger than what the system's socket buffers take in, so
  // the two built first still hold their room while their clients read
  // nothing (a few MiB of each may drain into the buffers meanwhile).
  constexpr std::size_t kBig = 32 << 20;  // about 40 MiB of room, in pieces
  std::atomic<int> begun{0};
  const auto build = AnswerOf(kBig);
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    ++begun;
    build(rq, r);
  });
  server.SetAnswerMemory(84 << 20);
  server.SetAnswerDisk(0);
  test::CapturedStderr err;
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(io);
    clients.back().open(asio::ip::tcp::v4());
    clients.back().set_option(asio::socket_base::receive_buffer_size(64 << 10));
    clients.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(clients.back(), asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")));
    // The first two are built (their answers start); the third waits for room.
    if (i < 2) {
      EXPECT_EQ(ReadWithin(clients.back(), 12, 5000), "HTTP/1.1 200") << i;
    }
  }
  for (int wait = 0; wait < 250 && begun < 3; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server.CurrentLoad().inProgress, 1u);  // building, or waiting for room
  for (auto& c : clients) EXPECT_GT(ReadAll(c).size(), kBig);
  EXPECT_TRUE(err.Lines().empty());
  server.Stop();
}

// Stopping the server does not wait for answers that wait for room: they
// are refused at once, and Stop returns.
TEST(HttpServer, StopDoesNotWaitForAnswersWaitingForRoom) {
  std::atomic<int> begun{0};
  const auto build = AnswerOf(std::size_t(8) << 20);
  HttpServer server([&](const WebRequest& rq, WebResponse& r) {
    ++begun;
    build(rq, r);
  });
  server.SetAnswerMemory(10 << 20);
  server.SetAnswerDisk(0);
  test::CapturedStderr err;  // the one refused
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;  // they never read
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back(io);
    clients.back().open(asio::ip::tcp::v4());
    clients.back().set_option(asio::socket_base::receive_buffer_size(4096));
    clients.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(clients.back(), asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: h\r\n\r\n")));
    for (int wait = 0; wait < 250 && begun <= i; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first is written (its status line has come); the second waits for its room.
  EXPECT_EQ(ReadWithin(clients[0], 12, 5000), "HTTP/1.1 200");
  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Stopping the server lets requests waiting in line go at once, unanswered,
// while the work in progress is still being cut short: Stop waits neither
// for their queue wait nor for slots to come free, and none of them is
// begun.
TEST(HttpServer, StopLetsRequestsInLineGoAtOnce) {
  HeldRequests held;
  std::atomic<int> begun{0};
  const auto hold = held.Fn();
  HttpServer server(
      [&](const WebRequest& rq, WebResponse& r) {
        ++begun;
        hold(rq, r);
      },
      2);
  server.SetQueueWait(std::chrono::seconds(60));
  server.Listen(0, "127.0.0.1");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  constexpr std::size_t kWorking = 2, kInLine = 10;
  for (std::size_t i = 0; i < kWorking + kInLine; ++i) {
    clients.emplace_back(io);
    clients.back().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(clients.back(), asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: h\r\n\r\n")));
    if (i < kWorking) held.WaitFor(static_cast<int>(i) + 1);
  }
  ASSERT_TRUE(test::Eventually([&] { return server.CurrentLoad().waiting == kInLine; }));
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5 * test::kSlower);
  for (std::size_t i = kWorking; i < clients.size(); ++i) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    bool closed = false;
    EXPECT_EQ(ReadWithin(clients[i], 1, static_cast<int>(left.count()), &closed), "") << i;
    EXPECT_TRUE(closed) << i << ": still in line";
  }
  held.Release();  // the work in progress ends
  if (stopped.wait_for(std::chrono::seconds(10 * test::kSlower)) != std::future_status::ready) {
    ADD_FAILURE() << "Stop waits for the requests in line";
    std::_Exit(1);
  }
  EXPECT_EQ(begun, static_cast<int>(kWorking));
}

// Stop's wait for the connections to close ends at its bound: what a
// request's work still holds then is logged (a handler that heeds no cut
// stands in for work that overran its own bounds), and Stop goes on once
// it lets go, never while its thread still uses the connection.
TEST(HttpServer, StopLogsWhatStillHoldsAConnectionAtItsBound) {
  HeldRequests held;
  HttpServer server(held.Fn(), 2);
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(client, asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: h\r\n\r\n")));
    held.WaitFor(1);
    const auto stop = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    // Whatever fails below, the request is let go before Stop is waited for.
    struct LetGo {
      HeldRequests& held;
      ~LetGo() { held.Release(); }
    } letGo{held};
    EXPECT_EQ(stopped.wait_for(HttpServer::kStopWithin + std::chrono::milliseconds(500)), std::future_status::timeout)
        << "Stop returned while a request's thread held its connection";
    ASSERT_TRUE(test::Eventually([&] { return !err.Lines().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - stop, HttpServer::kStopWithin);
    held.Release();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10 * test::kSlower)), std::future_status::ready);
    lines = err.Lines();
  }
  // One line, counting the connection and what holds it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("stop: 1 client connection still open ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("1 of them held by a request's work"), std::string::npos) << lines[0];
}

// Requests refused for want of room (every slot taken, here) cost the log a
// few sample lines an interval and one line that counts the rest: clients
// that retry at once do not write a line a try.
TEST(HttpServer, RefusalsForWantOfRoomAreCounted) {
  HeldRequests held;
  HttpServer server(held.Fn(), 1);
  server.SetQueueWait(std::chrono::milliseconds(0));
  std::vector<std::string> lines;
  {
    test::CapturedStderr err;
    server.Listen(0, "127.0.0.1");
    auto holder = std::async(std::launch::async, [&] {
      return RoundTrip(server.port(), "GET /hold HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    });
    held.WaitFor(1);
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(RoundTrip(server.port(), "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").substr(0, 12),
                "HTTP/1.1 503");
    held.Release();
    EXPECT_NE(holder.get().find("done"), std::string::npos);
    server.Stop();
    lines = err.Lines();
  }
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], "error: GET /x: too many requests in progress");
  const std::string counted = "error: 27 more requests refused for want of room in ";
  EXPECT_EQ(lines[3].substr(0, counted.size()), counted) << lines[3];
  const std::string kinds = " s: 27 with too many requests in progress";
  EXPECT_EQ(lines[3].substr(lines[3].size() - std::min(lines[3].size(), kinds.size())), kinds) << lines[3];
}

// A request refused for want of room is answered at once, but a client that
// asks again at once on the same connection is read again only after a
// pause: forty clients retrying at once made thousands of refusals a second
// on the cores the requests in progress needed.
TEST(HttpServer, AClientRefusedForWantOfRoomIsReadAgainAfterAPause) {
  HeldRequests held;
  HttpServer server(held.Fn(), 1);
  server.SetQueueWait(std::chrono::milliseconds(0));
  test::CapturedStderr err;  // the refusals' lines
  server.Listen(0, "127.0.0.1");
  auto holder = std::async(std::launch::async, [&] {
    return RoundTrip(server.port(), "GET /hold HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  });
  held.WaitFor(1);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::chrono::milliseconds> took;
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    asio::write(s, asio::buffer(request));
    const std::string got = ReadWithin(s, 12, 3000);
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    EXPECT_EQ(got, "HTTP/1.1 503") << i;
    ReadWithin(s, 1 << 16, 20);  // the rest of the answer
  }
  for (int i = 1; i < 4; ++i) EXPECT_GE(took[i].count(), 60) << i;  // each after the pause, less the reading
  held.Release();
  EXPECT_NE(holder.get().find("done"), std::string::npos);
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
