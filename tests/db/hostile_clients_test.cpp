// The whole server against clients that mean harm: a client without a valid
// key is answered from its head and holds nothing, nobody holds every slot,
// answers waiting for clients that do not read stay within their budget, and
// no answer or log line carries a database account or a password sent in a
// body.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "framework/request/MyTemLib.h"
#include "framework/util/Memory.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using test::CapturedStderr;
using test::DbConfig;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

const char* kDate = "Sat, 12 Dec 2026 08:00:00 GMT";

// Bounds on time are what a client must never wait past on a loaded machine;
// the sanitizers' build runs several times slower, and they scale with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlower = 4;
#else
constexpr long kSlower = 1;
#endif
const std::string kUnauthorized = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";

std::string KeyHeaders() { return std::string("Date: ") + kDate + "\r\nx-api-key: " + ApiKeyFor(kDate, test::kSecret) + "\r\n"; }
std::string WrongKeyHeaders() { return std::string("Date: ") + kDate + "\r\nx-api-key: " + std::string(64, 'a') + "\r\n"; }

// A client that sends what it is given and reads only when asked.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void Send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  // What the server sends within `ms`, up to its closing the connection.
  std::string ReadWithin(int ms, bool* closed = nullptr) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::max<long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      const ssize_t got = ::recv(socket_.native_handle(), buf, sizeof buf, 0);
      if (got <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // The first bytes the server has sent, looked at without taking them.
  std::string Peek(std::size_t n) {
    std::string buf(n, '\0');
    const ssize_t got = ::recv(socket_.native_handle(), buf.data(), n, MSG_PEEK | MSG_DONTWAIT);
    buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buf;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// A connected socket that sends what it is given and never reads: as many
// of them as an attacker opens, at one descriptor each.
class BareSocket {
 public:
  explicit BareSocket(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~BareSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BareSocket(const BareSocket&) = delete;
  BareSocket& operator=(const BareSocket&) = delete;
  bool connected() const { return connected_; }
  // Sent as far as the socket takes it; a connection the server closed takes nothing.
  void Send(std::string_view bytes) {
    if (connected_ && !bytes.empty()) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Bytes as the text of a JSON string: the quotation mark, the backslash and
// control characters escaped, every other byte as it is.
std::string JsonText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

const std::string kDefaultPageText =
    "<html><head><title>API-Lumora Online</title></head><body>Web Server Application API-Lumora Online</body></html>";

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TuneAllocator();  // as the program runs
    test::LoadSchema("vzq_online");
    RunSql(R"(
      INSERT INTO nasabah (NASABAH_ID, NAMA_NASABAH) VALUES ('0000000001', 'Budi');
      INSERT INTO user (user, nik, password, user_id, nama, level, kd_cabang, flg_block, tgl_expired, initial)
        VALUES ('ani', 'N001', MD5('rahasia'), 7, 'Ani', '2', '001', 'N', '2099-12-31', 'AL');
    )",
           "vzq_online");
  }
  // An authorised small read, answered 200 with its row, and how long it took.
  std::chrono::milliseconds TimedSmallRead(const char* after = nullptr) {
    const auto start = Clock::now();
    const auto r = server.Send("GET", "/nasabah", R"({"nasabah_id":"0000000001"})");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (after) std::cout << "small authorised read " << after << ": " << r.status << " in " << took.count() << " ms\n";
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("NAMA_NASABAH":"Budi")"), std::string::npos) << r.body.substr(0, 200);
    return took;
  }
  // The quickest of up to three such reads: one read can be slowed by a busy
  // test machine, while held slots would slow (or refuse) every one of them.
  std::chrono::milliseconds QuickestSmallRead(const char* after) {
    auto best = TimedSmallRead(after);
    for (int i = 1; i < 3 && best.count() >= 100 * kSlower; ++i) best = std::min(best, TimedSmallRead(after));
    return best;
  }
  TestServer server;
};

// Every method of every route whose handler checks the key, found by walking
// the route table: a wrong key gets the 401 envelope as soon as the head is
// in, the body it announced is never waited for, and the connection closes.
TEST_F(HostileClients, AWrongKeyIsAnsweredFromTheHead) {
  int walked = 0;
  for (const auto& route : RouteTable()) {
    const std::pair<const char*, const char*> methods[] = {
        {"GET", route.get}, {"PUT", route.put}, {"POST", route.post}, {"DELETE", route.del}};
    for (const auto& [method, handler] : methods) {
      if (!FindHandler(handler)) continue;
      ++walked;
      RawClient c(server.port());
      c.Send(std::string(method) + " " + route.path + " HTTP/1.1\r\nHost: h\r\n" + WrongKeyHeaders() +
             "Content-Length: 1000\r\n\r\n");
      bool closed = false;
      const std::string answer = c.ReadWithin(3000, &closed);
      EXPECT_TRUE(closed) << method << ' ' << route.path;
      EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=\"UTF-8\"\r\nContent-Length: " +
                            std::to_string(kUnauthorized.size()) + "\r\nConnection: close\r\n\r\n" + kUnauthorized)
          << method << ' ' << route.path;
    }
  }
  EXPECT_GT(walked, 230);

  // A write whose body is JSON but no object gets the 401 too (it was the
  // error page, the body being parsed before the key was looked at).
  test::RequestOptions noKey;
  noKey.withKey = false;
  for (const char* target : {"/sync_tabel", "/users", "/custdetail"})
    EXPECT_EQ(server.Send("POST", target, "[1]", noKey).body, kUnauthorized) << target;
  EXPECT_EQ(server.Send("GET", "/loginuser", "[1]", noKey).body, kUnauthorized);

  // Requests answered without a key check keep their answers, body and all.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } unchecked[] = {
      {"POST", "/", 200, "<html><head><title>API-Lumora Online</title></head><body>Web Server Application "
                         "API-Lumora Online</body></html>"},
      {"POST", "/loginuser", 200, "<html><head><title>API-Lumora Online</title></head><body>Web Server Application "
                                  "API-Lumora Online</body></html>"},
      {"PUT", "/nasabah", 400, ""},
      {"PATCH", "/sync_tabel", 200, ""},
  };
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  for (const auto& c : unchecked) {
    const auto r = server.Send(c.method, c.target, R"({"id":"1"})", wrongKey);
    EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << ' ' << c.target;
  }
}

