// Load generator for bench/run.sh: drives the API over HTTP (keep-alive
// connections, one thread per client) or runs the same SELECT through a plain
// Connector/C client, and prints requests per second and latency percentiles.
//
//   loadgen http PORT PATH BODY CLIENTS SECONDS SECRET
//   loadgen sql HOST PORT USER PASSWORD DATABASE "SQL" CLIENTS SECONDS
#include <utility>

#include <mysql.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/request/MyTemLib.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

struct Totals {
  std::mutex mu;
  std::vector<double> latenciesMs;
  std::atomic<long> errors{0};
  std::atomic<long long> bytes{0};
};

template <typename OneRequest>
void Drive(int clients, double seconds, Totals& t, OneRequest make) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      auto one = make(c);
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        long long n = 0;
        if (!one(n)) {
          ++t.errors;
          continue;
        }
        t.bytes += n;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::lock_guard lock(t.mu);
      t.latenciesMs.insert(t.latenciesMs.end(), mine.begin(), mine.end());
    });
  }
  for (auto& th : threads) th.join();
}

void Report(const char* label, double seconds, Totals& t) {
  auto& v = t.latenciesMs;
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))]; };
  std::printf("%-44s %9.0f req/s  p50 %8.3f ms  p99 %8.3f ms  %7.1f KiB/answer  errors %ld\n", label,
              v.size() / seconds, pct(0.50), pct(0.99),
              v.empty() ? 0.0 : static_cast<double>(t.bytes) / v.size() / 1024.0, t.errors.load());
}

int Http(int argc, char** argv) {
  if (argc < 9) return 2;
  const unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
  const std::string path = argv[3], body = argv[4], secret = argv[7];
  const int clients = std::atoi(argv[5]);
  const double seconds = std::atof(argv[6]);
  const std::string label = argc > 8 ? argv[8] : "http";
  const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
  const std::string key = lumora::ApiKeyFor(date, secret);
  Totals t;
  Drive(clients, seconds, t, [&](int) {
    auto io = std::make_shared<asio::io_context>();
    auto sock = std::make_shared<asio::ip::tcp::socket>(*io);
    auto buf = std::make_shared<beast::flat_buffer>();
    return [=, keepAlive = io](long long& n) mutable {  // the socket needs its io_context alive
      try {
        if (!sock->is_open()) sock->connect({asio::ip::make_address("127.0.0.1"), port});
        http::request<http::string_body> rq{http::verb::get, path, 11};
        rq.set(http::field::host, "localhost");
        rq.set("Date", date);
        rq.set("x-api-key", key);
        rq.body() = body;
        rq.prepare_payload();
        http::write(*sock, rq);
        http::response_parser<http::string_body> p;
        p.body_limit(1ull << 31);
        http::read(*sock, *buf, p);
        n = static_cast<long long>(p.get().body().size());
        return p.get().result_int() == 200;
      } catch (const std::exception& e) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) std::fprintf(stderr, "request failed: %s\n", e.what());
        boost::system::error_code ec;
        sock->close(ec);
        return false;
      }
    };
  });
  Report(label.c_str(), seconds, t);
  return 0;
}

int Sql(int argc, char** argv) {
  if (argc < 11) return 2;
  const std::string host = argv[2], user = argv[4], pass = argv[5], db = argv[6], sql = argv[7];
  const unsigned port = static_cast<unsigned>(std::atoi(argv[3]));
  const int clients = std::atoi(argv[8]);
  const double seconds = std::atof(argv[9]);
  const std::string label = argv[10];
  mysql_library_init(0, nullptr, nullptr);
  Totals t;
  Drive(clients, seconds, t, [&](int) {
    std::shared_ptr<MYSQL> m(mysql_init(nullptr), mysql_close);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m.get(), host.c_str(), user.c_str(), pass.c_str(), db.c_str(), port, nullptr, 0))
      std::fprintf(stderr, "connect: %s\n", mysql_error(m.get()));
    return [m, &sql](long long& n) {
      if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0) return false;
      MYSQL_RES* r = mysql_use_result(m.get());
      if (!r) return false;
      const unsigned cols = mysql_num_fields(r);
      long long bytes = 0;
      while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        for (unsigned i = 0; i < cols; ++i) bytes += static_cast<long long>(len[i]) + (row[i] ? 0 : 0);
      }
      mysql_free_result(r);
      n = bytes;
      return true;
    };
  });
  Report(label.c_str(), seconds, t);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "http") return Http(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "sql") return Sql(argc, argv);
  std::fprintf(stderr,
               "usage: loadgen http PORT PATH BODY CLIENTS SECONDS SECRET [LABEL]\n"
               "       loadgen sql HOST PORT USER PASSWORD DATABASE SQL CLIENTS SECONDS LABEL\n");
  return 2;
}
