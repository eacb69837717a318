#include "framework/http/HttpServer.h"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <limits>
#include <list>
#include <optional>

#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"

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

constexpr std::size_t kBodyLimit = HttpServer::kBodyLimit;

// Bytes read but not yet parsed: a request head (at most 64 KiB) or a chunk
// header. A chunk extension that never ends meets this limit, not memory's.
constexpr std::size_t kReadBufferLimit = 256 * 1024;

using Clock = std::chrono::steady_clock;

// Descriptors kept for what is not a client connection: database sessions,
// the log, the ini file, the updater's files.
constexpr std::size_t kReservedFiles = 128;

// How long the body of a request answered from its head may take to come in
// and be dropped, and how long a connection that ends with an answer given
// before its request was read whole is drained before it closes.
constexpr std::chrono::seconds kDropTime{1};

// Connections closed to make room, or refused, are logged at most once an
// interval as counts.
constexpr std::chrono::seconds kReportInterval{10};

// Answers given back to the budget before the allocator is asked to return
// its free memory to the system; after how long without such an answer it is
// asked, and how often at most while answers keep coming.
constexpr std::uint64_t kTrimAfterBytes = std::uint64_t(32) << 20;
constexpr std::chrono::seconds kTrimWhenQuietFor{1};
constexpr std::chrono::seconds kTrimWhileBusyEvery{10};

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A client's socket as Beast reads it and Asio writes it: non-blocking
// underneath, each read or write waiting in poll() for at most the timeout
// while no byte can move. A client that stalls, or stays connected without
// sending a request, is let go instead of holding its thread for good.
class TimedStream {
 public:
  TimedStream(tcp::socket& s, std::chrono::milliseconds timeout) : s_(s), timeout_(timeout) {}

