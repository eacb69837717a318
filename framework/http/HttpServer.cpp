#include "framework/http/HttpServer.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/util/Log.h"
#include "framework/util/Memory.h"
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
constexpr std::size_t kHeadLimit = 64 * 1024;

using Clock = std::chrono::steady_clock;
using Parser = http::request_parser<http::string_body>;

// Descriptors kept for what is not a client connection: database sessions,
// the log, the ini file, the updater's files.
constexpr std::size_t kReservedFiles = 128;

// How long the body of a request answered from its head may take to come in
// and be dropped, and how long a connection that ends with an answer given
// before its request was read whole is drained before it closes.
constexpr std::chrono::seconds kDropTime{1};
// At most this much of such a connection is drained.
constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;

// Connections closed to make room, refused connections and requests refused
// before their key was checked are logged at most once an interval as counts,
// after the first few refused requests of the interval as sample lines.
constexpr std::chrono::seconds kReportInterval{10};
constexpr std::size_t kSampleLines = 3;

// How the allocator gives memory back (see GiveBackFreedMemory): while
// answers are given back, what it holds free goes back once it is more than
// this, looked at every second; once none has been given back for a while
// (and some had been), all of it goes back.
constexpr std::size_t kKeepFreeWhileBusy = std::size_t(256) << 20;
constexpr std::chrono::seconds kTrimCheckEvery{1};
constexpr std::chrono::seconds kTrimWhenQuietFor{15};
constexpr std::uint64_t kTrimAfterBytes = std::uint64_t(32) << 20;

