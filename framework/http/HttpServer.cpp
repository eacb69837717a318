#include "framework/http/HttpServer.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "framework/http/Acceptor.h"
#include "framework/http/AnswerBudget.h"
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
constexpr std::size_t kReservedFiles = 256;

// The cores this process may run on, as nproc counts them: a process bound
// to some of the machine's cores (taskset, a container's cpuset) has those.
std::size_t Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Loops that hold waiting connections: what heads cost is spread over the
// cores, and every test run has more than one.
std::size_t LoopCount() { return std::clamp<std::size_t>(Cores() / 2, 2, 4); }

}  // namespace

std::size_t HttpServer::WholeAtOnce() { return std::max<std::size_t>(2, Cores() / 2); }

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
  AnswerBudget answerBudget{kAnswerMemory, kAnswerDisk};  // answers built and not yet written
  // While listening.
  std::unique_ptr<RequestThreads> threads;
  std::vector<std::unique_ptr<ConnectionLoop>> loops;
  std::unique_ptr<Acceptor> acceptor;
  std::unique_ptr<MemoryKeeper> keeper;

  // In the reverse order of what uses what: the keeper walks the loops (its
  // thread is stopped first, see Stop), the acceptor hands newcomers to
  // them, they hand requests to the threads, and every one of them tells
  // the keeper of answers written and uses the line.
  void TearDown() {
    if (keeper) keeper->Stop();
    acceptor.reset();
    loops.clear();
    threads.reset();
    connections.keeper = nullptr;
    keeper.reset();
    connections.queue.reset();
  }
};

HttpServer::HttpServer(RequestFn fn, std::size_t maxInProgress)
    : impl_(std::make_unique<Impl>()), fn_(std::move(fn)), maxInProgress_(maxInProgress) {
  impl_->answerBudget.SetWaitForRoom(kAnswerWait);
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::SetAnswerMemory(std::size_t bytes) { impl_->answerBudget.SetMemory(bytes); }

void HttpServer::SetAnswerDisk(std::size_t bytes) { impl_->answerBudget.SetDisk(bytes); }

void HttpServer::SetAnswerWait(std::chrono::milliseconds wait) { impl_->answerBudget.SetWaitForRoom(wait); }

void HttpServer::Listen(std::uint16_t port, const std::string& address) {
  Impl& impl = *impl_;
  if (active_ || impl.acceptor) return;
  // An answer kept on disk goes out with sendfile, which takes no flag to
  // keep a client that left from raising SIGPIPE, and is written to a file
  // that a limit on file sizes (ulimit -f) may stop with SIGXFSZ: neither
  // signal may end the process (the write fails instead, and is answered).
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(signal, SIG_IGN);
  }
  impl.settings.ioTimeout = ioTimeout_;
  impl.settings.leastRate = leastRate_;
  impl.settings.headTimeout = headTimeout_;
  impl.settings.bodyTimeout = bodyTimeout_;
  impl.settings.queueWait = queueWait_;
  impl.settings.headCheck = headCheck_;
  impl.settings.bodyMemory = bodyMemory_;
  impl.settings.headMemory = headMemory_;
  impl.settings.stageHook = stageHook_;
  impl.settings.classify = classifier_;
  impl.connections.stopping = false;
  impl.connections.taken = 0;
  try {
    impl.connections.queue = std::make_unique<RequestQueue>(maxInProgress_, WholeAtOnce(),
                                                            [&impl] { return impl.answerBudget.RoomForWhole(); });
    impl.threads = std::make_unique<RequestThreads>(
        impl.connections, [this](const WebRequest& request, const ClientWatch& client) { return Answer(request, client); });
    for (std::size_t i = 0, n = LoopCount(); i < n; ++i)
      impl.loops.push_back(std::make_unique<ConnectionLoop>(impl.connections, *impl.threads));
    impl.acceptor = std::make_unique<Acceptor>(impl.connections, impl.loops);
    port_ = impl.acceptor->Listen({boost::asio::ip::make_address(address), port});
  } catch (...) {
    impl.TearDown();
    throw;
  }
  // Every connection is a descriptor, and so is an answer kept on disk for
  // it: as many as the system lets the process have, and never so many that
  // a database session cannot be opened.
  const std::size_t files = RaiseOpenFileLimit(2 * maxConnections_ + kReservedFiles);
  {
    std::lock_guard lock(impl.connections.mu);
    impl.connections.places.SetPlaces(
        std::min(maxConnections_, files > 2 * kReservedFiles ? (files - kReservedFiles) / 2 : files / 4));
    impl.connections.active = true;
  }
  impl.answerBudget.RefuseWaiting(false);
  // A thread of the listener's own that cannot start (no thread left, no
  // memory) leaves nothing behind either: those started end, and Stop has
  // nothing to do.
  try {
    impl.connections.Stage(Stage::kStart);
    impl.keeper = std::make_unique<MemoryKeeper>([&impl] {
      for (const auto& loop : impl.loops) {
        impl.connections.Stage(Stage::kGiveBack);
        loop->GiveBackMemory();
      }
    });
    impl.connections.keeper = impl.keeper.get();
    for (const auto& loop : impl.loops) {
      impl.connections.Stage(Stage::kStart);
      loop->Start();
    }
    impl.connections.Stage(Stage::kStart);
    impl.acceptor->Start();
  } catch (...) {
    {
      std::lock_guard lock(impl.connections.mu);
      impl.connections.active = false;
    }
    impl.TearDown();
    throw;
  }
  active_ = true;
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  if (!impl.acceptor) return;
  const auto stopping = std::chrono::steady_clock::now();
  {
    // A request's thread closes its own connection once it sees the client
    // gone; the loops close theirs.
    std::lock_guard lock(impl.connections.mu);
    impl.connections.active = false;
    active_ = false;
    impl.connections.stopping = true;
    for (const auto& conn : impl.connections.open)
      if (!conn->onLoop) ::shutdown(conn->fd, SHUT_RDWR);
  }
  // Nothing is built for clients the server no longer serves: answers that
  // wait for room are refused, answers being built stop at their next piece,
  // and what runs in the database is cut short.
  impl.answerBudget.RefuseWaiting(true);
  if (cancelWork_) cancelWork_(true, stopping + kCancelWithin);
  // The keeper stops first: it asks the loops to give memory back.
  if (impl.keeper) impl.keeper->Stop();
  impl.acceptor->Finish();
  for (const auto& loop : impl.loops) loop->Finish();
  {
    // Every connection is closed before Stop returns, so Stop (and the
    // destructor after it) never returns while a socket of this server exists.
    // Everything a request's work waits for is bounded within kStopWithin;
    // what still holds a connection then is logged, and waited for, since
    // its thread still uses it.
    std::unique_lock lock(impl.connections.mu);
    const auto closed = [&] { return impl.connections.open.empty(); };
    if (!impl.connections.gone.wait_until(lock, stopping + kStopWithin, closed)) {
      const std::size_t open = impl.connections.open.size();
      const auto working = std::count_if(impl.connections.open.begin(), impl.connections.open.end(),
                                         [](const auto& conn) { return !conn->onLoop; });
      lock.unlock();
      LogLine("stop: " + std::to_string(open) + " client connection" + (open == 1 ? "" : "s") + " still open " +
              std::to_string(kStopWithin.count()) + " ms after the stop, " + std::to_string(working) +
              " of them held by a request's work; waiting for them to close");
      lock.lock();
      impl.connections.gone.wait(lock, closed);
    }
  }
  impl.acceptor->Join();
  for (const auto& loop : impl.loops) loop->Join();
  impl.connections.report.Flush(true);
  if (impl.threads) impl.threads->Close();
  impl.TearDown();
  if (cancelWork_) cancelWork_(false, {});
}

