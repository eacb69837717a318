#include "framework/http/RequestThreads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "framework/http/ClientConnection.h"
#include "framework/http/ConnectionLoop.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = TransportClock;

namespace {

// A thread with nothing to do gives back what its arena keeps free after a
// few seconds, and ends after a minute: requests that come in bursts some
// seconds apart find a thread ready.
constexpr std::chrono::seconds kIdleThreadReleasesAfter{5};
constexpr std::chrono::seconds kIdleThreadFor{60};

}  // namespace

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
    bool refused = false;
    if (!ServeRequest(io, *conn, refused) || !connections_.Wait(*conn)) break;
    if (refused) std::this_thread::sleep_for(kAfterRefusal);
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

bool RequestThreads::ServeRequest(ClientConnection& io, Connection& conn, bool& refused) {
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
  refused = resp.status == 503;  // no room for it
  if (!written || !conn.keepAlive) {
    io.Finish();
    return false;
  }
  return true;
}

}  // namespace lumora
