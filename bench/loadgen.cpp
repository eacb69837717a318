// Load generator for bench/run.sh: drives the API over HTTP (keep-alive
// connections, one thread per client) or runs the same statement through a
// plain Connector/C client, and prints requests per second and latency
// percentiles.
//
//   loadgen http [--method VERB] [--expect TEXT] PORT PATH BODY CLIENTS SECONDS SECRET [LABEL]
//   loadgen sql HOST PORT USER PASSWORD DATABASE "SQL" CLIENTS SECONDS LABEL
//
// An HTTP answer counts when its status is 200 and, with --expect, its body
// begins with TEXT (the envelope's own code, which a refusal sets apart from
// the status). A statement that sends no rows counts only when it changed one.
//
// In BODY and SQL, {client} stands for the client's number (1, 2, ...) and
// {n} for a number that grows with each of that client's requests and from
// one run to the next: a write scenario gives every client a row of its own,
// so the clients do not queue on one row's lock, and always changes it, so
// the database really writes.

// First: this Boost's asio/awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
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

// A request text with {client} and {n} in it, split once so that a request
// that does not vary costs no copy.
class Template {
 public:
  explicit Template(std::string_view text) {
    std::string literal;
    while (!text.empty()) {
      Piece hole = Piece::Literal;
      std::size_t len = 0;
      if (text.starts_with("{client}")) hole = Piece::Client, len = 8;
      else if (text.starts_with("{n}")) hole = Piece::Counter, len = 3;
      if (hole == Piece::Literal) {
        literal += text.front();
        text.remove_prefix(1);
        continue;
      }
      pieces_.emplace_back(Piece::Literal, std::exchange(literal, {}));
      pieces_.emplace_back(hole, std::string());
      text.remove_prefix(len);
    }
    pieces_.emplace_back(Piece::Literal, std::move(literal));
  }
  bool Varies() const { return pieces_.size() > 1; }
  std::string For(int client, unsigned long long n) const {
    std::string out;
    for (const auto& [kind, text] : pieces_) {
      if (kind == Piece::Literal) out += text;
      else out += std::to_string(kind == Piece::Client ? static_cast<unsigned long long>(client) : n);
    }
    return out;
  }

 private:
  enum class Piece { Literal, Client, Counter };
  std::vector<std::pair<Piece, std::string>> pieces_;
};

// Where each client's {n} starts: microseconds since the epoch when this run
// began, which no client of an earlier run reached at fewer than a million
// requests a second, so a row is never written its own value again.
unsigned long long CounterStart() {
  using namespace std::chrono;
  return static_cast<unsigned long long>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// The first failure of a run is told, so that a scenario full of errors says why.
void TellOnce(const std::string& what) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) std::fprintf(stderr, "request failed: %s\n", what.c_str());
}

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

int Http(std::vector<std::string> args) {
  std::string method = "GET", expect;
  while (!args.empty() && args.front().starts_with("--")) {
    if (args.size() < 2) return 2;
    if (args[0] == "--method") method = args[1];
    else if (args[0] == "--expect") expect = args[1];
    else return 2;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 6) return 2;
  const http::verb verb = http::string_to_verb(method);
  if (verb == http::verb::unknown) return 2;
  const unsigned short port = static_cast<unsigned short>(std::atoi(args[0].c_str()));
  const std::string path = args[1], secret = args[5];
  const Template body(args[2]);
  const int clients = std::atoi(args[3].c_str());
  const double seconds = std::atof(args[4].c_str());
  const std::string label = args.size() > 6 ? args[6] : "http";
  const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
  const std::string key = lumora::ApiKeyFor(date, secret);
  const unsigned long long start = CounterStart();
  Totals t;
  Drive(clients, seconds, t, [&](int c) {
    auto io = std::make_shared<asio::io_context>();
    auto sock = std::make_shared<asio::ip::tcp::socket>(*io);
    auto buf = std::make_shared<beast::flat_buffer>();
    const std::string fixedBody = body.For(c + 1, 0);
    return [=, &body, keepAlive = io, n = start](long long& bytes) mutable {  // the socket needs its io_context alive
      try {
        if (!sock->is_open()) sock->connect({asio::ip::make_address("127.0.0.1"), port});
        http::request<http::string_body> rq{verb, path, 11};
        rq.set(http::field::host, "localhost");
        rq.set("Date", date);
        rq.set("x-api-key", key);
        rq.body() = body.Varies() ? body.For(c + 1, n++) : fixedBody;
        rq.prepare_payload();
        http::write(*sock, rq);
        http::response_parser<http::string_body> p;
        p.body_limit(1ull << 31);
        http::read(*sock, *buf, p);
        const auto& answer = p.get();
        bytes = static_cast<long long>(answer.body().size());
        if (answer.result_int() == 200 && answer.body().starts_with(expect)) return true;
        TellOnce("status " + std::to_string(answer.result_int()) + ", " + answer.body().substr(0, 200));
        return false;
      } catch (const std::exception& e) {
        TellOnce(e.what());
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
  const std::string host = argv[2], user = argv[4], pass = argv[5], db = argv[6];
  const Template sql(argv[7]);
  const unsigned port = static_cast<unsigned>(std::atoi(argv[3]));
  const int clients = std::atoi(argv[8]);
  const double seconds = std::atof(argv[9]);
  const std::string label = argv[10];
  const unsigned long long start = CounterStart();
  mysql_library_init(0, nullptr, nullptr);
  Totals t;
  Drive(clients, seconds, t, [&](int c) {
    std::shared_ptr<MYSQL> m(mysql_init(nullptr), mysql_close);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m.get(), host.c_str(), user.c_str(), pass.c_str(), db.c_str(), port, nullptr, 0))
      std::fprintf(stderr, "connect: %s\n", mysql_error(m.get()));
    return [m, &sql, fixed = sql.For(c + 1, 0), c, n = start](long long& bytes) mutable {
      const std::string varied = sql.Varies() ? sql.For(c + 1, n++) : std::string();
      const std::string& text = sql.Varies() ? varied : fixed;
      if (mysql_real_query(m.get(), text.data(), text.size()) != 0) {
        TellOnce(mysql_error(m.get()));
        return false;
      }
      MYSQL_RES* r = mysql_use_result(m.get());
      if (!r) {
        if (mysql_field_count(m.get()) != 0) {
          TellOnce(mysql_error(m.get()));
          return false;
        }
        // A write: one that found no row to change did not do the work.
        const my_ulonglong changed = mysql_affected_rows(m.get());
        if (changed == 0 || changed == static_cast<my_ulonglong>(-1)) {
          TellOnce("no row changed: " + text);
          return false;
        }
        bytes = 0;
        return true;
      }
      const unsigned cols = mysql_num_fields(r);
      long long total = 0;
      while (mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        for (unsigned i = 0; i < cols; ++i) total += static_cast<long long>(len[i]);
      }
      mysql_free_result(r);
      bytes = total;
      return true;
    };
  });
  Report(label.c_str(), seconds, t);
  return 0;
}

int main(int argc, char** argv) {
  int rc = 2;
  if (argc > 1 && std::string(argv[1]) == "http") rc = Http(std::vector<std::string>(argv + 2, argv + argc));
  if (argc > 1 && std::string(argv[1]) == "sql") rc = Sql(argc, argv);
  if (rc == 2)
    std::fprintf(stderr,
                 "usage: loadgen http [--method VERB] [--expect TEXT] PORT PATH BODY CLIENTS SECONDS SECRET [LABEL]\n"
                 "       loadgen sql HOST PORT USER PASSWORD DATABASE SQL CLIENTS SECONDS LABEL\n");
  return rc;
}