// How long the thread that answered a request waits for the connection's
// next one before it hands the connection back to the loop: a client that
// asks again at once (most keep-alive clients) is served without a hand-over.
constexpr std::chrono::milliseconds kStayFor{250};
// How often the loop looks for connections whose time is up.
constexpr std::chrono::milliseconds kSweepEvery{50};
// A thread with nothing to do gives back what its arena keeps free after a
// few seconds, and ends after a minute: requests that come in bursts some
// seconds apart find a thread ready.
constexpr std::chrono::seconds kIdleThreadReleasesAfter{5};
constexpr std::chrono::seconds kIdleThreadFor{60};

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A client's socket as Beast reads it and Asio writes it on a request's own
// thread: the bare descriptor, non-blocking, each read or write waiting in
// poll() for at most the timeout while no byte can move. A client that
// stalls is let go instead of holding the thread for good. The descriptor is
// out of the loop's poller meanwhile, so the loop is not woken by what moves
// on it.
class TimedStream {
 public:
  TimedStream(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

  // Reads from now on fail once this moment has passed, however the bytes
  // trickle in; nullopt: only the per-read timeout applies.
  void SetReadDeadline(std::optional<Clock::time_point> d) { deadline_ = d; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    iovec parts[kParts];
    const int n = Gather(buffers, parts, ec);
    return n == 0 ? 0 : Transfer(POLLIN, deadline_, ec, [&] { return ::readv(fd_, parts, n); });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    iovec parts[kParts];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(Gather(buffers, parts, ec));
    return message.msg_iovlen == 0 ? 0
                                   : Transfer(POLLOUT, std::nullopt, ec,
                                              [&] { return ::sendmsg(fd_, &message, MSG_NOSIGNAL); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    beast::error_code ec;
    const std::size_t n = write_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  static constexpr int kParts = 16;

  // The first pieces of a buffer sequence, as the system takes them. None:
  // nothing to move, which succeeds at once.
  template <class Buffers>
  static int Gather(const Buffers& buffers, iovec (&parts)[kParts], beast::error_code& ec) {
    ec = {};
    int n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n < kParts;
         ++it) {
      const auto piece = asio::buffer(*it);
      if (piece.size() == 0) continue;
      parts[n].iov_base = const_cast<void*>(static_cast<const void*>(piece.data()));
      parts[n].iov_len = piece.size();
      ++n;
    }
    return n;
  }

  template <class Op>
  std::size_t Transfer(short events, std::optional<Clock::time_point> deadline, beast::error_code& ec, Op op) {
    for (;;) {
      auto wait = timeout_;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
          ec = asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      const ssize_t n = op();
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = asio::error::eof;  // the client closed its side
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      pollfd p{fd_, events, 0};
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

  int fd_;
  std::chrono::milliseconds timeout_;
  std::optional<Clock::time_point> deadline_;
};

// One client's connection as a request's thread reads and writes it; it knows
// nothing of what the bytes mean. The buffer is the connection's own: bytes
// the loop read past a head are the start of its body.
class ClientConnection {
 public:
  ClientConnection(int fd, beast::flat_buffer& buffer, std::chrono::milliseconds ioTimeout)
      : fd_(fd), stream_(fd, ioTimeout), buffer_(buffer) {}

  // Whether bytes (or the client's leaving) come within `wait`.
  bool Readable(std::chrono::milliseconds wait) {
    if (buffer_.size() > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, static_cast<int>(wait.count()))) < 0 && errno == EINTR) {
    }
    return r != 0;
  }

  beast::error_code ReadHead(Parser& parser, Clock::time_point deadline) {
    beast::error_code ec;
    stream_.SetReadDeadline(deadline);
    http::read_header(stream_, buffer_, parser, ec);
    return ec;
  }

  // Reads the body until it is whole; `mayHold(bytes)` is asked as it grows
  // and stops the read (false) when the bytes may not be held.
  beast::error_code ReadBody(Parser& parser, Clock::time_point deadline,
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
    if (::shutdown(fd_, SHUT_WR) != 0) return;
    stream_.SetReadDeadline(Clock::now() + kDropTime);
    char sink[16 * 1024];
    std::size_t dropped = 0;
    while (dropped < kDrainLimit) {
      const std::size_t n = stream_.read_some(asio::buffer(sink), ec);
      if (ec) break;
      dropped += n;
    }
  }

  void Finish() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
  TimedStream stream_;
  beast::flat_buffer& buffer_;
};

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
bool HasOnlyChunkedCoding(const Parser::value_type& msg) {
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

// An HTTP/1.0 request with a transfer coding may have been framed otherwise
// by a 1.0 proxy in front: what follows it on the connection is never read
// as a request.
bool KeepsAlive(const Parser::value_type& msg) {
  return msg.keep_alive() && !(msg.version() < 11 && msg.find(http::field::transfer_encoding) != msg.end());
}

WebRequest HeadOf(const Parser::value_type& msg) {
  WebRequest head;
  head.method = std::string(msg.method_string());
  head.path = PathOf(msg.target());
  for (const auto& f : msg) head.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return head;
}

// What a request answered from its head (see SetHeadCheck) is sent, and what
// follows. Its body is never held: a small one announced by its length is
// read and dropped, and the connection goes on. A chunked or larger body, or
// one the client holds back until it is asked for (Expect: 100-continue),
// ends the connection with the answer, as does an answer that says so.
struct EarlyAnswer {
  std::string text;  // status line, headers and, but for HEAD, content
  bool goesOn = false;
  std::uint64_t bodyToDrop = 0;
};

EarlyAnswer PlanEarlyAnswer(const HeadAnswer& answer, const Parser& parser, bool keepAlive, bool isHead) {
  const bool noBody = parser.is_done();
  const auto length = parser.content_length();
  const bool smallBody = !noBody && length && *length <= HttpServer::kSmallBody &&
                         !beast::iequals(parser.get()[http::field::expect], "100-continue");
  EarlyAnswer early;
  early.goesOn = keepAlive && !answer.endsConnection && (noBody || smallBody);
  early.text = StatusAndHeaders(answer.response, early.goesOn);
  if (!isHead) early.text += answer.response.contentText();
  if (early.goesOn && !noBody) early.bodyToDrop = *length;
  return early;
}

// Connections closed to make room for newcomers, connections refused for want
// of room, and requests refused before their key was checked (their bytes
// are anyone's): counted and logged as a line or two an interval. An attack
// of thousands of connections or requests a second leaves a few lines, not
// one each. The first few refused requests of an interval are logged as
// sample lines, their text cut, so the operator sees what they looked like.
class RefusalReport {
 public:
  enum Kind { kTooLarge, kCoding, kMalformed, kKinds };

  void LetGo() { Count(letGo_); }
  void Refused() { Count(refused_); }
  // A request refused before its key was checked: its line, while the
  // interval has room for samples, else a count.
  void RefusedRequest(Kind kind, std::string_view method, std::string_view path) {
    {
      std::lock_guard lock(mu_);
      Begin();
      if (samples_ >= kSampleLines) {
        ++requests_[kind];
        return;
      }
      ++samples_;
    }
    if (kind == kMalformed)
      LogLine("error: a request head that is no HTTP");
    else
      LogFailure(method, path, Message(kind));
  }
  // Logs the counts once their interval is up, or at once when forced.
  void Flush(bool force) {
    std::string connections, requests;
    {
      std::lock_guard lock(mu_);
      if (!open_) return;
      const auto elapsed = Clock::now() - since_;
      if (!force && elapsed < kReportInterval) return;
      const std::string seconds =
          std::to_string(std::chrono::ceil<std::chrono::seconds>(elapsed).count()) + " s";
      if (letGo_ + refused_ > 0)
        connections = "error: too many open connections: " + std::to_string(letGo_) +
                      " waiting connections closed to make room and " + std::to_string(refused_) +
                      " refused in " + seconds;
      std::size_t total = 0;
      std::string kinds;
      for (int k = 0; k < kKinds; ++k) {
        if (requests_[k] == 0) continue;
        total += requests_[k];
        kinds += (kinds.empty() ? ": " : ", ") + std::to_string(requests_[k]) + ' ' +
                 CountedAs(static_cast<Kind>(k));
      }
      if (total > 0)
        requests = "error: " + std::to_string(total) + " more requests refused before their key was checked in " +
                   seconds + kinds;
      letGo_ = refused_ = samples_ = 0;
      requests_.fill(0);
      open_ = false;
    }
    if (!connections.empty()) LogLine(connections);
    if (!requests.empty()) LogLine(requests);
  }

 private:
  static const char* Message(Kind kind) {
    switch (kind) {
      case kTooLarge: return "request body larger than the limit";
      case kCoding: return "transfer coding other than chunked";
      default: return "request head that is no HTTP";
    }
  }
  static const char* CountedAs(Kind kind) {
    switch (kind) {
      case kTooLarge: return "with a body larger than the limit";
      case kCoding: return "with a transfer coding other than chunked";
      default: return "with a head that is no HTTP";
    }
  }
  void Count(std::size_t& counter) {
    std::lock_guard lock(mu_);
    Begin();
    ++counter;
  }
  // Under mu_: the first event after a flush opens an interval.
  void Begin() {
    if (open_) return;
    open_ = true;
    since_ = Clock::now();
  }
  std::mutex mu_;
  bool open_ = false;
  Clock::time_point since_;
  std::size_t letGo_ = 0;
  std::size_t refused_ = 0;
  std::size_t samples_ = 0;
  std::array<std::size_t, kKinds> requests_{};
};

// A head that could not be read whole: nothing for a client that left or
// stalled; otherwise the refusal it is sent, counted, and whether the
// connection is drained before it closes (the client may still be sending
// the body it announced).
struct HeadRefusal {
  std::string_view answer;
  bool drains = false;
};

std::optional<HeadRefusal> RefusalOf(const beast::error_code& ec, const Parser& parser, RefusalReport& report) {
  if (ec == http::error::body_limit) {
    // The announced length alone is too much: refused before any of it is read.
    report.RefusedRequest(RefusalReport::kTooLarge, parser.get().method_string(), PathOf(parser.get().target()));
    return HeadRefusal{kTooLarge, true};
  }
  if (IsMalformed(ec) || ec == http::error::buffer_overflow) {
    // Bytes that are no HTTP request get an answer saying so, then the door.
    report.RefusedRequest(RefusalReport::kMalformed, {}, {});
    return HeadRefusal{kBadRequest, false};
  }
  return std::nullopt;
}

// Threads for requests in progress: the one that has waited for work the
// shortest time takes the next request, or a new one when none waits; one
// that finds nothing to do for a while ends. Taking the most recently idle
// thread keeps a client's requests on the thread (and the allocator's arena)
// that served its last one, so what that request freed is what the next one
// takes, rather than every arena growing to the largest answer in turn.
class Workers {
 public:
  ~Workers() { Close(); }
  // False when no thread could be had for the job (it is dropped).
  bool Run(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Waiting* thread = idle_.back();
        idle_.pop_back();
        thread->job = std::move(job);
        thread->wake.notify_one();
        return true;
      }
      ++live_;
    }
    try {
      std::thread([this, first = std::move(job)]() mutable {
        first();
        first = nullptr;
        Work();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(mu_);
      --live_;
      done_.notify_all();
      return false;
    }
  }
  // Ends every thread once its job is done.
  void Close() {
    std::unique_lock lock(mu_);
    closing_ = true;
    for (Waiting* thread : idle_) thread->wake.notify_one();
    done_.wait(lock, [this] { return live_ == 0; });
    closing_ = false;
  }

 private:
  struct Waiting {
    std::condition_variable wake;
    std::function<void()> job;
  };

  void Work() {
    Waiting self;
    std::unique_lock lock(mu_);
    const auto woken = [&] { return self.job || closing_; };
    while (!closing_) {
      idle_.push_back(&self);
      if (!self.wake.wait_for(lock, kIdleThreadReleasesAfter, woken)) {
        lock.unlock();
        GiveBackThreadMemory();
        lock.lock();
        self.wake.wait_for(lock, kIdleThreadFor - kIdleThreadReleasesAfter, woken);
      }
      if (!self.job) {  // nothing came, or the server stops
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        break;
      }
      auto job = std::move(self.job);
      self.job = nullptr;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    --live_;
    done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Waiting*> idle_;  // the most recently idle last
  std::size_t live_ = 0;
  bool closing_ = false;
};

// A client's address as the rule of who makes room counts it: an IPv4
// address, or an IPv6 address's /64, which one holder has whole.
using PeerKey = std::array<unsigned char, 16>;

PeerKey KeyOf(const tcp::endpoint& peer) {
  PeerKey key{};
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), key.begin());
    key[15] = 4;
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.begin() + 8, key.begin());
    key[15] = 6;
  }
  return key;
}

struct PeerKeyHash {
  std::size_t operator()(const PeerKey& key) const {
    std::uint64_t a, b;
    std::memcpy(&a, key.data(), 8);
    std::memcpy(&b, key.data() + 8, 8);
    return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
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

// One client connection. The loop thread owns it while it waits for a
// request head (or is answered from one); a request's thread owns it from a
// head that passed the head check until it hands it back. While a thread
// owns it, its descriptor is out of the socket (and the loop's poller).
struct HttpServer::Client {
  Client(tcp::socket s, tcp family, Peer& p) : socket(std::move(s)), protocol(family), peer(&p) {}
  tcp::socket socket;
  tcp protocol;
  int fd = -1;  // the descriptor while a request's thread owns it
  beast::flat_buffer buffer{kReadBufferLimit};
  std::optional<Parser> parser;
  WebRequest request;  // the one a request's thread serves

  // Under the server's lock.
  Peer* peer;
  bool onLoop = true;    // owned by the loop thread, else by a request's thread
  bool waiting = false;  // in its address's waiting line: its place may go to a newcomer
  bool letGo = false;    // its place went to a newcomer, and it is closing
  Clock::time_point waitingSince;
  // Its node of its address's waiting line, here while it is out of the
  // line: joining and leaving the line move the node, so neither allocates
  // under the lock every request of every connection takes.
  std::list<Client*> outOfLine{this};
  const std::list<Client*>::iterator inLine = outOfLine.begin();
  std::list<std::shared_ptr<Client>>::iterator registered;

  // The loop thread's own.
  bool closed = false;
  bool readingHead = false;
  Clock::time_point deadline = Clock::time_point::max();  // closed once it passes
  Clock::time_point lastByte;                            // while reading a head
  std::string pending;                                   // an answer being written
  std::uint64_t toDrop = 0;                              // body bytes to drop
};

// The connections of one address (see KeyOf).
struct HttpServer::Peer {
  // The addresses with waiting connections, ranked by the connections they
  // hold and then by how long their longest-waiting connection has waited:
  // the last one gives up a connection when a newcomer needs a place.
  struct Rank {
    std::size_t connections;
    Clock::time_point longestWaitingSince;
    Peer* peer;
    bool operator<(const Rank& o) const {
      if (connections != o.connections) return connections < o.connections;
      if (longestWaitingSince != o.longestWaitingSince) return longestWaitingSince > o.longestWaitingSince;
      return std::less<Peer*>()(peer, o.peer);
    }
  };
  using Ranking = std::set<Rank>;

  PeerKey key;
  std::size_t connections = 0;
  std::list<Client*> line;  // those that only wait, the longest waiting first
  bool ranked = false;
  Ranking::iterator rank;
  Ranking::node_type spare;  // its ranking node while it is not ranked
};

struct HttpServer::Impl {
  explicit Impl(HttpServer& s) : server(s) {}
  HttpServer& server;

  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  tcp::endpoint acceptedFrom;
  asio::steady_timer sweepTimer{io};
  asio::steady_timer retryTimer{io};
  std::thread loop;
  std::vector<std::shared_ptr<Client>> expired;  // the sweep's

  std::mutex mu;
  std::condition_variable cv;
  std::list<std::shared_ptr<Client>> clients;  // every open connection
  std::unordered_map<PeerKey, Peer, PeerKeyHash> peers;
  Peer::Ranking ranking;
  std::size_t placesTaken = 0;  // connections that hold a place
  std::size_t places = kMaxConnections;

  RefusalReport report;
  Workers workers;
  std::atomic<std::size_t> inProgress{0};
  std::atomic<std::size_t> bodyBytes{0};  // request body bytes reserved by connections
  MemoryBudget answerBytes{std::size_t(256) << 20};  // answers built and not yet written
  std::thread trimThread;
  std::mutex trimMu;
  std::condition_variable trimCv;
  bool trimStop = false;

  // The memory of answers, once given back, stays with the allocator, which
  // keeps what is freed for the next answer: memory given to the system costs
  // a page fault a page when it is taken again, so while answers keep coming
  // the allocator keeps what it holds free unless that grows past a floor
  // (kKeepFreeWhileBusy). Once no answer has been given back for
  // kTrimWhenQuietFor, it gives back all it holds free: a spike of large
  // answers, or clients that ask for them and never read, does not leave the
  // process larger for good, and requests that come in bursts some seconds
  // apart find their memory still there.
  void GiveBackFreedMemory() {
    std::unique_lock lock(trimMu);
    std::uint64_t seen = answerBytes.givenBack(), trimmedAt = seen;
    auto lastGiven = Clock::now();
    while (!trimCv.wait_for(lock, kTrimCheckEvery, [&] { return trimStop; })) {
      const std::uint64_t given = answerBytes.givenBack();
      if (given != seen) {
        seen = given;
        lastGiven = Clock::now();
        GiveBackFreeMemory(kKeepFreeWhileBusy);
      } else if (given - trimmedAt >= kTrimAfterBytes && Clock::now() - lastGiven >= kTrimWhenQuietFor) {
        GiveBackFreeMemory();
        trimmedAt = given;
      }
    }
  }

  // ---- places, waiting lines and who makes room; all under mu

  void Rerank(Peer& peer) {
    if (peer.line.empty()) {
      if (peer.ranked) peer.spare = ranking.extract(peer.rank);
      peer.ranked = false;
      return;
    }
    const Peer::Rank rank{peer.connections, peer.line.front()->waitingSince, &peer};
    // The node moves in and out of the ranking: nothing is allocated but for
    // an address's first ranking.
    Peer::Ranking::node_type node = peer.ranked ? ranking.extract(peer.rank) : std::move(peer.spare);
    if (node) {
      node.value() = rank;
      peer.rank = ranking.insert(std::move(node)).position;
    } else {
      peer.rank = ranking.insert(rank).first;
    }
    peer.ranked = true;
  }
  // The connection only waits from now on, at the end of its address's line.
  void JoinLine(Client& client) {
    if (client.letGo || client.waiting) return;
    Peer& peer = *client.peer;
    client.waitingSince = Clock::now();
    const bool first = peer.line.empty();
    peer.line.splice(peer.line.end(), client.outOfLine, client.inLine);
    client.waiting = true;
    if (first) Rerank(peer);
  }
  void LeaveLine(Client& client) {
    if (!client.waiting) return;
    Peer& peer = *client.peer;
    const bool wasFirst = peer.line.front() == &client;
    client.outOfLine.splice(client.outOfLine.end(), peer.line, client.inLine);
    client.waiting = false;
    if (wasFirst) Rerank(peer);
  }
  // A newcomer needs a place: the longest-waiting connection of the address
  // that holds the most connections gives its place up and is closed (by the
  // loop at once, or by its thread, woken). False when no connection only
  // waits.
  bool LetOneGo() {
    if (ranking.empty()) return false;
    Client& client = *ranking.rbegin()->peer->line.front();
    LeaveLine(client);
    client.letGo = true;
    --placesTaken;
    report.LetGo();
    if (client.onLoop) {
      client.closed = true;
      Forget(client);
    } else {
      ::shutdown(client.fd, SHUT_RDWR);
    }
    return true;
  }
  // The connection is closed and forgotten; the client object itself lives
  // on while a handler of it still runs. Closing under the lock keeps its
  // descriptor from going to a newcomer while the loop may still shut it down.
  void Forget(Client& client) {
    LeaveLine(client);
    Peer& peer = *client.peer;
    --peer.connections;
    Rerank(peer);
    if (peer.connections == 0) {
      const PeerKey key = peer.key;
      peers.erase(key);
    }
    if (!client.letGo) --placesTaken;
    if (client.fd >= 0) {
      ::close(client.fd);
      client.fd = -1;
    } else {
      beast::error_code ec;
      client.socket.close(ec);
    }
    clients.erase(client.registered);  // may destroy the client: the last step
    cv.notify_all();
  }

  // The head check's answer; a check that fails answers the error page and
  // ends the connection.
  std::optional<HeadAnswer> CheckHead(const WebRequest& head) {
    if (!server.headCheck_) return std::nullopt;
    try {
      return server.headCheck_(head);
    } catch (const std::exception& e) {
      LogFailure(head.method, head.path, e.what());
      HeadAnswer answer;
      answer.response = ErrorAnswer();
      answer.endsConnection = true;
      return answer;
    }
  }

  // ---- the loop thread

  void AcceptNext() {
    acceptor->async_accept(acceptedFrom, [this](beast::error_code ec, tcp::socket socket) {
      if (!server.active_) return;
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // No descriptor left for the newcomer: a waiting connection makes
        // room, and the next accept comes after a pause.
        bool madeRoom;
        {
          std::lock_guard lock(mu);
          madeRoom = LetOneGo();
        }
        retryTimer.expires_after(std::chrono::milliseconds(madeRoom ? 5 : 50));
        retryTimer.async_wait([this](beast::error_code e) {
          if (!e && server.active_) AcceptNext();
        });
        return;
      }
      if (!ec) Admit(std::move(socket));
      AcceptNext();
    });
  }

  void Admit(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(mu);
      if (placesTaken >= places && !LetOneGo()) {
        // Every connection works on a request: this one is turned away.
        report.Refused();
        socket.write_some(asio::buffer(kBusy, sizeof kBusy - 1), ec);
        return;  // closed as the socket goes
      }
      ++placesTaken;
      const PeerKey key = KeyOf(acceptedFrom);
      Peer& peer = peers[key];
      peer.key = key;
      ++peer.connections;
      client = std::make_shared<Client>(std::move(socket), acceptedFrom.protocol(), peer);
      client->registered = clients.insert(clients.end(), client);
      Rerank(peer);
      JoinLine(*client);  // it waits for its first request head
    }
    ReadHead(client);
  }

  // A connection a request's thread gave back: its descriptor is the loop's
  // socket again. False (and closed) when the poller does not take it.
  bool Adopt(Client& client) {
    beast::error_code ec;
    client.socket.assign(client.protocol, client.fd, ec);
    if (!ec) {
      client.fd = -1;
      return true;
    }
    client.closed = true;
    std::lock_guard lock(mu);
    Forget(client);
    return false;
  }

  void Close(const std::shared_ptr<Client>& client) {
    if (client->closed) return;
    client->closed = true;
    std::lock_guard lock(mu);
    Forget(*client);
  }

  // Waits for the next request head, which must come whole within the head
  // timeout, and with no pause longer than the I/O timeout.
  void ReadHead(const std::shared_ptr<Client>& client) {
    client->parser.emplace();
    client->parser->body_limit(kBodyLimit);
    client->parser->header_limit(kHeadLimit);
    client->readingHead = true;
    client->lastByte = Clock::now();
    client->deadline = client->lastByte + server.headTimeout_;
    ParseHead(client);
  }

  void ParseHead(const std::shared_ptr<Client>& client) {
    Parser& parser = *client->parser;
    if (client->buffer.size() > 0) {
      beast::error_code ec;
      client->buffer.consume(parser.put(client->buffer.data(), ec));
      if (ec != http::error::need_more) {
        client->readingHead = false;
        OnHead(client, ec);  // the whole head, or bytes that are none
        return;
      }
    }
    const std::size_t room = beast::read_size(client->buffer, 65536);
    if (room == 0) {
      client->readingHead = false;
      OnHead(client, http::error::buffer_overflow);
      return;
    }
    client->socket.async_read_some(client->buffer.prepare(room),
                                   [this, client](beast::error_code ec, std::size_t n) {
                                     if (client->closed) return;
                                     client->buffer.commit(n);
                                     if (ec) {
                                       Close(client);  // the client left
                                       return;
                                     }
                                     client->lastByte = Clock::now();
                                     ParseHead(client);
                                   });
  }

  void OnHead(const std::shared_ptr<Client>& client, const beast::error_code& ec) {
    Parser& parser = *client->parser;
    if (ec) {
      const auto refusal = RefusalOf(ec, parser, report);
      if (!refusal) {
        Close(client);
      } else if (refusal->drains) {
        RefuseAndClose(client, std::string(refusal->answer));
      } else {
        Send(client, std::string(refusal->answer), [this, client] { Close(client); });
      }
      return;
    }
    auto& msg = parser.get();
    WebRequest head = HeadOf(msg);
    if (!HasOnlyChunkedCoding(msg)) {
      report.RefusedRequest(RefusalReport::kCoding, head.method, head.path);
      RefuseAndClose(client, kBadRequest);
      return;
    }
    const bool keepAlive = KeepsAlive(msg);
    if (const auto early = CheckHead(head)) {
      AnswerEarly(client, PlanEarlyAnswer(*early, parser, keepAlive, head.method == "HEAD"));
      return;
    }
    // A request that needs its body and its answer: a thread of its own takes
    // the connection, which keeps its place while the request is worked on.
    beast::error_code released;
    {
      std::lock_guard lock(mu);
      LeaveLine(*client);
      client->fd = client->socket.release(released);
      if (!released) client->onLoop = false;
    }
    if (released) {
      Close(client);
      return;
    }
    client->deadline = Clock::time_point::max();
    client->request = std::move(head);
    if (!workers.Run([this, client, keepAlive] { Serve(client, keepAlive); })) {
      LogFailure(client->request.method, client->request.path, "no thread for the request");
      {
        std::lock_guard lock(mu);
        client->onLoop = true;
      }
      if (Adopt(*client)) RefuseAndClose(client, ClosingAnswer(BusyAnswer()));
    }
  }

  void AnswerEarly(const std::shared_ptr<Client>& client, EarlyAnswer early) {
    if (!early.goesOn) {
      RefuseAndClose(client, std::move(early.text));
      return;
    }
    Send(client, std::move(early.text), [this, client, length = early.bodyToDrop] {
      if (length == 0) {
        ReadHead(client);
        return;
      }
      const std::size_t buffered =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, client->buffer.size()));
      client->buffer.consume(buffered);
      client->toDrop = length - buffered;
      client->deadline = Clock::now() + kDropTime;
      Drop(client, [this, client] { ReadHead(client); });
    });
  }

