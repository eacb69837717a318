// The whole server against clients that mean harm: a client without a valid
// key is answered from its head and holds nothing, nobody holds every slot,
// answers waiting for clients that do not read stay within their budget, and
// no answer or log line carries a database account or a password sent in a
// body.
#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/request/MyTemLib.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using test::CapturedStderr;
using test::DbConfig;
using test::RunSql;
using test::TestServer;

const char* kDate = "Sat, 12 Dec 2026 08:00:00 GMT";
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

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
    for (int i = 1; i < 3 && best.count() >= 100; ++i) best = std::min(best, TimedSmallRead(after));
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
  EXPECT_LT(QuickestSmallRead("after 200 heads without a key").count(), 100);

  hold(32, "GET /nasabah HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 10\r\n\r\n");
  EXPECT_LT(QuickestSmallRead("after 32 authorised heads").count(), 100);

  hold(8, "POST /sync_tabel HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 33554432\r\n\r\n");
  EXPECT_LT(QuickestSmallRead("after 8 authorised heads of 32 MiB").count(), 100);

  // The key-less heads on a route that checks the key were answered and let go.
  int refused = 0;
  for (std::size_t i = 100; i < 200; ++i)
    if (holders[i]->ReadWithin(0).find(kUnauthorized) != std::string::npos) ++refused;
  EXPECT_EQ(refused, 100);
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Answers waiting for clients that do not read are bounded by the answer
// budget: 20 such clients of answers of 50 MiB each keep the resident size
// within 600 MiB of idle at every moment, and a normal client is served.
TEST_F(HostileClients, AnswersForClientsThatDoNotReadAreBounded) {
  RunSql(R"(
    DELETE FROM kredit;
    INSERT INTO kredit (NO_REKENING, NO_ALTERNATIF)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      SELECT LPAD(i, 10, '0'), REPEAT('x', 52000) FROM n;
  )",
         "vzq_online");
  {
    const auto whole = server.Send("GET", "/kredit", "");
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), std::size_t(50) << 20);
  }
  TimedSmallRead();
  ::malloc_trim(0);  // what the warming freed is not counted as idle
  const long idle = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<long> peak{idle};
  std::thread sampler([&] {
    while (!done) {
      const long now = ResidentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(std::make_unique<RawClient>(server.port()));
    readers.back()->Send("GET /kredit HTTP/1.1\r\nHost: h\r\n" + KeyHeaders() + "Content-Length: 0\r\n\r\n");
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
  done = true;
  sampler.join();
  const long grown = (peak - idle) >> 20;
  std::cout << "resident size: idle " << (idle >> 20) << " MiB, peak " << (peak >> 20) << " MiB (+" << grown
            << " MiB); " << served << " answered, " << busy << " refused\n";
  EXPECT_LT(grown, 600);
  EXPECT_GE(served, 1);
  EXPECT_EQ(served + busy, 20);
  readers.clear();
  RunSql("DELETE FROM kredit;", "vzq_online");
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

}  // namespace
}  // namespace lumora