// Heads whose bodies never come hold no slot and no more than their budget:
// after 200 of them without a key, after 32 with a key, and after 8 with a
// key announcing 32 MiB each (the whole body budget), an authorised small
// request is still answered at once.
TEST_F(HostileClients, NobodyHoldsEverySlot) {
  TimedSmallRead();  // the session pool warmed
  std::vector<std::unique_ptr<RawClient>> holders;
  const auto hold = [&](int n, const std::string& head) {
    for (int i = 0; i < n; ++i) {
      holders.push_back(std::make_unique<RawClient>(server.port()));
      holders.back()->Send(head);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every head read by the server
  };
  const std::string keyless[] = {
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n",
      "GET /nasabah HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n",
  };
  for (const auto& head : keyless) hold(100, head);
  EXPECT_LT(QuickestSmallRead("after 200 heads without a key").count(), 100 * kSlower);

  hold(32, "GET /nasabah HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 10\r\n\r\n");
  EXPECT_LT(QuickestSmallRead("after 32 authorised heads").count(), 100 * kSlower);

  hold(8, "POST /sync_tabel HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 33554432\r\n\r\n");
  EXPECT_LT(QuickestSmallRead("after 8 authorised heads of 32 MiB").count(), 100 * kSlower);

  // The key-less heads on a route that checks the key were answered and let go.
  int refused = 0;
  for (std::size_t i = 100; i < 200; ++i)
    if (holders[i]->ReadWithin(0).find(kUnauthorized) != std::string::npos) ++refused;
  EXPECT_EQ(refused, 100);
}

// However many connections are opened and held without a key (idle, kept
// alive after the default page, or trickling a head one line at a time), a
// client with a key is answered on a fresh connection, every time: the
// connection that has waited longest makes room for it. The connections
// closed to make room are logged as a count, not a line each.
TEST_F(HostileClients, NoKeylessConnectionsLockAKeyedClientOut) {
  constexpr std::size_t kHeld = 1100;  // more than the listener's 1,024 places
  // The held sockets and the server's ends of them, besides database sessions.
  constexpr std::size_t kFiles = 2 * kHeld + 256;
  if (RaiseOpenFileLimit(kFiles) < kFiles) GTEST_SKIP() << "this process may not open " << kFiles << " files";
  struct Case {
    const char* name;
    std::string first;  // sent at once
    std::string later;  // sent once all are held
  } cases[] = {
      {"idle", "", ""},
      {"kept alive after the default page", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", ""},
      {"trickling a head", "GET / HTTP/1.1\r\nHost: h\r\n", "X-Slow: 1\r\n"},
  };
  for (const auto& c : cases) {
    CapturedStderr err;
    {
      TestServer attacked;
      std::vector<std::unique_ptr<BareSocket>> held;
      for (std::size_t i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<BareSocket>(attacked.port()));
        ASSERT_TRUE(held.back()->connected()) << c.name << ' ' << i;
        held.back()->Send(c.first);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // every one taken by the server
      for (auto& s : held) s->Send(c.later);
      for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto r = attacked.Send("GET", "/nasabah", R"({"nasabah_id":"0000000001"})");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::cout << "beside " << kHeld << " connections " << c.name << ": " << r.status << " in " << took << " ms\n";
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_NE(r.body.find(R"("NAMA_NASABAH":"Budi")"), std::string::npos) << c.name << ": " << r.body.substr(0, 200);
        EXPECT_LT(took, 5000) << c.name;
      }
    }
    const auto lines = err.Lines();
    EXPECT_GE(lines.size(), 1u) << c.name;
    EXPECT_LE(lines.size(), 2u) << c.name;
    for (const auto& line : lines)
      EXPECT_EQ(line.rfind("error: too many open connections: ", 0), 0u) << c.name << ": " << line;
  }
}

// Requests answered without a key check (the default page, a path no route
// has, a GET-only route asked otherwise, a method without handler) hold no
// body: eight of them announcing 32 MiB each (the whole body budget) and
// trickling it leave room for a keyed request with a 100 KiB body. Each gets
// its answer from its head, the same as ever, and its connection is closed.
TEST_F(HostileClients, RequestsThatNeedNoKeyHoldNoBody) {
  const auto closing = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  struct Case {
    const char* requestLine;
    std::string answer;
  } cases[] = {
      {"POST / HTTP/1.1", closing("200 OK", kDefaultPageText)},
      {"PUT /no_such_route HTTP/1.1", closing("200 OK", kDefaultPageText)},
      {"POST /loginuser HTTP/1.1", closing("200 OK", kDefaultPageText)},
      {"PUT /nasabah HTTP/1.1", closing("400 Bad Request", "")},
      {"PATCH /sync_tabel HTTP/1.1", closing("200 OK", "")},
  };
  TimedSmallRead();  // the session pool warmed
  std::vector<std::pair<const Case*, std::unique_ptr<RawClient>>> holders;
  for (int i = 0; i < 8; ++i) {
    const Case& c = cases[i % std::size(cases)];
    holders.emplace_back(&c, std::make_unique<RawClient>(server.port()));
    holders.back().second->Send(std::string(c.requestLine) + "\r\nHost: h\r\nContent-Length: 33554432\r\n\r\n" +
                                std::string(64 * 1024, 'x'));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& [c, h] : holders) h->Send(std::string(1000, 'y'));  // still trickling

  const std::string body = R"({"nasabah_id":"0000000001","pad":")" + std::string(100 * 1024, 'p') + "\"}";
  const auto r = server.Send("GET", "/nasabah", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("NAMA_NASABAH":"Budi")"), std::string::npos) << r.body.substr(0, 300);

  for (auto& [c, h] : holders) {
    bool closed = false;
    EXPECT_EQ(h->ReadWithin(5000, &closed), c->answer) << c->requestLine;
    EXPECT_TRUE(closed) << c->requestLine;
  }
}

// Connections opened from one address as fast as the server takes them: up
// to `keep` held at once, each one the server closes dropped and another
// opened in its place. They send nothing.
class ConnectionFlood {
 public:
  ConnectionFlood(unsigned short port, const char* from, std::size_t keep)
      : thread_([this, port, from, keep] { Run(port, from, keep); }) {}
  ~ConnectionFlood() {
    stop_ = true;
    thread_.join();
  }
  std::size_t opened() const { return opened_; }

 private:
  void Run(unsigned short port, const char* from, std::size_t keep) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    const int poller = ::epoll_create1(0);
    std::unordered_set<int> open;
    epoll_event events[256];
    while (!stop_) {
      while (open.size() < keep) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
          ::close(fd);
          break;
        }
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
        open.insert(fd);
        ++opened_;
      }
      const int n = ::epoll_wait(poller, events, 256, 5);
      for (int i = 0; i < n; ++i) {  // closed by the server, or answered 503
        ::close(events[i].data.fd);
        open.erase(events[i].data.fd);
      }
    }
    for (const int fd : open) ::close(fd);
    ::close(poller);
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// Two addresses open connections as fast as the server takes them, each
// keeping 1,500 open (the listener has 1,024 places). A keyed client on a
// third address opens a fresh connection and sends its request at once,
// after 0.3 s or after 1 s (a slow link): it is answered within a second of
// sending, every time. Each newcomer of the flood takes the place of one of
// its own address's; accepting them costs no thread, so the connections
// waiting to be accepted never keep the keyed client waiting long. (It waited
// 1.1 to 1.6 s when every connection started a thread, and its connection
// was closed before it sent when it waited a second.)
TEST_F(HostileClients, AConnectionFloodDoesNotSlowAKeyedClient) {
  constexpr std::size_t kKeep = 1500;
  constexpr std::size_t kFiles = 4 * kKeep + 512;  // the flood's sockets, the server's ends, the database
  if (RaiseOpenFileLimit(kFiles) < kFiles) GTEST_SKIP() << "this process may not open " << kFiles << " files";
  TimedSmallRead();  // the session pool warmed
  const auto start = Clock::now();
  ConnectionFlood first(server.port(), "127.0.0.2", kKeep), second(server.port(), "127.0.0.3", kKeep);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string request = "GET /nasabah HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() +
                              "Connection: close\r\nContent-Length: 27\r\n\r\n{\"nasabah_id\":\"0000000001\"}";
  for (int round = 0; round < 3; ++round) {
    for (const int delayMs : {0, 300, 1000}) {
      const auto connecting = Clock::now();
      RawClient client(server.port());
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      const auto sent = Clock::now();
      client.Send(request);
      const std::string answer = client.ReadWithin(5000);
      const auto now = Clock::now();
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - sent).count();
      const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(now - connecting).count();
      std::cout << "sent after " << delayMs << " ms: " << answer.substr(0, 12) << " " << waited
                << " ms after sending, " << total << " ms after connecting\n";
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << delayMs;
      EXPECT_NE(answer.find(R"("NAMA_NASABAH":"Budi")"), std::string::npos) << delayMs;
      EXPECT_LE(waited, 1000 * kSlower) << delayMs;
      EXPECT_LE(total, delayMs + 1500 * kSlower) << delayMs;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(first.opened() + second.opened()) / seconds;
  std::cout << "the flood opened " << static_cast<long>(rate) << " connections a second\n";
  EXPECT_GE(rate, 500.0);  // the flood was one: at least 20,000 in 40 s
}

// Clients without a key that send request heads without pause from a few
// addresses: each thread keeps `perThread` connections, each sending `head`
// again as soon as its answer came (or, when the server closed it, on a new
// connection), all threads together at most `bytesPerSecond`.
class HeadFlood {
 public:
  HeadFlood(unsigned short port, std::vector<const char*> from, int perThread, std::string head, double bytesPerSecond)
      : head_(std::move(head)) {
    for (const char* address : from)
      threads_.emplace_back([this, port, address, perThread, share = bytesPerSecond / from.size()] {
        Run(port, address, perThread, share);
      });
  }
  ~HeadFlood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::size_t sent() const { return sent_; }

 private:
  struct Connection {
    int fd = -1;
    std::size_t offset = 0;  // of the head sent; the whole of it: waiting for the answer
  };
  static int Open(unsigned short port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  void Run(unsigned short port, const char* from, int perThread, double bytesPerSecond) {
    std::vector<Connection> connections(static_cast<std::size_t>(perThread));
    double allowance = 0;
    auto last = Clock::now();
    std::vector<pollfd> polled;
    char sink[64 * 1024];
    while (!stop_) {
      const auto now = Clock::now();
      allowance = std::min(allowance + bytesPerSecond * std::chrono::duration<double>(now - last).count(), 256.0 * 1024);
      last = now;
      polled.clear();
      for (auto& c : connections) {
        if (c.fd < 0) {
          c.fd = Open(port, from);
          c.offset = 0;
        }
        const bool sending = c.offset < head_.size();
        polled.push_back({c.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
      }
      if (::poll(polled.data(), polled.size(), 5) <= 0) continue;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        if (c.fd < 0 || polled[i].revents == 0) continue;
        if (c.offset < head_.size()) {
          const std::size_t most = std::min(head_.size() - c.offset, static_cast<std::size_t>(allowance));
          if (most == 0) continue;
          const ssize_t n = ::send(c.fd, head_.data() + c.offset, most, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            c.offset += static_cast<std::size_t>(n);
            allowance -= static_cast<double>(n);
            sent_ += static_cast<std::size_t>(n);
          } else if (n < 0 && errno != EAGAIN) {
            ::close(c.fd);
            c.fd = -1;
          }
          continue;
        }
        const ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
          c.offset = 0;  // answered: the next head, unless the server closes
        } else if (n == 0 || errno != EAGAIN) {
          ::close(c.fd);
          c.fd = -1;
        }
      }
    }
    for (auto& c : connections)
      if (c.fd >= 0) ::close(c.fd);
  }

  const std::string head_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::vector<std::thread> threads_;
};

// Heads as costly as a head could be (64 KB of them: thousands of tiny
// fields, thousands of distinct names, a path of escapes, one long field)
// sent without a key from two addresses, a hundred connections at 30 MB/s in
// all, do not slow a keyed client: a request on a fresh connection is
// answered within 0.1 s at the median and a second at worst. (The loop spent
// 2 to 7 ms on each head of thousands of fields, took at most 11 to 38 MB/s
// of them, and a keyed client waited 0.26 to 0.5 s at the median, when
// nothing bounded a head's shape.)
TEST_F(HostileClients, CostlyHeadsDoNotSlowAKeyedClient) {
  TimedSmallRead();  // the session pool warmed
  const auto lines = [](std::size_t bytes, const auto& line) {
    std::string text = "GET /x HTTP/1.1\r\n";
    for (int i = 0; text.size() < bytes; ++i) text += line(i);
    return text + "\r\n";
  };
  struct Shape {
    const char* name;
    std::string head;
  } shapes[] = {
      {"16,000 fields of four bytes", lines(64000, [](int) { return std::string("a:\r\n"); })},
      {"7,200 distinct field names", lines(64000, [](int i) { return "x" + std::to_string(100000 + i) + ":\r\n"; })},
      {"a path of escapes", "GET /" + [] {
         std::string path;
         while (path.size() < 64000) path += "%41";
         return path;
       }() + " HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"one long field", "GET /x HTTP/1.1\r\nX-Long: " + std::string(64000, 'v') + "\r\n\r\n"},
  };
  const std::string request = "GET /nasabah HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() +
                              "Connection: close\r\nContent-Length: 27\r\n\r\n{\"nasabah_id\":\"0000000001\"}";
  for (const auto& shape : shapes) {
    CapturedStderr err;  // the refusals' counts
    HeadFlood flood(server.port(), {"127.0.0.2", "127.0.0.3"}, 50, shape.head, 30e6);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<long> waits;
    for (int probe = 0; probe < 10; ++probe) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto start = Clock::now();
      RawClient client(server.port());
      client.Send(request);
      const std::string answer = client.ReadWithin(5000);
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << shape.name;
      EXPECT_NE(answer.find(R"("NAMA_NASABAH":"Budi")"), std::string::npos) << shape.name;
    }
    std::sort(waits.begin(), waits.end());
    std::cout << shape.name << ": " << flood.sent() / 1000 << " KB sent; keyed answers in " << waits.front()
              << " to " << waits.back() << " ms, median " << waits[waits.size() / 2] << " ms\n";
    EXPECT_LE(waits[waits.size() / 2], 100 * kSlower) << shape.name;
    EXPECT_LE(waits.back(), 1000 * kSlower) << shape.name;
  }
}

// Requests refused before their key is checked, sent as fast as four
// threads can for a moment each: a 413 for a path of 8,000 bytes that are no
// UTF-8 (each was logged whole, escaped to four times its size, when such
// lines were written one a request), a 400 for a transfer coding with a path
// of control bytes, heads that are no HTTP, and a 431 for a head too large.
// The log takes a few sample lines and a count line whatever the rate. A
// keyed request's failure line is cut as well, while its answer keeps the
// whole text.
TEST_F(HostileClients, RefusedRequestsCannotFillTheLog) {
  std::string escapes;
  for (int i = 0; i < 2600; ++i) escapes += "%01";
  const std::string attacks[] = {
      "POST /" + std::string(8000, '\xff') + " HTTP/1.1\r\nHost: h\r\nContent-Length: 40000000\r\n\r\n",
      "POST /" + escapes + " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
      "GET /nasabah HTTP/1.1\r\nHost h\r\n\r\n",
      "GET /nasabah HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n",
  };
  std::vector<std::string> lines;
  std::size_t refused = 0;
  {
    CapturedStderr err;
    {
      TestServer attacked;
      for (const auto& attack : attacks) {
        std::atomic<std::size_t> count{0};
        std::vector<std::thread> threads;
        const auto end = Clock::now() + std::chrono::seconds(1);
        for (int t = 0; t < 4; ++t)
          threads.emplace_back([&] {
            while (Clock::now() < end) {
              RawClient c(attacked.port());
              c.Send(attack);
              const std::string got = c.ReadWithin(2000);
              for (const char* refused : {"HTTP/1.1 413 ", "HTTP/1.1 400 ", "HTTP/1.1 431 "})
                if (got.rfind(refused, 0) == 0) ++count;
            }
          });
        for (auto& t : threads) t.join();
        EXPECT_GE(count.load(), 20u) << attack.substr(0, 40);
        refused += count;
      }

      // A keyed write whose failure quotes a value of 100 KB.
      const std::string value = "31/12/2024" + std::string(100 * 1024, 'x');
      const auto r = attacked.Send("POST", "/acc_das_financial_report",
                                   R"({"tgl_laporan":")" + value + R"(","kode_kantor":"K09","report_id":5})");
      EXPECT_EQ(r.body, test::Env(422, false, "Invalid Parameter! '" + value + "' is not a valid date and time"));
    }  // stopped: the counts of the interval are logged
    lines = err.Lines();
  }
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  std::cout << refused << " requests refused before their key was checked; " << lines.size() << " lines, " << bytes
            << " bytes of log\n";
  EXPECT_LT(bytes, std::size_t(16) << 10);
  ASSERT_GE(lines.size(), 3u);
  const std::string keyed = "error: POST /acc_das_financial_report: Invalid Parameter! '31/12/2024" +
                            std::string(1000 - 30, 'x') + "... (102460 bytes)";
  EXPECT_NE(std::find(lines.begin(), lines.end(), keyed), lines.end());
  const std::string counted = "error: " + std::to_string(refused - 3) + " more requests refused before their key was checked in ";
  EXPECT_EQ(lines.back().rfind(counted, 0), 0u) << lines.back();
}

long ResidentNow() { return static_cast<long>(ResidentBytes()); }

// The resident size at its highest while it lives.
class PeakResidentSize {
 public:
  PeakResidentSize() : peak_(ResidentNow()), sampler_([this] {
    while (!done_) {
      peak_ = std::max(peak_.load(), ResidentNow());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }) {}
  ~PeakResidentSize() { Stop(); }
  long Stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> peak_;
  std::thread sampler_;
};

// Connections without a key that send a large head and never its end hold
// no more memory than the head limits let them, and what they held is given
// back once they are gone, without any answer being written: 1,000 of them,
// held 5 s, keep the resident size within 200 MiB of idle, and within 40 MiB
// of it 20 s after they closed. (65 KB heads of tiny fields took 1.1 GB, kept
// until the next keyed answer.)
TEST_F(HostileClients, UnfinishedHeadsCostBoundedMemoryGivenBackWithoutAnAnswer) {
  constexpr std::size_t kHeld = 1000;
  constexpr std::size_t kFiles = 2 * kHeld + 256;
  if (RaiseOpenFileLimit(kFiles) < kFiles) GTEST_SKIP() << "this process may not open " << kFiles << " files";
  const auto head = [](std::size_t bytes, const std::string& line) {
    std::string text = "GET /x HTTP/1.1\r\n";
    while (text.size() + line.size() <= bytes) text += line;
    return text;
  };
  struct Case {
    const char* name;
    std::string head;  // never ended
  } cases[] = {
      {"65 KB of tiny fields", head(65413, "a:\r\n")},
      {"99 fields of 300 bytes, within the limits", head(30000, "a: " + std::string(295, 'v') + "\r\n")},
  };
  TimedSmallRead();
  for (const auto& c : cases) {
    GiveBackFreeMemory();
    const long idle = ResidentNow();
    long peak;
    {
      PeakResidentSize sampled;
      std::vector<std::unique_ptr<BareSocket>> held;
      for (std::size_t i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<BareSocket>(server.port()));
        ASSERT_TRUE(held.back()->connected()) << c.name << ' ' << i;
        held.back()->Send(c.head);
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
      peak = sampled.Stop();
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const long after = ResidentNow();
    std::cout << c.name << ": resident size idle " << (idle >> 20) << " MiB, peak +" << ((peak - idle) >> 20)
              << " MiB, +" << ((after - idle) >> 20) << " MiB 20 s after they closed\n";
    EXPECT_LT((peak - idle) >> 20, 200) << c.name;
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator stands in for the C library's there, and
    // holds what is freed in its quarantine: what is given back is measured
    // by the other builds.
    EXPECT_LT((after - idle) >> 20, 40) << c.name;
#endif
  }
}

// A kredit table whose unfiltered answer is over 50 MiB (1,000 rows of 52 KB).
void FillKredit() {
  RunSql(R"(
    DELETE FROM kredit;
    INSERT INTO kredit (NO_REKENING, NO_ALTERNATIF)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      SELECT LPAD(i, 10, '0'), REPEAT('x', 52000) FROM n;
  )",
         "vzq_online");
}

std::string KeyedKreditRequest() {
  return "GET /kredit HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 0\r\n\r\n";
}

// Answers waiting for clients that do not read are bounded by the answer
// budget: 20 such clients of answers of 50 MiB each keep the resident size
// within 600 MiB of idle at every moment, and a normal client is served.
TEST_F(HostileClients, AnswersForClientsThatDoNotReadAreBounded) {
  FillKredit();
  {
    const auto whole = server.Send("GET", "/kredit", "");
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), std::size_t(50) << 20);
  }
  TimedSmallRead();
  GiveBackFreeMemory();  // what the warming freed is not counted as idle
  const long idle = ResidentNow();
  PeakResidentSize sampled;

  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(std::make_unique<RawClient>(server.port()));
    readers.back()->Send(KeyedKreditRequest());
  }
  // Each is answered or refused; none reads on.
  int served = 0, busy = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (auto& r : readers) {
    std::string first;
    while ((first = r->Peek(12)).size() < 12 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (first == "HTTP/1.1 200") ++served;
    if (first == "HTTP/1.1 503") ++busy;
  }
  TimedSmallRead("beside 20 clients that do not read");  // a normal client is still served
  const long peak = sampled.Stop();
  const long grown = (peak - idle) >> 20;
  std::cout << "resident size: idle " << (idle >> 20) << " MiB, peak " << (peak >> 20) << " MiB (+" << grown
            << " MiB); " << served << " answered, " << busy << " refused\n";
  EXPECT_LT(grown, 600);
  EXPECT_GE(served, 1);
  EXPECT_EQ(served + busy, 20);
  readers.clear();
  RunSql("DELETE FROM kredit;", "vzq_online");
}

// The memory of answers is given back once they are gone: rounds of clients
// that ask for 50 MiB answers, never read them and go away leave the process
// within 150 MiB of its idle size 20 s after the last round (it was hundreds
// of MiB more, for good, each thread's arena keeping what it freed), and
// within 700 MiB of it at every moment.
TEST_F(HostileClients, MemoryOfAnswersIsGivenBackAfterwards) {
  FillKredit();
  ASSERT_EQ(server.Send("GET", "/kredit", "").status, 200);  // every first use behind
  std::this_thread::sleep_for(std::chrono::seconds(2));
  GiveBackFreeMemory();
  const long idle = ResidentNow();
  PeakResidentSize sampled;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 20; ++i) {
      readers.push_back(std::make_unique<RawClient>(server.port()));
      readers.back()->Send(KeyedKreditRequest());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // Given back once no answer has been written for a while: looked at
  // until it is, a minute at most (the keeper waits 15 s of quiet).
  const auto lastRound = Clock::now();
  long after = ResidentNow();
  while (((after - idle) >> 20) >= 150 && Clock::now() - lastRound < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    after = ResidentNow();
  }
  const long peak = sampled.Stop();
  std::cout << "resident size: idle " << (idle >> 20) << " MiB, peak " << (peak >> 20) << " MiB, "
            << (after >> 20) << " MiB "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastRound).count()
            << " s after the last round\n";
  EXPECT_LT((peak - idle) >> 20, 700);
  EXPECT_LT((after - idle) >> 20, 150);
  RunSql("DELETE FROM kredit;", "vzq_online");
}

