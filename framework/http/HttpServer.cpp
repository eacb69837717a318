#include "framework/http/HttpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "framework/http/Acceptor.h"
#include "framework/http/ConnectionLoop.h"
#include "framework/http/Connections.h"
#include "framework/http/RequestThreads.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

namespace {

// Descriptors kept for what is not a client connection: database sessions,
// the log, the ini file, the updater's files.
constexpr std::size_t kReservedFiles = 128;

// Loops that hold waiting connections: what heads cost is spread over the
// cores, and every test run has more than one.
std::size_t LoopCount() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

}  // namespace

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

struct HttpServer::Impl {
  TransportSettings settings;
  Connections connections{settings, kMaxConnections};
  MemoryBudget answerBytes{std::size_t(256) << 20};  // answers built and not yet written
  std::atomic<std::size_t> inProgress{0};
  // While listening.
  std::unique_ptr<RequestThreads> threads;
  std::vector<std::unique_ptr<ConnectionLoop>> loops;
  std::unique_ptr<Acceptor> acceptor;
  std::unique_ptr<MemoryKeeper> keeper;

  void TearDown() {
    acceptor.reset();
    loops.clear();
    threads.reset();
    keeper.reset();
  }
};

HttpServer::HttpServer(RequestFn fn, std::size_t maxInProgress)
    : impl_(std::make_unique<Impl>()), fn_(std::move(fn)), maxInProgress_(maxInProgress) {
  impl_->answerBytes.SetWaitForRoom(kAnswerWait);
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::SetAnswerMemory(std::size_t bytes) { impl_->answerBytes.SetLimit(bytes); }

void HttpServer::SetAnswerWait(std::chrono::milliseconds wait) { impl_->answerBytes.SetWaitForRoom(wait); }

void HttpServer::Listen(std::uint16_t port, const std::string& address) {
  Impl& impl = *impl_;
  if (active_ || impl.acceptor) return;
  impl.settings.ioTimeout = ioTimeout_;
  impl.settings.headTimeout = headTimeout_;
  impl.settings.bodyTimeout = bodyTimeout_;
  impl.settings.headCheck = headCheck_;
  impl.settings.bodyMemory = bodyMemory_;
  impl.settings.headMemory = headMemory_;
  impl.settings.stageHook = stageHook_;
  try {
    impl.threads = std::make_unique<RequestThreads>(impl.connections,
                                                    [this](const WebRequest& request) { return Answer(request); });
    for (std::size_t i = 0, n = LoopCount(); i < n; ++i)
      impl.loops.push_back(std::make_unique<ConnectionLoop>(impl.connections, *impl.threads));
    impl.acceptor = std::make_unique<Acceptor>(impl.connections, impl.loops);
    port_ = impl.acceptor->Listen({boost::asio::ip::make_address(address), port});
  } catch (...) {
    impl.TearDown();
    throw;
  }
  // Every connection is a descriptor: as many as the system lets the process
  // have, and never so many that a database session cannot be opened.
  const std::size_t files = RaiseOpenFileLimit(maxConnections_ + kReservedFiles);
  {
    std::lock_guard lock(impl.connections.mu);
    impl.connections.places.SetPlaces(
        std::min(maxConnections_, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2));
    impl.connections.active = true;
  }
  impl.answerBytes.RefuseWaiting(false);
  impl.keeper = std::make_unique<MemoryKeeper>([&impl] {
    for (const auto& loop : impl.loops) loop->GiveBackMemory();
  });
  impl.connections.keeper = impl.keeper.get();
  for (const auto& loop : impl.loops) loop->Start();
  impl.acceptor->Start();
  active_ = true;
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  if (!impl.acceptor) return;
  {
    // A request's thread closes its own connection once it sees the client
    // gone; the loops close theirs.
    std::lock_guard lock(impl.connections.mu);
    impl.connections.active = false;
    active_ = false;
    for (const auto& conn : impl.connections.open)
      if (!conn->onLoop) ::shutdown(conn->fd, SHUT_RDWR);
  }
  // An answer waiting for room would hold its connection open for as long
  // as it may wait.
  impl.answerBytes.RefuseWaiting(true);
  impl.acceptor->Finish();
  for (const auto& loop : impl.loops) loop->Finish();
  {
    // Every connection is closed before Stop returns, so Stop (and the
    // destructor after it) never returns while a socket of this server exists.
    std::unique_lock lock(impl.connections.mu);
    impl.connections.gone.wait(lock, [&] { return impl.connections.open.empty(); });
  }
  impl.acceptor->Join();
  for (const auto& loop : impl.loops) loop->Join();
  impl.connections.report.Flush(true);
  impl.threads->Close();
  impl.connections.keeper = nullptr;
  impl.TearDown();
}

WebResponse HttpServer::Answer(const WebRequest& req) {
  RefusalReport& report = impl_->connections.report;
  WebResponse resp;
  resp.memory = MemoryShare(&impl_->answerBytes);
  // Answers waiting for slow readers hold all the room there is. A request
  // with a large body (a write whose echo is as large) would add to them
  // after its statement has run, so it is not even begun; a small one still
  // is, its first piece of answer always granted.
  if (req.body.size() > kSmallBody && impl_->answerBytes.Full()) {
    report.RefusedForRoom(RefusalReport::kAnswerMemory, req.method, req.path);
    return BusyAnswer();
  }
  // A slot guards the work on the database; it is taken only now, with the
  // whole request in hand, and let go before the answer is written.
  if (impl_->inProgress.fetch_add(1) >= maxInProgress_) {
    impl_->inProgress.fetch_sub(1);
    report.RefusedForRoom(RefusalReport::kSlots, req.method, req.path);
    return BusyAnswer();
  }
  struct Slot {
    std::atomic<std::size_t>& count;
    ~Slot() { count.fetch_sub(1); }
  } slot{impl_->inProgress};
  try {
    fn_(req, resp);
  } catch (const AnswerMemoryFull&) {
    report.RefusedForRoom(RefusalReport::kAnswerMemory, req.method, req.path);
    return BusyAnswer();
  } catch (const std::exception& e) {
    LogFailure(req.method, req.path, MessageOf(e));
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

}  // namespace lumora