  // Reads from now on fail once this moment has passed, however the bytes
  // trickle in; nullopt: only the per-read timeout applies.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return s_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    return Transfer(POLLIN, deadline_, ec, [&] { return s_.read_some(b, ec); });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, beast::error_code& ec) {
    return Transfer(POLLOUT, std::nullopt, ec, [&] { return s_.write_some(b, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = write_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  template <class Op>
  std::size_t Transfer(short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                       beast::error_code& ec, Op op) {
    for (;;) {
      auto wait = timeout_;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ec = asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      const std::size_t n = op();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      pollfd p{s_.native_handle(), events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) {
        ec = asio::error::timed_out;
        return 0;
      }
      if (r < 0 && errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  tcp::socket& s_;
  std::chrono::milliseconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// One client's connection: it reads request heads and bodies and writes
// answers, and knows nothing of what they mean.
class ClientConnection {
 public:
  ClientConnection(tcp::socket& sock, std::chrono::milliseconds ioTimeout)
      : sock_(sock), stream_(sock, ioTimeout), buffer_(kReadBufferLimit) {}

  beast::error_code ReadHead(http::request_parser<http::string_body>& parser,
                             std::chrono::steady_clock::time_point deadline) {
    beast::error_code ec;
    stream_.SetReadDeadline(deadline);
    http::read_header(stream_, buffer_, parser, ec);
    return ec;
  }

  // Reads the body until it is whole; `mayHold(bytes)` is asked as it grows
  // and stops the read (false) when the bytes may not be held.
  beast::error_code ReadBody(http::request_parser<http::string_body>& parser,
                             std::chrono::steady_clock::time_point deadline,
                             const std::function<bool(std::size_t)>& mayHold, bool& refused) {
    beast::error_code ec;
    stream_.SetReadDeadline(deadline);
    refused = false;
    while (!ec && !parser.is_done()) {
      http::read_some(stream_, buffer_, parser, ec);
      if (!ec && !mayHold(parser.get().body().size())) {
        refused = true;
        break;
      }
    }
    stream_.SetReadDeadline(std::nullopt);
    return ec;
  }

  bool Write(std::string_view text) {
    beast::error_code ec;
    asio::write(stream_, asio::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  bool Write(const std::string& head, const std::vector<std::string>& pieces) {
    std::vector<asio::const_buffer> bufs;
    bufs.emplace_back(asio::buffer(head));
    for (const auto& p : pieces)
      if (!p.empty()) bufs.emplace_back(asio::buffer(p));
    beast::error_code ec;
    asio::write(stream_, bufs, ec);
    return !ec;
  }

  // Reads and drops the `length` bytes of a body whose head has been read,
  // keeping none of it; false when they do not come in by the deadline.
  bool DropBody(std::uint64_t length, Clock::time_point deadline) {
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
    buffer_.consume(buffered);
    length -= buffered;
    stream_.SetReadDeadline(deadline);
    char sink[16 * 1024];
    beast::error_code ec;
    while (length > 0 && !ec)
      length -= stream_.read_some(asio::buffer(sink, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, length))), ec);
    stream_.SetReadDeadline(std::nullopt);
    return length == 0;
  }

  // An answer sent before the request was read whole, so the connection ends
  // with it. The client may still be sending; closing at once would reset
  // the connection and could lose the answer, so what it sends is read and
  // dropped for a moment (never kept) before the door closes.
  void RefuseAndClose(std::string_view answer) {
    beast::error_code ec;
    asio::write(stream_, asio::buffer(answer.data(), answer.size()), ec);
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    stream_.SetReadDeadline(Clock::now() + kDropTime);
    char sink[16 * 1024];
    std::size_t dropped = 0;
    while (dropped < 4 * 1024 * 1024) {
      const std::size_t n = stream_.read_some(asio::buffer(sink), ec);
      if (ec) break;
      dropped += n;
    }
  }

  void Finish() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
  }

 private:
  tcp::socket& sock_;
  TimedStream stream_;
  beast::flat_buffer buffer_;
};

constexpr char kTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

WebResponse BusyAnswer() {
  WebResponse r;
  r.status = 503;
  r.contentType = "text/html";
  r.setContent(
      "<html><head><title>Service Unavailable</title></head><body>Too many requests in "
      "progress</body></html>");
  return r;
}

WebResponse ErrorAnswer() {
  WebResponse r;
  r.status = 500;
  r.setContent("<html><body>Internal Server Error</body></html>");
  return r;
}

std::string StatusAndHeaders(const WebResponse& r, bool keepAlive) {
  return "HTTP/1.1 " + std::to_string(r.status) + ' ' + ReasonOf(r.status) + "\r\nContent-Type: " +
         r.contentType + "\r\nContent-Length: " + std::to_string(r.contentLength()) +
         (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

// The whole text of an answer that ends its connection.
std::string ClosingAnswer(const WebResponse& r) { return StatusAndHeaders(r, false) + r.contentText(); }

// Bytes that are no HTTP request (Beast's parse errors), as opposed to a
// client that left or stalled.
bool IsMalformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A request's body is framed by its Content-Length or by one final
// "chunked" coding. Any other transfer coding ("gzip", "identity",
// "chunked, gzip") would leave the body to be read as the next request, and a
// proxy in front that frames it otherwise would let one client's bytes become
// another's request: such a request is refused. Both headers together are
// refused by the parser already.
bool HasOnlyChunkedCoding(const http::request_parser<http::string_body>::value_type& msg) {
  std::size_t codings = 0;
  bool chunked = false, present = false;
  for (const auto& field : msg) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    std::string_view list = field.value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (coding.empty()) continue;
      ++codings;
      chunked = beast::iequals(coding, "chunked");
    }
  }
  return !present || (codings == 1 && chunked);
}

// A request answered from its head (see SetHeadCheck). Its body is never
// held: a small one announced by its length is read and dropped, and the
// connection goes on. A chunked or larger body, or one the client holds back
// until it is asked for (Expect: 100-continue), ends the connection with the
// answer, as does an answer that says so. Returns whether it goes on.
bool AnswerFromHead(ClientConnection& conn, const HeadAnswer& answer,
                    const http::request_parser<http::string_body>& parser, bool keepAlive, bool isHead) {
  const bool noBody = parser.is_done();
  const auto length = parser.content_length();
  const bool smallBody = !noBody && length && *length <= HttpServer::kSmallBody &&
                         !beast::iequals(parser.get()[http::field::expect], "100-continue");
  const bool goesOn = keepAlive && !answer.endsConnection && (noBody || smallBody);
  std::string text = StatusAndHeaders(answer.response, goesOn);
  if (!isHead) text += answer.response.contentText();
  if (!goesOn) {
    conn.RefuseAndClose(text);
    return false;
  }
  return conn.Write(text) && (noBody || conn.DropBody(*length, Clock::now() + kDropTime));
}

// Connections closed to make room for newcomers and connections refused for
// want of room, counted and logged as one line an interval: an attack of
// thousands of connections leaves a few lines, not one a connection.
class ConnectionReport {
 public:
  void LetGo() { Count(letGo_); }
  void Refused() { Count(refused_); }
  // Logs the counts once their interval is up, or at once when forced.
  void Flush(bool force) {
    if (letGo_ + refused_ == 0) return;
    const auto elapsed = Clock::now() - since_;
    if (!force && elapsed < kReportInterval) return;
    LogLine("error: too many open connections: " + std::to_string(letGo_) +
            " waiting connections closed to make room and " + std::to_string(refused_) + " refused in " +
            std::to_string(std::chrono::ceil<std::chrono::seconds>(elapsed).count()) + " s");
    letGo_ = refused_ = 0;
  }

 private:
  void Count(std::size_t& counter) {
    if (letGo_ + refused_ == 0) since_ = Clock::now();
    ++counter;
  }
  std::size_t letGo_ = 0;
  std::size_t refused_ = 0;
  Clock::time_point since_;
};

}  // namespace

std::string PathOf(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  // The absolute form a proxy sends ("http://host:8080/nasabah") names the
  // same path.
  if (const auto scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Escaped characters stand for themselves ("/nas%61bah" is "/nasabah").
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexDigit(target[i + 1])) >= 0 &&
        (lo = HexDigit(target[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  ::mallopt(M_ARENA_MAX, 4);
}

// One client connection, served by a thread of its own, and its place.
struct HttpServer::Client {
  explicit Client(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool waiting = false;  // in the waiting line: its place may go to a newcomer
  bool letGo = false;    // its place went to a newcomer, and it is closing
  // Its node of the waiting line, here while it is out of the line: joining
  // and leaving the line move the node, so neither allocates under the lock
  // every request of every connection takes.
  std::list<Client*> outOfLine{this};
  const std::list<Client*>::iterator inLine = outOfLine.begin();
};

struct HttpServer::Impl {
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread acceptThread;
  std::mutex mu;
  std::condition_variable cv;
  std::list<Client> clients;       // every connection that has a thread
  std::list<Client*> waitingLine;  // those that only wait, the longest waiting first
  std::size_t placesTaken = 0;     // connections that hold a place
  std::size_t places = kMaxConnections;
  ConnectionReport report;         // the accept thread's
  std::atomic<std::size_t> inProgress{0};
  std::atomic<std::size_t> bodyBytes{0};  // request body bytes reserved by connections
  MemoryBudget answerBytes{std::size_t(256) << 20};  // answers built and not yet written
  std::thread trimThread;
  std::mutex trimMu;
  std::condition_variable trimCv;
  bool trimStop = false;

  // The memory of large answers, once given back, stays with the allocator,
  // which keeps what is freed for the next answer (see TuneAllocator). Once
  // answers of some size have been given back, the allocator returns what it
  // holds free to the system when no answer has been given back for a
  // moment, or now and then while they keep coming: a spike of large
  // answers, or clients that ask for them and never read, leaves the process
  // larger than before by at most what each arena keeps free at its top.
  void GiveBackFreedMemory() {
    std::unique_lock lock(trimMu);
    std::uint64_t trimmedAt = answerBytes.givenBack(), seen = trimmedAt;
    auto lastTrim = Clock::now();
    while (!trimCv.wait_for(lock, kTrimWhenQuietFor, [&] { return trimStop; })) {
      const std::uint64_t now = answerBytes.givenBack();
      const bool quiet = now == seen;
      seen = now;
      if (now - trimmedAt < kTrimAfterBytes || !(quiet || Clock::now() - lastTrim >= kTrimWhileBusyEvery)) continue;
      ::malloc_trim(0);
      trimmedAt = now;
      lastTrim = Clock::now();
    }
  }

  // Under mu: the connection that has waited longest is closed and gives its
  // place up; false when no connection only waits.
  bool LetLongestWaitingGo() {
    if (waitingLine.empty()) return false;
    Client* longest = waitingLine.front();
    LeaveLine(*longest);
    longest->letGo = true;
    --placesTaken;
    // Its thread wakes, finds the connection shut and closes it.
    beast::error_code ec;
    longest->socket.shutdown(tcp::socket::shutdown_both, ec);
    report.LetGo();
    return true;
  }
  // The connection only waits from now on, at the end of the line.
  void Wait(Client& client) {
    std::lock_guard lock(mu);
    JoinLine(client);
  }
  // Under mu.
  void JoinLine(Client& client) {
    if (client.letGo || client.waiting) return;
    waitingLine.splice(waitingLine.end(), client.outOfLine, client.inLine);
    client.waiting = true;
  }
  // Under mu.
  void LeaveLine(Client& client) {
    if (!client.waiting) return;
    client.outOfLine.splice(client.outOfLine.end(), waitingLine, client.inLine);
    client.waiting = false;
  }
  // The connection works on a request and keeps its place; false when its
  // place has gone to a newcomer already.
  bool Hold(Client& client) {
    std::lock_guard lock(mu);
    if (client.letGo) return false;
    LeaveLine(client);
    return true;
  }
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
  acceptor->non_blocking(true);
  port_ = acceptor->local_endpoint().port();
  impl_->acceptor = std::move(acceptor);
  // Every connection is a descriptor: as many as the system lets the process
  // have, and never so many that a database session cannot be opened.
  const std::size_t files = RaiseOpenFileLimit(maxConnections_ + kReservedFiles);
  impl_->places = std::min(maxConnections_, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2);
  active_ = true;
  impl_->trimStop = false;
  impl_->trimThread = std::thread([impl = impl_.get()] { impl->GiveBackFreedMemory(); });
  impl_->acceptThread = std::thread([this] { AcceptClients(); });
}

void HttpServer::AcceptClients() {
  Impl& impl = *impl_;
  for (;;) {
    // Woken once a second at least, so the counts of refused connections
    // are logged when their interval is up.
    pollfd p{impl.acceptor->native_handle(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    impl.report.Flush(false);
    if (!active_) return;
    if (ready <= 0) continue;
    tcp::socket sock(impl.io);
    beast::error_code ec;
    impl.acceptor->accept(sock, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      if (!active_) return;
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // No descriptor left for the newcomer: the connection that has waited
        // longest makes room, once its thread has closed it.
        bool madeRoom;
        {
          std::lock_guard lock(impl.mu);
          madeRoom = impl.LetLongestWaitingGo();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(madeRoom ? 5 : 50));
      }
      continue;
    }
    Admit(std::move(sock));
  }
}

void HttpServer::Admit(tcp::socket sock) {
  Impl& impl = *impl_;
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  sock.non_blocking(true, ec);
  std::list<Client>::iterator client;
  {
    std::lock_guard lock(impl.mu);
    if (!active_) return;
    if (impl.placesTaken >= impl.places && !impl.LetLongestWaitingGo()) {
      // Every connection works on a request: this one is turned away.
      impl.report.Refused();
      asio::write(sock, asio::buffer(kBusy, sizeof kBusy - 1), ec);
      return;  // closed as sock goes
    }
    ++impl.placesTaken;
    client = impl.clients.emplace(impl.clients.end(), std::move(sock));
    impl.JoinLine(*client);  // it waits for its first request head
  }
  // The connection is let go (its socket closed) before Stop can see no
  // connection left, so Stop (and the destructor after it) never returns
  // while a socket of this server still exists.
  auto leave = [&impl](std::list<Client>::iterator c) {
    std::lock_guard lock(impl.mu);
    impl.LeaveLine(*c);
    if (!c->letGo) --impl.placesTaken;
    impl.clients.erase(c);
    impl.cv.notify_all();
  };
  try {
    std::thread([this, client, leave] {
      Serve(*client);
      leave(client);
    }).detach();
  } catch (const std::exception& e) {
    // No thread to be had: this client is turned away, the server goes on.
    LogLine(std::string("error: no thread for a client connection: ") + e.what());
    leave(client);
  }
}

void HttpServer::Stop() {
  if (!impl_->acceptor) return;
  {
    std::lock_guard lock(impl_->mu);
    active_ = false;
    // The accept thread may be waiting on the acceptor: it is woken (a
    // listening socket shut down refuses to wait) and the acceptor closed
    // only once that thread is gone.
    ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
    // Shutting a client's socket down wakes its thread, which then closes it;
    // closing it from here could hand its descriptor to another file while
    // that thread still uses it.
    beast::error_code ec;
    for (auto& c : impl_->clients) c.socket.shutdown(tcp::socket::shutdown_both, ec);
  }
  if (impl_->acceptThread.joinable()) {
    // Should the shutdown not wake it, a connection to our own port does.
    beast::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    impl_->acceptThread.join();
  }
  impl_->report.Flush(true);
  {
    std::lock_guard lock(impl_->trimMu);
    impl_->trimStop = true;
  }
  impl_->trimCv.notify_all();
  if (impl_->trimThread.joinable()) impl_->trimThread.join();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->clients.empty(); });
  beast::error_code ec;
  impl_->acceptor->close(ec);
  impl_->acceptor.reset();
}

bool HttpServer::Reserve(std::size_t bytes) {
  std::size_t held = impl_->bodyBytes.load();
  do {
    if (held + bytes > bodyMemory_) return false;
  } while (!impl_->bodyBytes.compare_exchange_weak(held, held + bytes));
  return true;
}

void HttpServer::Unreserve(std::size_t bytes) { impl_->bodyBytes.fetch_sub(bytes); }

void HttpServer::SetAnswerMemory(std::size_t bytes) { impl_->answerBytes.SetLimit(bytes); }

// The body bytes one request holds in the body budget while its body comes
// in and until its answer is built.
class HttpServer::BodyHold {
 public:
  explicit BodyHold(HttpServer& server) : server_(server) {}
  ~BodyHold() { Release(); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Whether a body of `total` bytes may be held: a small one always, a larger
  // one when the budget has room (a chunked body's room grows 64 KiB at least).
  bool Allow(std::size_t total, bool growing) {
    if (total <= kSmallBody || total <= bytes_) return true;
    const std::size_t more = growing ? std::max<std::size_t>(total - bytes_, 64 * 1024) : total - bytes_;
    if (!server_.Reserve(more)) return false;
    bytes_ += more;
    return true;
  }
  void Release() {
    server_.Unreserve(bytes_);
    bytes_ = 0;
  }

 private:
  HttpServer& server_;
  std::size_t bytes_ = 0;
};

WebResponse HttpServer::Answer(const WebRequest& req) {
  WebResponse resp;
  resp.memory = MemoryShare(&impl_->answerBytes);
  // Answers waiting for slow readers hold all the room there is. A request
  // with a large body (a write whose echo is as large) would add to them
  // after its statement has run, so it is not even begun; a small one still
  // is, its first piece of answer always granted.
  if (req.body.size() > kSmallBody && impl_->answerBytes.Full()) {
    LogFailure(req.method, req.path, "too many answer bytes waiting to be written");
    return BusyAnswer();
  }
  // A slot guards the work on the database; it is taken only now, with the
  // whole request in hand, and let go before the answer is written.
  if (impl_->inProgress.fetch_add(1) >= maxInProgress_) {
    impl_->inProgress.fetch_sub(1);
    LogFailure(req.method, req.path, "too many requests in progress");
    return BusyAnswer();
  }
  struct Slot {
    std::atomic<std::size_t>& count;
    ~Slot() { count.fetch_sub(1); }
  } slot{impl_->inProgress};
  try {
    fn_(req, resp);
  } catch (const AnswerMemoryFull& e) {
    LogFailure(req.method, req.path, e.what());
    return BusyAnswer();
  } catch (const std::exception& e) {
    LogFailure(req.method, req.path, e.what());
    return ErrorAnswer();
  } catch (...) {
    LogFailure(req.method, req.path, "unknown error");
    return ErrorAnswer();
  }
  // What was built is held whether or not it fits: it exists already, and
  // the next request finds the budget full.
  resp.memory.Built(resp.contentLength());
  return resp;
}

// Reads requests off one connection and answers them until the client leaves:
// the head, then what the head alone decides (framing, the key), then the
// body within its budget, then the answer, written while it holds its share
// of the answer budget. Only a request that got past the head check holds
// the connection's place; the rest of the time the connection waits in line.
void HttpServer::Serve(Client& client) {
  ClientConnection conn(client.socket, ioTimeout_);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    beast::error_code ec = conn.ReadHead(parser, Clock::now() + headTimeout_);
    if (ec) {
      if (ec == http::error::body_limit) {
        // The announced length alone is too much: refused before any of it is read.
        LogFailure(std::string(parser.get().method_string()), PathOf(parser.get().target()),
                   "request body larger than the limit");
        conn.RefuseAndClose(kTooLarge);
      } else if (IsMalformed(ec) || ec == http::error::buffer_overflow) {
        // Bytes that are no HTTP request get an answer saying so, then the door.
        conn.Write(kBadRequest);
      }
      return;
    }
    auto& msg = parser.get();
    WebRequest req;
    req.method = std::string(msg.method_string());
    req.path = PathOf(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));

    if (!HasOnlyChunkedCoding(msg)) {
      LogFailure(req.method, req.path, "transfer coding other than chunked");
      conn.RefuseAndClose(kBadRequest);
      return;
    }
    // An HTTP/1.0 request with a transfer coding may have been framed
    // otherwise by a 1.0 proxy in front: what follows it on the connection
    // is never read as a request.
    const bool keepAlive =
        msg.keep_alive() && !(msg.version() < 11 && msg.find(http::field::transfer_encoding) != msg.end());
    const bool head = req.method == "HEAD";
    if (headCheck_) {
      if (const auto early = headCheck_(req)) {
        if (!AnswerFromHead(conn, *early, parser, keepAlive, head)) return;
        continue;
      }
    }
    if (!impl_->Hold(client)) return;

    BodyHold hold(*this);
    if (!parser.is_done()) {
      const auto declared = parser.content_length();
      if (declared && !hold.Allow(static_cast<std::size_t>(*declared), false)) {
        LogFailure(req.method, req.path, "too many request body bytes held at once");
        conn.RefuseAndClose(ClosingAnswer(BusyAnswer()));
        return;
      }
      // A client that asks before sending its body (curl does for larger
      // ones) is told to go on rather than left waiting.
      if (beast::iequals(msg[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        conn.Write(kContinue);
      }
      bool refused = false;
      ec = conn.ReadBody(
          parser, Clock::now() + bodyTimeout_,
          // A body of unannounced length (chunked) is counted as it grows.
          [&](std::size_t held) { return declared || hold.Allow(held, true); }, refused);
      if (refused) {
        LogFailure(req.method, req.path, "too many request body bytes held at once");
        conn.RefuseAndClose(ClosingAnswer(BusyAnswer()));
        return;
      }
      if (ec) {
        if (ec == http::error::body_limit) {
          LogFailure(req.method, req.path, "request body larger than the limit");
          conn.RefuseAndClose(kTooLarge);
        } else if (IsMalformed(ec)) {
          conn.RefuseAndClose(kBadRequest);
        }
        return;
      }
    }
    req.hasContentLength = msg.find(http::field::content_length) != msg.end();
    req.body = std::move(msg.body());

    WebResponse resp = Answer(req);
    // The body is let go before the answer is written; the answer's share of
    // the answer budget goes with the answer, once written or dropped.
    std::string().swap(req.body);
    hold.Release();
    static const std::vector<std::string> kNoContent;
    if (!conn.Write(StatusAndHeaders(resp, keepAlive), head ? kNoContent : resp.content) || !keepAlive) {
      conn.Finish();
      return;
    }
    impl_->Wait(client);
  }
}

}  // namespace lumora