// Look-ups by key on /kredit are answered while pulls of the whole table
// beyond their limit wait in line: one route serves both, and a request's
// class is what it asks, told from its body. (Once one pull had been
// answered, the route's look-ups waited behind its pulls, a few at a time.)
TEST_F(HostileClients, LookUpsByKeyPassPullsOfTheirWholeTable) {
  FillKredit();
  ASSERT_EQ(server.Send("GET", "/kredit", "").status, 200);
  // Sync jobs pulling the whole table at once, each reading what it gets.
  const std::size_t pulls = HttpServer::WholeAtOnce() + 3;
  std::atomic<std::size_t> pulled{0};
  std::vector<std::thread> jobs;
  for (std::size_t i = 0; i < pulls; ++i)
    jobs.emplace_back([&] {
      const auto r = server.Send("GET", "/kredit", "{}");
      if (r.status == 200 && r.body.size() > (std::size_t(50) << 20)) ++pulled;
    });
  const auto deadline = Clock::now() + std::chrono::seconds(30 * kSlower);
  while (server.Load().waiting == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int passed = 0, looked = 0;
  long slowest = 0;
  while (looked < 20 && server.Load().waiting > 0) {
    const auto start = Clock::now();
    const auto r = server.Send("GET", "/kredit", R"({"no_rekening":"0000000007"})");
    slowest = std::max<long>(
        slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("NO_REKENING":"0000000007")"), std::string::npos) << r.body.substr(0, 200);
    ++looked;
    if (server.Load().waiting > 0) ++passed;  // answered before the pulls that came first
  }
  for (auto& job : jobs) job.join();
  std::cout << looked << " look-ups beside " << pulls << " pulls, " << passed
            << " answered while pulls waited in line, the slowest in " << slowest << " ms\n";
  EXPECT_EQ(pulled, pulls);
  EXPECT_GE(passed, 3);
  RunSql("DELETE FROM kredit;", "vzq_online");
}

// An answer larger than the whole answer memory is given, whole, on an
// otherwise idle server and beside another such answer left unread: what
// does not fit in memory goes to disk. (With 16 MiB of answer memory, an
// answer of 50 MiB was refused after 20 s of work.)
TEST(HostileClientsAnswerMemory, AnAnswerLargerThanTheAnswerMemoryIsGiven) {
  test::LoadSchema("vzq_online");
  FillKredit();
  TestServer small("vzq_online", [](HttpServer& http) { http.SetAnswerMemory(std::size_t(16) << 20); });
  const auto whole = small.Send("GET", "/kredit", "");
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), std::size_t(50) << 20);
  RawClient unread(small.port());  // holds its own answer, never reads
  unread.Send(KeyedKreditRequest());
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (unread.Peek(12).size() < 12 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(unread.Peek(12), "HTTP/1.1 200");
  const auto again = small.Send("GET", "/kredit", "");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == whole.body);
  RunSql("DELETE FROM kredit;", "vzq_online");
}

