#include "framework/http/RequestThreads.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "framework/http/ConnectionLoop.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = TransportClock;

namespace {

// A thread with nothing to do gives back what its arena keeps free after a
// few seconds, and ends after a minute: requests that come in bursts some
// seconds apart find a thread ready.
constexpr std::chrono::seconds kIdleThreadReleasesAfter{5};
constexpr std::chrono::seconds kIdleThreadFor{60};

// A client's socket as Beast reads it and Asio writes it on a request's own
// thread: the bare descriptor, non-blocking, each read or write waiting in
// poll() for at most the timeout while no byte can move. A client that
// stalls is let go instead of holding the thread for good.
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

}  // namespace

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

  // Reads up to `most` more bytes into the buffer by the deadline.
  bool ReadSome(std::size_t most, Clock::time_point deadline) {
    beast::error_code ec;
    stream_.SetReadDeadline(deadline);
    const std::size_t got = stream_.read_some(buffer_.prepare(most), ec);
    stream_.SetReadDeadline(std::nullopt);
    buffer_.commit(got);
    return !ec;
  }

  // Reads the body until it is whole; `mayHold(bytes)` is asked as it grows
  // and stops the read (false) when the bytes may not be held.
  beast::error_code ReadBody(RequestParser& parser, Clock::time_point deadline,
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
    bufs.reserve(pieces.size() + 1);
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
      length -= stream_.read_some(
          asio::buffer(sink, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, length))), ec);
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

