#include "framework/http/RequestThreads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
// seconds apart find a thread ready. Beyond the few kept ready, a thread
// ends soon after its work, so a crowd of clients leaves no crowd of
// threads behind.
constexpr std::chrono::seconds kIdleThreadReleasesAfter{5};
constexpr std::chrono::seconds kIdleThreadFor{60};
constexpr std::size_t kKeptReady = 16;
constexpr std::chrono::seconds kExtraThreadFor{1};

}  // namespace

// Threads for requests in progress: the one that has waited for work the
// shortest time takes the next request, or a new one when none waits; one
// that finds nothing to do for a while ends. Taking the most recently idle
// thread keeps a client's requests on the thread (and the allocator's arena)
// that served its last one, so what that request freed is what the next one
// takes, rather than every arena growing to the largest answer in turn.
class RequestThreads::Workers {
 public:
  explicit Workers(const Connections& connections) : connections_(connections) {}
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
    // Whatever keeps a thread from starting (no thread left, no memory)
    // leaves the count as it was: Close would wait for ever for a thread
    // that never ran.
    try {
      connections_.Stage(HttpServer::Stage::kThread);
      std::thread([this, first = std::move(job)]() mutable {
        first();
        first = nullptr;
        Work();
      }).detach();
      return true;
    } catch (...) {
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
      if (idle_.size() > kKeptReady) {
        self.wake.wait_for(lock, kExtraThreadFor, woken);
      } else if (!self.wake.wait_for(lock, kIdleThreadReleasesAfter, woken)) {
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

  const Connections& connections_;
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Waiting*> idle_;  // the most recently idle last
  std::size_t live_ = 0;
  bool closing_ = false;
};

RequestThreads::RequestThreads(Connections& connections, AnswerFn answer)
    : connections_(connections), answer_(std::move(answer)), workers_(std::make_unique<Workers>(connections)) {}

RequestThreads::~RequestThreads() = default;

void RequestThreads::Close() { workers_->Close(); }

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
      if (!conn->onLoop) connections_.Close(*conn);
    } catch (...) {
      if (!conn->onLoop) connections_.Close(*conn);
    }
  });
}

// Serves requests off the connection for as long as its client asks again at
// once and its requests find a slot; then hands the connection back to its
// loop, or closes it.
void RequestThreads::ServeConnection(const std::shared_ptr<Connection>& conn) {
  ClientConnection io(conn->fd, conn->buffer, connections_.settings.ioTimeout);
  for (;;) {
    connections_.Stage(HttpServer::Stage::kRequest);
    Outcome outcome = ServeRequest(io, conn);
    if (outcome == Outcome::kGoesOn) outcome = NextRequest(io, conn);
    if (outcome == Outcome::kHandedBack) return;
    if (outcome == Outcome::kEnds) {
      connections_.Close(*conn);
      return;
    }
  }
}

bool RequestThreads::ReadBody(ClientConnection& io, Connection& conn) {
  WebRequest& req = conn.request;
  RequestParser& parser = conn.head.parser();
  auto& msg = parser.get();
  if (!parser.is_done()) {
    // A body of up to kSmallBody bytes is not counted; a larger one holds
    // its bytes of the budget (a chunked one's grow 64 KiB at least at a time).
    const auto allow = [&](std::size_t total, bool growing) {
      if (total <= HttpServer::kSmallBody || total <= conn.bodyBytes) return true;
      const std::size_t more =
          growing ? std::max<std::size_t>(total - conn.bodyBytes, 64 * 1024) : total - conn.bodyBytes;
      return connections_.HoldBody(conn, more);
    };
    const auto declared = parser.content_length();
    if (declared && !allow(static_cast<std::size_t>(*declared), false)) {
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
        [&](std::size_t held) { return declared || allow(held, true); }, refused);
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
  // The request has all it needs of its head: the head's own copy goes, so
  // a request waiting for its turn holds its request once.
  conn.head.Forget();
  return true;
}

RequestThreads::Outcome RequestThreads::ServeRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn) {
  Connection& c = *conn;
  if (!c.requestWhole) {
    if (!ReadBody(io, c)) return Outcome::kEnds;
    c.requestWhole = true;
    c.askedAt = Clock::now();
    c.request.asks = ClassOf(c.request);
  }
  if (!c.slot) {
    // Its turn only when nobody in line goes first; else it waits on its
    // loop, holding no thread.
    RequestQueue::Slot slot;
    if (!connections_.queue->TryTake(c.request.asks, c.from(), slot)) {
      HandBack(conn);
      return Outcome::kHandedBack;
    }
    c.slot = slot;
  }
  std::optional<WebResponse> answer = answer_(c.request, ClientWatch{c.fd, &connections_.stopping});
  // The slot and the body go as soon as the answer is built: neither is
  // held while it is written.
  connections_.ReleaseSlot(c);
  connections_.ReleaseBody(c);
  c.requestWhole = false;
  std::string().swap(c.request.body);
  if (!answer) return Outcome::kEnds;  // its client is gone
  c.refused = answer->status == 503;
  const bool withContent = c.request.method != "HEAD";
  std::string head = StatusAndHeaders(*answer, c.keepAlive);
  return Write(io, conn, AnswerOut(std::move(head), std::move(*answer), withContent));
}