// Stop ends within its bound whatever runs: answers being built and written
// for clients that do not read, and a statement that would wait for ever
// for a lock are cut short. (Stop waited for the statement to end.)
TEST(HostileClientsStop, StopEndsWhateverRuns) {
  test::LoadSchema("vzq_online");
  FillKredit();
  RunSql("INSERT INTO nasabah (NASABAH_ID, NAMA_NASABAH) VALUES ('0000000001', 'Budi');", "vzq_online");
  TestServer server;
  ASSERT_EQ(server.Send("GET", "/nasabah", R"({"nasabah_id":"0000000001"})").status, 200);
  // Another session holds the table: a read of it waits for the lock.
  const DbConfig c = DbConfig::FromEnv();
  ConnectionPool other([c] { return c.Settings("vzq_online"); });
  auto holder = other.acquire();
  holder->execute("LOCK TABLES nasabah WRITE");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->Send(KeyedKreditRequest());
  }
  clients.push_back(std::make_unique<RawClient>(server.port()));
  clients.back()->Send("GET /nasabah HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() +
                       "Content-Length: 27\r\n\r\n{\"nasabah_id\":\"0000000001\"}");
  const auto waiting = [] {
    return QueryValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE '%metadata lock%'")
               .value_or("0") != "0";
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!waiting() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(waiting());
  CapturedStderr err;  // what the cut requests leave
  const auto start = Clock::now();
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  holder->execute("UNLOCK TABLES");  // lets a Stop that waits for the statement end, so the test does
  stopped.get();
  std::cout << "Stop took " << took << " ms\n";
  EXPECT_TRUE(ended);
  EXPECT_LT(took, 5000);
  RunSql("DELETE FROM kredit; DELETE FROM nasabah;", "vzq_online");
}