// Threads for requests in progress: the one that has waited for work the
// shortest time takes the next request, or a new one when none waits; one
// that finds nothing to do for a while ends. Taking the most recently idle
// thread keeps a client's requests on the thread (and the allocator's arena)
// that served its last one, so what that request freed is what the next one
// takes, rather than every arena growing to the largest answer in turn.
class RequestThreads::Workers {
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

// The body bytes one request holds in the body budget while its body comes
// in and until its answer is built.
class RequestThreads::BodyHold {
 public:
  explicit BodyHold(RequestThreads& threads) : threads_(threads) {}
  ~BodyHold() { Release(); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Whether a body of `total` bytes may be held: a small one always, a larger
  // one when the budget has room (a chunked body's room grows 64 KiB at least).
  bool Allow(std::size_t total, bool growing) {
    if (total <= HttpServer::kSmallBody || total <= bytes_) return true;
    const std::size_t more = growing ? std::max<std::size_t>(total - bytes_, 64 * 1024) : total - bytes_;
    if (!threads_.Reserve(more)) return false;
    bytes_ += more;
    return true;
  }
  void Release() {
    threads_.Unreserve(bytes_);
    bytes_ = 0;
  }

 private:
  RequestThreads& threads_;
  std::size_t bytes_ = 0;
};

RequestThreads::RequestThreads(Connections& connections, AnswerFn answer)
    : connections_(connections), answer_(std::move(answer)), workers_(std::make_unique<Workers>()) {}

RequestThreads::~RequestThreads() = default;

void RequestThreads::Close() { workers_->Close(); }

bool RequestThreads::Reserve(std::size_t bytes) {
  std::size_t held = bodyBytes_.load();
  do {
    if (held + bytes > connections_.settings.bodyMemory) return false;
  } while (!bodyBytes_.compare_exchange_weak(held, held + bytes));
  return true;
}

void RequestThreads::Unreserve(std::size_t bytes) { bodyBytes_.fetch_sub(bytes); }

bool RequestThreads::Serve(const std::shared_ptr<Connection>& conn) {
  return workers_->Run([this, conn] {
    // A throw costs this connection, never the process.
    try {
      ServeConnection(conn);
    } catch (const std::exception& e) {
      try {
        LogFailure(conn->request.method, conn->request.path, MessageOf(e));
      } catch (...) {
      }
      std::lock_guard lock(connections_.mu);
      if (!conn->onLoop) connections_.CloseLocked(*conn);
    } catch (...) {
      std::lock_guard lock(connections_.mu);
      if (!conn->onLoop) connections_.CloseLocked(*conn);
    }
  });
}

// Serves requests off the connection, from a head that needs its request,
// for as long as the client asks again at once; then hands the connection
// back to its loop, or closes it.
void RequestThreads::ServeConnection(const std::shared_ptr<Connection>& conn) {
  ClientConnection io(conn->fd, conn->buffer, connections_.settings.ioTimeout);
  for (;;) {
    connections_.Stage(HttpServer::Stage::kRequest);
    // While it waits for its next request, its place may go to a newcomer.
    if (!ServeRequest(io, *conn) || !connections_.Wait(*conn)) break;
    const Next next = NextRequest(io, conn);
    if (next == Next::kHandedBack) return;
    if (next == Next::kDone || !connections_.Work(*conn)) break;
  }
  connections_.Close(*conn);
}

RequestThreads::Next RequestThreads::NextRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn) {
  for (;;) {
    if (!io.Readable(kStayFor)) {
      HandBack(conn);
      return Next::kHandedBack;
    }
    conn->head.Begin();
    const auto deadline = Clock::now() + connections_.settings.headTimeout;
    HeadVerdict verdict;
    for (;;) {
      verdict = conn->head.Take(conn->buffer, connections_.settings.headCheck, connections_.report, conn->request);
      if (verdict.kind != HeadVerdict::Kind::kNeedMore) break;
      if (!io.ReadSome(std::min(conn->head.Room(conn->buffer), HeadReader::kReadChunk), deadline))
        return Next::kDone;  // the client left or stalled
    }
    switch (verdict.kind) {
      case HeadVerdict::Kind::kServe:
        conn->keepAlive = verdict.keepAlive;
        return Next::kServe;
      case HeadVerdict::Kind::kAnswer:
        if (!io.Write(verdict.text) ||
            (verdict.bodyToDrop > 0 && !io.DropBody(verdict.bodyToDrop, Clock::now() + kDropTime)))
          return Next::kDone;
        continue;  // and the wait goes on
      default:
        if (verdict.drains)
          io.RefuseAndClose(verdict.text);
        else
          io.Write(verdict.text);
        return Next::kDone;
    }
  }
}

void RequestThreads::HandBack(const std::shared_ptr<Connection>& conn) {
  // What it held for its last request is not kept while it waits.
  conn->request = WebRequest{};
  if (conn->buffer.size() == 0) conn->buffer.shrink_to_fit();
  {
    std::lock_guard lock(connections_.mu);
    if (conn->displaced() || !connections_.active) {
      connections_.CloseLocked(*conn);
      return;
    }
    conn->onLoop = true;
  }
  try {
    conn->loop.TakeBack(conn);
  } catch (...) {
    connections_.Close(*conn);  // the loop never heard of it
  }
}

bool RequestThreads::ServeRequest(ClientConnection& io, Connection& conn) {
  WebRequest& req = conn.request;
  RequestParser& parser = conn.head.parser();
  auto& msg = parser.get();
  BodyHold hold(*this);
  if (!parser.is_done()) {
    const auto declared = parser.content_length();
    if (declared && !hold.Allow(static_cast<std::size_t>(*declared), false)) {
      connections_.report.RefusedForRoom(RefusalReport::kBodyMemory, req.method, req.path);
      io.RefuseAndClose(ClosingAnswer(BusyAnswer()));
      return false;
    }
    // A client that asks before sending its body (curl does for larger
    // ones) is told to go on rather than left waiting.
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      io.Write(kContinue);
    }
    bool refused = false;
    const beast::error_code ec = io.ReadBody(
        parser, Clock::now() + connections_.settings.bodyTimeout,
        // A body of unannounced length (chunked) is counted as it grows.
        [&](std::size_t held) { return declared || hold.Allow(held, true); }, refused);
    if (refused) {
      connections_.report.RefusedForRoom(RefusalReport::kBodyMemory, req.method, req.path);
      io.RefuseAndClose(ClosingAnswer(BusyAnswer()));
      return false;
    }
    if (ec) {
      if (ec == http::error::body_limit) {
        LogFailure(req.method, req.path, "request body larger than the limit");
        io.RefuseAndClose(kTooLargeClosing);
      } else if (IsMalformed(ec)) {
        io.RefuseAndClose(kBadRequestClosing);
      }
      return false;
    }
  }
  req.hasContentLength = msg.find(http::field::content_length) != msg.end();
  req.body = std::move(msg.body());

  WebResponse resp = answer_(req);
  // The body is let go before the answer is written; the answer's share of
  // the answer budget goes with the answer, once written or dropped.
  std::string().swap(req.body);
  hold.Release();
  static const std::vector<std::string> kNoContent;
  const bool written =
      io.Write(StatusAndHeaders(resp, conn.keepAlive), req.method == "HEAD" ? kNoContent : resp.content);
  if (connections_.keeper) connections_.keeper->NoteAnswer();
  if (!written || !conn.keepAlive) {
    io.Finish();
    return false;
  }
  return true;
}

}  // namespace lumora