RequestThreads::Outcome RequestThreads::Write(ClientConnection& io, const std::shared_ptr<Connection>& conn,
                                              AnswerOut out) {
  Connection& c = *conn;
  const auto until = Clock::now() + kWriteFor;
  for (;;) {
    switch (out.WriteSome(c.fd)) {
      case AnswerOut::Progress::kDone:
        connections_.AnswerTaken();
        if (!c.keepAlive) {
          io.Finish();
          return Outcome::kEnds;
        }
        return Outcome::kGoesOn;
      case AnswerOut::Progress::kFailed:
        return Outcome::kEnds;
      case AnswerOut::Progress::kBlocked:
        if (io.Writable(until)) continue;
        // A client that takes its answer slowly has it written by its loop.
        c.out = std::make_unique<AnswerOut>(std::move(out));
        HandBack(conn);
        return Outcome::kHandedBack;
    }
  }
}

RequestThreads::Outcome RequestThreads::NextRequest(ClientConnection& io, const std::shared_ptr<Connection>& conn) {
  Connection& c = *conn;
  // While it waits for its next request, its place may go to a newcomer.
  if (!connections_.Wait(c)) return Outcome::kEnds;
  // A client refused for want of room waits a moment on its loop; so does
  // one whose thread would be one too many waiting.
  if (c.refused || staying_.fetch_add(1) >= kMostStaying) {
    if (!c.refused) --staying_;
    HandBack(conn);
    return Outcome::kHandedBack;
  }
  struct Staying {
    std::atomic<std::size_t>& count;
    ~Staying() { --count; }
  } staying{staying_};
  auto stayUntil = Clock::now() + kStayFor;
  for (;;) {
    if (!io.Readable(stayUntil)) {
      HandBack(conn);
      return Outcome::kHandedBack;
    }
    if (!c.head.Started()) {
      c.head.Begin();
      c.headDeadline = Clock::now() + connections_.settings.headTimeout;
    }
    // The rest of the head must follow at once; a client that sends it
    // slowly has it read by its loop.
    const auto restBy = std::min(c.headDeadline, std::max(stayUntil, Clock::now() + kRestOfHead));
    HeadVerdict verdict;
    for (;;) {
      verdict = c.head.Take(c.buffer, connections_.settings.headCheck, connections_.report, c.request);
      if (verdict.kind != HeadVerdict::Kind::kNeedMore) break;
      const auto got = io.ReadSome(std::min(c.head.Room(c.buffer), HeadReader::kReadChunk), restBy);
      if (got == ClientConnection::Read::kTimedOut && Clock::now() < c.headDeadline) {
        HandBack(conn);
        return Outcome::kHandedBack;
      }
      if (got != ClientConnection::Read::kGot) return Outcome::kEnds;  // the client left or stalled
    }
    switch (verdict.kind) {
      case HeadVerdict::Kind::kServe:
        c.keepAlive = verdict.keepAlive;
        if (!connections_.Work(c)) return Outcome::kEnds;
        return Outcome::kGoesOn;
      case HeadVerdict::Kind::kAnswer:
        c.head.Forget();
        c.request = WebRequest{};
        if (!io.Write(verdict.text) ||
            (verdict.bodyToDrop > 0 && !io.DropBody(verdict.bodyToDrop, Clock::now() + kDropTime)))
          return Outcome::kEnds;
        stayUntil = Clock::now() + kStayFor;
        continue;  // and the wait goes on
      default:
        if (verdict.drains)
          io.RefuseAndClose(verdict.text);
        else
          io.Write(verdict.text);
        return Outcome::kEnds;
    }
  }
}

// What the request asks, once, from its head and body: a classifier that
// throws leaves it bounded (its handler meets the same fault and answers it
// at once).
RequestClass RequestThreads::ClassOf(const WebRequest& request) const {
  if (!connections_.settings.classify) return RequestClass::kBounded;
  try {
    return connections_.settings.classify(request);
  } catch (...) {
    return RequestClass::kBounded;
  }
}

void RequestThreads::HandBack(const std::shared_ptr<Connection>& conn) {
  Connection& c = *conn;
  // What it held for its last request is not kept while it waits: only a
  // request in line keeps its request, and a head begun its reader.
  if (!c.requestWhole) c.request = WebRequest{};
  if (c.buffer.size() == 0) c.buffer.shrink_to_fit();
  {
    std::lock_guard lock(connections_.mu);
    if (c.displaced() || !connections_.active) {
      connections_.CloseLocked(c);
      return;
    }
    c.onLoop = true;
  }
  try {
    c.loop.TakeBack(conn);
  } catch (...) {
    connections_.Close(c);  // the loop never heard of it
  }
}

}  // namespace lumora