// A failed connect to a database answers the error page saying only that it
// failed; the log line keeps the account for the operator.
TEST_F(HostileClients, AFailedConnectNamesNoAccount) {
  const DbConfig c = DbConfig::FromEnv();
  RunSql("DELETE FROM parameter WHERE id LIKE '%\\_ZOVUZI';"
         "INSERT INTO parameter (id, value) VALUES ('SERVERDB_ZOVUZI', '" + c.host + "'), ('PORTDB_ZOVUZI', '" +
             std::to_string(c.port2) + "'), ('DATABASE_ZOVUZI', 'zovuzi'), ('USERDB_ZOVUZI', '" +
             EncryptPass("zovuzi_dbadmin") + "'), ('PASSWORDDB_ZOVUZI', '" + EncryptPass("not-the-password") + "');",
         "vzq_online");
  TestServer fresh;
  test::HttpReply r;
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    r = fresh.Send("GET", "/listrekening", R"({"no_ktp":"3201"})");
    lines = err.Lines();
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "<html><head><title>Internal Server Error</title></head><body><h1>Internal Server Error</h1><p>Cannot "
            "connect to the database (error 1045)</p></body></html>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error: GET /listrekening: Access denied for user 'zovuzi_dbadmin'@'", 0), 0u) << lines[0];
  RunSql("DELETE FROM parameter WHERE id LIKE '%\\_ZOVUZI';", "vzq_online");
}