  // Writes the text; then does what follows, or closes a client that stopped
  // taking bytes or left.
  template <class Then>
  void Send(const std::shared_ptr<Client>& client, std::string text, Then then) {
    client->pending = std::move(text);
    client->deadline = Clock::now() + server.ioTimeout_;
    asio::async_write(client->socket, asio::buffer(client->pending),
                      [this, client, then = std::move(then)](beast::error_code ec, std::size_t) mutable {
                        if (client->closed) return;
                        std::string().swap(client->pending);
                        if (ec) {
                          Close(client);
                          return;
                        }
                        then();
                      });
  }

  // Reads and drops client->toDrop bytes, never keeping them, by the
  // client's deadline; then does what follows. A client that leaves first is
  // closed.
  template <class Then>
  void Drop(const std::shared_ptr<Client>& client, Then then) {
    if (client->toDrop == 0) {
      then();
      return;
    }
    // Bytes dropped are read into one sink: what lands there is never looked at.
    static char sink[16 * 1024];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, client->toDrop));
    client->socket.async_read_some(asio::buffer(sink, n), [this, client, then = std::move(then)](
                                                              beast::error_code ec, std::size_t got) mutable {
      if (client->closed) return;
      if (ec) {
        Close(client);
        return;
      }
      client->toDrop -= got;
      Drop(client, std::move(then));
    });
  }

  // An answer sent before the request was read whole, so the connection ends
  // with it; what the client still sends is dropped for a moment first (see
  // ClientConnection::RefuseAndClose).
  void RefuseAndClose(const std::shared_ptr<Client>& client, std::string answer) {
    Send(client, std::move(answer), [this, client] {
      beast::error_code ec;
      client->socket.shutdown(tcp::socket::shutdown_send, ec);
      client->toDrop = kDrainLimit;
      client->deadline = Clock::now() + kDropTime;
      Drop(client, [this, client] { Close(client); });
    });
  }

  // Closes the connections the loop holds whose time is up, and logs the
  // counts of the report when theirs is.
  void Sweep() {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu);
      for (const auto& client : clients) {
        if (!client->onLoop || client->closed) continue;
        if (now >= client->deadline || (client->readingHead && now - client->lastByte >= server.ioTimeout_))
          expired.push_back(client);
      }
      for (const auto& client : expired) {
        client->closed = true;
        Forget(*client);
      }
    }
    expired.clear();
    report.Flush(false);
    sweepTimer.expires_after(kSweepEvery);
    sweepTimer.async_wait([this](beast::error_code ec) {
      if (!ec && server.active_) Sweep();
    });
  }

  // The server stops: the loop closes what it holds and wakes the threads of
  // the rest, which close theirs.
  void CloseEverything() {
    beast::error_code ec;
    acceptor->close(ec);
    sweepTimer.cancel();
    retryTimer.cancel();
    std::lock_guard lock(mu);
    for (const auto& client : clients) {
      if (client->onLoop)
        expired.push_back(client);
      else
        ::shutdown(client->fd, SHUT_RDWR);
    }
    for (const auto& client : expired) {
      client->closed = true;
      Forget(*client);
    }
    expired.clear();
  }

  // ---- a request's thread

  // Serves requests off the connection, from a head that passed the head
  // check, for as long as the client asks again at once; then hands the
  // connection back to the loop, or closes it.
  void Serve(const std::shared_ptr<Client>& client, bool keepAlive) {
    ClientConnection conn(client->fd, client->buffer, server.ioTimeout_);
    for (;;) {
      if (!ServeRequest(conn, *client, keepAlive)) break;
      {
        std::lock_guard lock(mu);
        JoinLine(*client);
      }
      if (!NextRequest(conn, client, keepAlive)) return;
      if (!server.active_) break;
      std::lock_guard lock(mu);
      // Its place went to a newcomer while it waited.
      if (client->letGo) break;
      LeaveLine(*client);
    }
    std::lock_guard lock(mu);
    Forget(*client);
  }

  // Waits a moment for the connection's next request and reads its head; a
  // request the head check answers is answered here, and the wait goes on.
  // True with a request to serve; false when the connection is done with
  // here: handed back to the loop, or closed.
  bool NextRequest(ClientConnection& conn, const std::shared_ptr<Client>& client, bool& keepAlive) {
    WebRequest& request = client->request;
    for (;;) {
      if (!conn.Readable(kStayFor)) {
        std::lock_guard lock(mu);
        if (client->letGo || !server.active_) {
          Forget(*client);
          return false;
        }
        client->onLoop = true;
        asio::post(io, [this, client] {
          if (!client->closed && Adopt(*client)) ReadHead(client);
        });
        return false;
      }
      Parser& parser = client->parser.emplace();
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeadLimit);
      beast::error_code ec = conn.ReadHead(parser, Clock::now() + server.headTimeout_);
      if (!ec) {
        request = HeadOf(parser.get());
        if (!HasOnlyChunkedCoding(parser.get())) {
          report.RefusedRequest(RefusalReport::kCoding, request.method, request.path);
          conn.RefuseAndClose(kBadRequest);
          break;
        }
        keepAlive = KeepsAlive(parser.get());
        const auto early = CheckHead(request);
        if (!early) return true;
        const EarlyAnswer answer = PlanEarlyAnswer(*early, parser, keepAlive, request.method == "HEAD");
        if (!answer.goesOn) {
          conn.RefuseAndClose(answer.text);
          break;
        }
        if (!conn.Write(answer.text) ||
            (answer.bodyToDrop > 0 && !conn.DropBody(answer.bodyToDrop, Clock::now() + kDropTime)))
          break;
        continue;
      }
      if (const auto refusal = RefusalOf(ec, parser, report)) {
        if (refusal->drains)
          conn.RefuseAndClose(refusal->answer);
        else
          conn.Write(refusal->answer);
      }
      break;
    }
    std::lock_guard lock(mu);
    Forget(*client);
    return false;
  }

  // Reads the body within its budget, answers the request and writes the
  // answer, which holds its share of the answer budget until written. True
  // when the connection goes on.
  bool ServeRequest(ClientConnection& conn, Client& client, bool keepAlive);
};