HttpServer::Load HttpServer::CurrentLoad() const {
  const Impl& impl = *impl_;
  Load load;
  load.answerMemory = impl.answerBudget.memoryHeld();
  load.answerDisk = impl.answerBudget.diskHeld();
  load.slowReadersMemory = impl.answerBudget.slowMemoryHeld();
  std::lock_guard lock(impl_->connections.mu);
  load.taken = impl.connections.taken;
  load.open = impl.connections.open.size();
  load.idle = impl.connections.places.waiting();
  if (impl.connections.queue) {
    load.inProgress = impl.connections.queue->inProgress();
    load.waiting = impl.connections.queue->waiting();
  }
  return load;
}

std::optional<WebResponse> HttpServer::Answer(const WebRequest& req, const ClientWatch& client) {
  Connections& connections = impl_->connections;
  RefusalReport& report = connections.report;
  WebResponse resp;
  resp.share = AnswerShare(&impl_->answerBudget);
  resp.client = client;
  // Answers waiting for slow readers hold all the room there is. A request
  // with a large body (a write whose echo is as large) would add to them
  // after its statement has run, so it is not even begun; a small one still
  // is, its first piece of answer always granted.
  if (req.body.size() > kSmallBody && impl_->answerBudget.Full()) {
    report.RefusedForRoom(RefusalReport::kAnswerMemory, req.method, req.path);
    return BusyAnswer();
  }
  try {
    fn_(req, resp);
  } catch (const ClientGone&) {
    return std::nullopt;
  } catch (const DatabaseFull& e) {
    // No room in the database for the request's session: refused as for
    // any other want of room, and its message counted as the database's
    // other repeated failures are.
    if (connections.stopping || client.Gone()) return std::nullopt;
    report.Failed(req.method, e.route(), e.what());
    return BusyAnswer();
  } catch (const AnswerMemoryFull&) {
    if (connections.stopping) return std::nullopt;
    report.RefusedForRoom(RefusalReport::kAnswerMemory, req.method, req.path);
    return BusyAnswer();
  } catch (const std::exception& e) {
    // What fails because the server stops, or its client left, is nobody's
    // answer.
    if (connections.stopping || client.Gone()) return std::nullopt;
    LogFailure(req.method, req.path, MessageOf(e));
    return ErrorAnswer();
  } catch (...) {
    if (connections.stopping || client.Gone()) return std::nullopt;
    LogFailure(req.method, req.path, "unknown error");
    return ErrorAnswer();
  }
  if (resp.failure) {
    report.Failed(req.method, resp.failure->route, resp.failure->message);
    resp.failure.reset();
  }
  // What was built in memory is held whether or not it fits: it exists
  // already.
  std::size_t inMemory = 0;
  for (const auto& piece : resp.content) inMemory += piece.capacity();
  resp.share.Built(inMemory);
  return resp;
}

}  // namespace lumora