// A database failure that comes again with every request while it lasts (a
// full database, a lost host) is logged once an interval and its repeats
// counted, so clients that go on asking cannot fill the log with it; each of
// them is answered as before.
TEST_F(HostileClients, ARepeatedDatabaseFailureIsLoggedAsACount) {
  const unsigned short closed = test::FreePort();  // nobody listens there
  constexpr int kRequests = 40;
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    {
      TestServer lost;
      ConnectSettings nowhere = DbConfig::FromEnv().Settings("vzq_online");
      nowhere.port = closed;
      lost.dm().ApplyMyCon2Settings(nowhere);
      for (int i = 0; i < kRequests; ++i) {
        const auto r = lost.Send("GET", "/nasabah", R"({"nasabah_id":"0000000001"})");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body,
                  "<html><head><title>Internal Server Error</title></head><body><h1>Internal Server Error</h1><p>"
                  "Cannot connect to the database (error 2002)</p></body></html>");
      }
    }  // stopped: the count of the interval is logged
    lines = err.Lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("error: GET /nasabah: Can't connect to server on '127.0.0.1'", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("error: " + std::to_string(kRequests - 1) + " more requests failed the same way in ", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find(": Can't connect to server on '127.0.0.1'"), std::string::npos) << lines[1];
}

// A value holding a NUL byte fails the request with the whole message: the
// page and the log line quote the value to its end and give the reason, the
// log line with the NUL escaped.
TEST_F(HostileClients, AFailureQuotingANulByteIsAnsweredAndLoggedWhole) {
  test::HttpReply r;
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    r = server.Send("GET", "/bpr_user_group", R"({"create_date":"1/1/2024\u0000x"})");
    lines = err.Lines();
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("x' is not a valid date and time</p>"), std::string::npos) << r.body;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "error: GET /bpr_user_group: '1/1/2024\\x00x' is not a valid date and time");
}