HttpServer::HttpServer(RequestFn fn, std::size_t maxInProgress)
    : impl_(std::make_unique<Impl>(*this)), fn_(std::move(fn)), maxInProgress_(maxInProgress) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Listen(std::uint16_t port, const std::string& address) {
  if (active_) return;
  Impl& impl = *impl_;
  auto acceptor = std::make_unique<tcp::acceptor>(impl.io);
  const tcp::endpoint ep(asio::ip::make_address(address), port);
  acceptor->open(ep.protocol());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(ep);  // throws when the port is taken
  acceptor->listen(asio::socket_base::max_listen_connections);
  port_ = acceptor->local_endpoint().port();
  impl.acceptor = std::move(acceptor);
  // Every connection is a descriptor: as many as the system lets the process
  // have, and never so many that a database session cannot be opened.
  const std::size_t files = RaiseOpenFileLimit(maxConnections_ + kReservedFiles);
  impl.places = std::min(maxConnections_, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2);
  active_ = true;
  impl.trimStop = false;
  impl.trimThread = std::thread([&impl] { impl.GiveBackFreedMemory(); });
  impl.io.restart();
  impl.AcceptNext();
  impl.Sweep();
  impl.loop = std::thread([&impl] {
    // A handler that throws (no memory for one more connection) costs that
    // connection, never the loop.
    for (;;) {
      try {
        impl.io.run();
        return;
      } catch (const std::exception& e) {
        LogLine(std::string("error: the listener's loop: ") + e.what());
      }
    }
  });
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  if (!impl.loop.joinable()) return;
  {
    std::lock_guard lock(impl.mu);
    active_ = false;
  }
  asio::post(impl.io, [&impl] { impl.CloseEverything(); });
  {
    // Every connection is closed before Stop returns, so Stop (and the
    // destructor after it) never returns while a socket of this server exists.
    std::unique_lock lock(impl.mu);
    impl.cv.wait(lock, [&] { return impl.clients.empty(); });
  }
  impl.loop.join();  // the loop ends once nothing is left for it to do
  impl.acceptor.reset();
  impl.report.Flush(true);
  impl.workers.Close();
  {
    std::lock_guard lock(impl.trimMu);
    impl.trimStop = true;
  }
  impl.trimCv.notify_all();
  if (impl.trimThread.joinable()) impl.trimThread.join();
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

bool HttpServer::Impl::ServeRequest(ClientConnection& conn, Client& client, bool keepAlive) {
  WebRequest& req = client.request;
  Parser& parser = *client.parser;
  auto& msg = parser.get();
  BodyHold hold(server);
  if (!parser.is_done()) {
    const auto declared = parser.content_length();
    if (declared && !hold.Allow(static_cast<std::size_t>(*declared), false)) {
      LogFailure(req.method, req.path, "too many request body bytes held at once");
      conn.RefuseAndClose(ClosingAnswer(BusyAnswer()));
      return false;
    }
    // A client that asks before sending its body (curl does for larger
    // ones) is told to go on rather than left waiting.
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn.Write(kContinue);
    }
    bool refused = false;
    const beast::error_code ec = conn.ReadBody(
        parser, Clock::now() + server.bodyTimeout_,
        // A body of unannounced length (chunked) is counted as it grows.
        [&](std::size_t held) { return declared || hold.Allow(held, true); }, refused);
    if (refused) {
      LogFailure(req.method, req.path, "too many request body bytes held at once");
      conn.RefuseAndClose(ClosingAnswer(BusyAnswer()));
      return false;
    }
    if (ec) {
      if (ec == http::error::body_limit) {
        LogFailure(req.method, req.path, "request body larger than the limit");
        conn.RefuseAndClose(kTooLarge);
      } else if (IsMalformed(ec)) {
        conn.RefuseAndClose(kBadRequest);
      }
      return false;
    }
  }
  req.hasContentLength = msg.find(http::field::content_length) != msg.end();
  req.body = std::move(msg.body());

  WebResponse resp = server.Answer(req);
  // The body is let go before the answer is written; the answer's share of
  // the answer budget goes with the answer, once written or dropped.
  std::string().swap(req.body);
  hold.Release();
  static const std::vector<std::string> kNoContent;
  if (!conn.Write(StatusAndHeaders(resp, keepAlive), req.method == "HEAD" ? kNoContent : resp.content) ||
      !keepAlive) {
    conn.Finish();
    return false;
  }
  return true;
}

}  // namespace lumora