// A password sent in a body is never echoed, and a database message quoting
// it is passed on neither in the answer nor in the log. Text a client sends
// reaches the log escaped, also inside a database message.
TEST_F(HostileClients, NoAnswerOrLogLineCarriesAPassword) {
  const auto send = [&](const std::string& method, const std::string& body, std::vector<std::string>& lines) {
    CapturedStderr err;
    const auto r = server.Send(method, "/users", body);
    lines = err.Lines();
    return r;
  };
  std::vector<std::string> lines;
  const std::string created =
      R"({"username":"budi","nik":"N002","password":"kunci-rahasia","user_id":8,"nama":"Budi","kd_cabang":"001",)"
      R"("divisi_id":"OPS","tgl_expired":"2099-12-31","user_id_induk":7,"email":"b@bank.id","jabatan":"Teller",)"
      R"("initial":"","jam_masuk":"08:00","jam_keluar":"16:00","id_lokasi":"LOK1","group_menu":"M","reg_id_gcm":"g"})";
  std::string echoed = created;
  echoed.replace(echoed.find("kunci-rahasia"), 13, "");
  EXPECT_EQ(send("POST", created, lines).body,
            R"({"code":200,"status":true,"message":"Successfully Created Data!","result":[)" + echoed + "]}");
  EXPECT_EQ(test::QueryValue("SELECT password FROM user WHERE user = 'budi'"), "kunci-rahasia");
  EXPECT_EQ(send("PUT", R"({"username":"ani","Password":"x","password":"teks"})", lines).body,
            R"({"code":200,"status":true,"message":"Successfully Updated Data!","result":[)"
            R"({"username":"ani","Password":"","password":""}]})");

  // A password holding bytes that are no UTF-8: the database refuses it and
  // quotes a piece of it in its message.
  const std::string hostile = std::string("{\"username\":\"ani\",\"password\":\"s3cr\xff\xfeSECRETTAIL\"}");
  const auto r = send("PUT", hostile, lines);
  for (const std::string& text : std::vector<std::string>{r.body, lines.empty() ? "" : lines[0]}) {
    EXPECT_EQ(text.find("SECR"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\xFF"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xff"), std::string::npos) << text;
  }
  EXPECT_NE(r.body.find("the database refused a value the request sent"), std::string::npos) << r.body;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the database refused a value the request sent"), std::string::npos) << lines[0];
  EXPECT_EQ(test::QueryValue("SELECT password FROM user WHERE user = 'ani'"), "teks");  // nothing changed

  // A value with a terminal escape and a line break, quoted by the database,
  // leaves one line and no escape character.
  const auto dated = send("PUT", "{\"username\":\"ani\",\"tgl_expired\":\"\\u001b[2J\\nerror: x\"}", lines);
  ASSERT_EQ(lines.size(), 1u) << dated.body;
  EXPECT_EQ(lines[0].rfind("error: PUT /users: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("tgl_expired"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
}

// Every byte value as part of a PUT /users password: before and after
// printable text, and after a byte that is no UTF-8, which the database
// refuses and quotes from. No piece of the password reaches the answer or
// the log, whatever form the database writes it in (DEL, for one, as \007F):
// the refused ones are answered and logged with a message that quotes
// nothing, the others are stored and echoed with the password blank.
TEST_F(HostileClients, NoFormOfAPasswordReachesAnAnswerOrTheLog) {
  const std::string refusedPage =
      "<html><head><title>Internal Server Error</title></head><body><h1>Internal Server Error</h1><p>the database "
      "refused a value the request sent</p></body></html>";
  const std::vector<std::string> refusedLine{"error: PUT /users: the database refused a value the request sent"};
  const std::string updated =
      R"({"code":200,"status":true,"message":"Successfully Updated Data!","result":[{"username":"ani","password":""}]})";
  struct Layout {
    const char* name;
    std::string before, after;
  } layouts[] = {
      {"the byte, then text", "", "WXYZ1234"},
      {"text, then the byte", "WXYZ1234", ""},
      {"a refused byte, the byte, then text", "\xff", "WXYZ1234"},
      {"text, a refused byte, then the byte", "WXYZ1234\xff", ""},
  };
  // The same failure repeated is logged once an interval and then counted:
  // every line is the one above or the count of its repeats.
  const std::string countedLine = " more requests failed the same way in ";
  const auto isCount = [&](const std::string& line) {
    const auto at = line.find(countedLine);
    return line.rfind("error: ", 0) == 0 && at != std::string::npos &&
           line.substr(line.find(": ", at)) == ": the database refused a value the request sent";
  };
  int refused = 0;
  std::size_t logged = 0;
  const auto tally = [&](const std::vector<std::string>& lines, const std::string& what) {
    for (const auto& line : lines) {
      if (line == refusedLine[0]) {
        ++logged;
      } else if (isCount(line)) {
        logged += std::stoul(line.substr(7));
      } else {
        ADD_FAILURE() << what << ": " << line;
      }
    }
  };
  for (int b = 0; b < 256; ++b) {
    for (const auto& l : layouts) {
      const std::string password = l.before + static_cast<char>(b) + l.after;
      const std::string what = std::string(l.name) + ", byte " + std::to_string(b);
      test::HttpReply r;
      std::vector<std::string> lines;
      {
        CapturedStderr err;
        r = server.Send("PUT", "/users", R"({"username":"ani","password":")" + JsonText(password) + "\"}");
        lines = err.Lines();
      }
      if (r.status == 200) {
        EXPECT_EQ(r.body, updated) << what;
      } else {
        ++refused;
        EXPECT_EQ(r.status, 500) << what;
        EXPECT_EQ(r.body, refusedPage) << what;
      }
      tally(lines, what);
    }
  }
  std::vector<std::string> last;
  {
    CapturedStderr err;
    server.Stop();  // the count of the last interval
    last = err.Lines();
  }
  tally(last, "at the stop");
  // Every password with a refused byte, and every byte above 127 on its own,
  // each logged or counted.
  EXPECT_EQ(refused, 2 * 256 + 2 * 128);
  EXPECT_EQ(logged, static_cast<std::size_t>(refused));
}

}  // namespace
}  // namespace lumora
