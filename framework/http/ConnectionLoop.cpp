#include "framework/http/ConnectionLoop.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "framework/http/RequestThreads.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Bytes of the connection's answer its client has taken: what was written,
// less what still waits in the socket's send queue (not sent yet, or sent
// and not yet acknowledged). The system's buffers on a fast link hold
// megabytes, so the server's last write says little of what a slow client
// has. Bytes of an earlier answer still waiting count against it, so it may
// be below zero; it only grows. Nothing when the system does not tell.
std::optional<std::int64_t> TakenOf(const Connection& conn) {
  int waiting = 0;
  if (::ioctl(conn.fd, SIOCOUTQ, &waiting) != 0) return std::nullopt;
  return static_cast<std::int64_t>(conn.out->written()) - waiting;
}

}  // namespace

ConnectionLoop::ConnectionLoop(Connections& connections, RequestThreads& threads)
    : connections_(connections), threads_(threads) {}

ConnectionLoop::~ConnectionLoop() {
  if (thread_.joinable()) {
    Finish();
    Join();
  }
}

void ConnectionLoop::Start() {
  work_.emplace(io_.get_executor());
  Sweep();
  thread_ = std::thread([this] { RunLoop(io_); });
}

void ConnectionLoop::Finish() {
  asio::post(io_, [this] { CloseEverything(); });
  work_.reset();
}

void ConnectionLoop::Join() {
  if (thread_.joinable()) thread_.join();
}

void ConnectionLoop::Take(const Ptr& conn) {
  asio::post(io_, [this, conn] {
    Guarded(conn, [&] {
      if (!conn->closed) ReadHead(conn);
    });
  });
}

void ConnectionLoop::TakeBack(const Ptr& conn) {
  asio::post(io_, [this, conn] {
    Guarded(conn, [&] {
      if (!conn->closed && Reclaim(conn)) Resume(conn);
    });
  });
}

void Connection::Granted(RequestQueue::Slot slot) { loop.Granted(shared_from_this(), std::move(slot)); }

void ConnectionLoop::Granted(const Ptr& conn, RequestQueue::Slot slot) {
  try {
    connections_.Stage(HttpServer::Stage::kHandOn);
    asio::post(io_, [this, conn, slot] {
      // Gone meanwhile (its client left, the server stops): the slot goes on
      // to the next in line.
      if (conn->closed || conn->waits != Connection::Waits::kTurn) {
        connections_.queue->Release(slot);
        return;
      }
      conn->slot = slot;
      Guarded(conn, [&] {
        boost::system::error_code ec;
        conn->socket.cancel(ec);  // its watch for the client's leaving
        HandOver(conn);
      });
    });
  } catch (const std::exception& e) {
    TurnLost(conn, MessageOf(e));
    throw;
  } catch (...) {
    TurnLost(conn, "unknown error");
    throw;
  }
}

// Its loop never hears that its turn came: the connection ends (its loop
// sees the client gone and closes it), and the line gives the slot to the
// next.
void ConnectionLoop::TurnLost(const Ptr& conn, std::string_view why) noexcept {
  LogLoopFailure(why);
  std::lock_guard lock(connections_.mu);
  if (!conn->closed) ::shutdown(conn->fd, SHUT_RDWR);
}

void ConnectionLoop::Resume(const Ptr& conn) {
  if (conn->out) {
    WriteAnswer(conn);
  } else if (conn->requestWhole) {
    WaitForTurn(conn);
  } else if (conn->refused) {
    // A client refused for want of room is read again after a pause.
    conn->refused = false;
    conn->waits = Connection::Waits::kPause;
    conn->deadline = TransportClock::now() + RequestThreads::kAfterRefusal;
  } else {
    ReadHead(conn);
  }
}

void ConnectionLoop::GiveBackMemory() {
  asio::post(io_, [] { GiveBackThreadMemory(); });
}

template <class Work>
void ConnectionLoop::Guarded(const Ptr& conn, Work work) {
  try {
    work();
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
    Close(conn);
  } catch (...) {
    LogLoopFailure("unknown error");
    Close(conn);
  }
}

void ConnectionLoop::Close(const Ptr& conn) { connections_.Close(*conn); }

bool ConnectionLoop::CountHeadBytes(Connection& conn) {
  const std::size_t now = conn.buffer.capacity();
  if (now >= conn.headBytes)
    connections_.headBytes += now - conn.headBytes;
  else
    connections_.headBytes -= conn.headBytes - now;
  conn.headBytes = now;
  return connections_.headBytes.load() <= connections_.settings.headMemory;
}

void ConnectionLoop::UncountHeadBytes(Connection& conn) {
  connections_.headBytes -= conn.headBytes;
  conn.headBytes = 0;
}

// Waits for the next request head (or the rest of one its thread began to
// read), which must come whole within the head timeout, and with no pause
// longer than the I/O timeout. A connection that waits with nothing of its
// head yet holds no buffer.
void ConnectionLoop::ReadHead(const Ptr& conn) {
  conn->waits = Connection::Waits::kHead;
  conn->lastByte = TransportClock::now();
  if (!conn->head.Started()) {
    conn->head.Begin();
    conn->headDeadline = conn->lastByte + connections_.settings.headTimeout;
  }
  conn->deadline = conn->headDeadline;
  if (conn->buffer.size() == 0) conn->buffer.shrink_to_fit();
  if (!CountHeadBytes(*conn)) {
    connections_.report.RefusedRequest(RefusalReport::kHeadMemory, {}, {});
    RefuseAndClose(conn, std::string(kBusyClosing));
    return;
  }
  if (conn->buffer.size() == 0) {
    WaitForBytes(conn);
    return;
  }
  OnHead(conn);  // it came with the last request
}

void ConnectionLoop::WaitForBytes(const Ptr& conn) {
  conn->socket.async_wait(tcp::socket::wait_read, [this, conn](boost::system::error_code ec) {
    Guarded(conn, [&] {
      if (conn->closed) return;
      if (ec) {
        Close(conn);
        return;
      }
      OnReadable(conn);
    });
  });
}

void ConnectionLoop::OnReadable(const Ptr& conn) {
  connections_.Stage(HttpServer::Stage::kHead);
  const std::size_t room = std::min(conn->head.Room(conn->buffer), scratch_.size());
  boost::system::error_code ec;
  const std::size_t got = conn->socket.read_some(asio::buffer(scratch_.data(), room), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    WaitForBytes(conn);
    return;
  }
  if (ec) {
    Close(conn);  // the client left
    return;
  }
  const auto into = conn->buffer.prepare(got);
  std::memcpy(into.data(), scratch_.data(), got);
  conn->buffer.commit(got);
  conn->lastByte = TransportClock::now();
  if (!CountHeadBytes(*conn)) {
    connections_.report.RefusedRequest(RefusalReport::kHeadMemory, {}, {});
    RefuseAndClose(conn, std::string(kBusyClosing));
    return;
  }
  OnHead(conn);
}

void ConnectionLoop::OnHead(const Ptr& conn) {
  HeadVerdict verdict =
      conn->head.Take(conn->buffer, connections_.settings.headCheck, connections_.report, conn->request);
  switch (verdict.kind) {
    case HeadVerdict::Kind::kNeedMore:
      WaitForBytes(conn);
      return;
    case HeadVerdict::Kind::kServe:
      conn->keepAlive = verdict.keepAlive;
      HandOver(conn);
      return;
    case HeadVerdict::Kind::kAnswer:
      // Nothing of the head is kept while the answer is written and the
      // connection then waits.
      conn->head.Forget();
      conn->request = WebRequest{};
      AnswerEarly(conn, std::move(verdict.text), verdict.bodyToDrop);
      return;
    case HeadVerdict::Kind::kEnd:
      conn->head.Forget();
      conn->request = WebRequest{};
      if (verdict.drains)
        RefuseAndClose(conn, std::move(verdict.text));
      else
        Send(conn, std::move(verdict.text), [this, conn] { Close(conn); });
      return;
  }
}

// A request that needs its body and its answer: a thread of its own takes
// the connection, which keeps its place while the request is worked on.
void ConnectionLoop::HandOver(const Ptr& conn) {
  conn->waits = Connection::Waits::kOther;
  conn->deadline = TransportClock::time_point::max();
  UncountHeadBytes(*conn);  // the buffer is the request's now
  boost::system::error_code released;
  conn->socket.release(released);
  bool ends = false;
  {
    std::lock_guard lock(connections_.mu);
    ends = released || conn->displaced() || !connections_.active;
    if (ends) {
      connections_.CloseLocked(*conn);
    } else {
      connections_.places.Work(*conn);
      conn->onLoop = false;
    }
  }
  if (ends) {
    connections_.ReleaseSlot(*conn);  // the lock let go: the next in line hears of it
    return;
  }
  if (threads_.Serve(conn)) return;
  // No thread could be had: the loop answers that there is no room.
  {
    std::lock_guard lock(connections_.mu);
    conn->onLoop = true;
  }
  connections_.ReleaseSlot(*conn);
  connections_.report.RefusedForRoom(RefusalReport::kNoThread, conn->request.method, conn->request.path);
  if (Reclaim(conn)) RefuseAndClose(conn, ClosingAnswer(BusyAnswer()));
}

void ConnectionLoop::WaitForTurn(const Ptr& conn) {
  conn->waits = Connection::Waits::kTurn;
  conn->deadline = conn->askedAt + connections_.settings.queueWait;
  RequestQueue::Slot slot;
  if (connections_.queue->Wait(conn, conn->request.asks, slot)) {
    conn->slot = slot;  // a slot came free meanwhile
    HandOver(conn);
    return;
  }
  WatchForLeaving(conn);
}

// A client that leaves while its request waits in line (closes its
// connection, or only its sending side) leaves the line: its turn would be
// work for nobody. Bytes it sends meanwhile are its next request: they stay
// where they are, and the watch ends.
void ConnectionLoop::WatchForLeaving(const Ptr& conn) {
  conn->socket.async_wait(tcp::socket::wait_read, [this, conn](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    Guarded(conn, [&] {
      if (conn->closed || conn->waits != Connection::Waits::kTurn) return;
      if (!ec) {
        char next;
        const ssize_t n = ::recv(conn->fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          WatchForLeaving(conn);
          return;
        }
      }
      Close(conn);  // and out of the line
    });
  });
}

// Its wait is up: the request leaves the line and is answered 503, unless
// its turn came first.
void ConnectionLoop::TurnTimedOut(const Ptr& conn) {
  if (!connections_.queue->Leave(*conn)) return;
  boost::system::error_code ec;
  conn->socket.cancel(ec);  // its watch for the client's leaving
  connections_.ReleaseBody(*conn);
  conn->requestWhole = false;
  connections_.report.RefusedForRoom(RefusalReport::kSlots, conn->request.method, conn->request.path);
  const bool withContent = conn->request.method != "HEAD";
  conn->request = WebRequest{};
  conn->refused = true;
  WebResponse busy = BusyAnswer();
  std::string head = StatusAndHeaders(busy, conn->keepAlive);
  conn->out = std::make_unique<AnswerOut>(std::move(head), std::move(busy), withContent);
  WriteAnswer(conn);
}

void ConnectionLoop::WriteAnswer(const Ptr& conn) {
  conn->waits = Connection::Waits::kWrite;
  conn->writeSince = conn->lastByte = TransportClock::now();
  conn->taken = TakenOf(*conn).value_or(0);
  // The whole answer within a first I/O timeout and its size at the least
  // rate from its first byte: past that, a client reading at a trickle is
  // let go, so what a slow reader holds is bounded in time too.
  const std::uint64_t rate = std::max<std::size_t>(connections_.settings.leastRate, 1);
  conn->deadline = conn->out->since() + connections_.settings.ioTimeout +
                   std::chrono::milliseconds(conn->out->size() * 1000 / rate);
  GoOnWriting(conn);
}

bool ConnectionLoop::TookMore(Connection& conn, TransportClock::time_point now) {
  const auto taken = TakenOf(conn);
  if (!taken || *taken <= conn.taken) return false;
  conn.taken = *taken;
  conn.lastByte = now;
  return true;
}

void ConnectionLoop::CapUnsent(Connection& conn, bool cap) {
  // 0 stands for the system's own setting (no cap unless it sets one).
  const int lowWater = cap ? kUnsentLowWater : 0;
  ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
  conn.unsentCapped = cap;  // asked once either way
}

void ConnectionLoop::GoOnWriting(const Ptr& conn) {
  const std::uint64_t before = conn->out->written();
  const AnswerOut::Progress progress = conn->out->WriteSome(conn->fd, kWriteTurn);
  if (conn->out->written() != before) conn->lastByte = TransportClock::now();
  switch (progress) {
    case AnswerOut::Progress::kDone:
      AnswerWritten(conn);
      return;
    case AnswerOut::Progress::kFailed:
      Close(conn);
      return;
    case AnswerOut::Progress::kBlocked:
      conn->socket.async_wait(tcp::socket::wait_write, [this, conn](boost::system::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        Guarded(conn, [&] {
          if (conn->closed || conn->waits != Connection::Waits::kWrite) return;
          if (ec) {
            Close(conn);
            return;
          }
          GoOnWriting(conn);
        });
      });
      return;
  }
}

void ConnectionLoop::AnswerWritten(const Ptr& conn) {
  connections_.AnswerTaken();
  conn->out.reset();
  if (conn->unsentCapped) CapUnsent(*conn, false);  // its next answer may be taken quickly
  if (!conn->keepAlive) {
    boost::system::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
    Close(conn);
    return;
  }
  // It only waits from now on: its place may go to a newcomer.
  if (!connections_.Wait(*conn)) {
    Close(conn);
    return;
  }
  Resume(conn);
}

bool ConnectionLoop::Reclaim(const Ptr& conn) {
  boost::system::error_code ec;
  conn->socket.assign(connections_.protocol, conn->fd, ec);
  if (!ec) conn->socket.non_blocking(true, ec);
  if (ec) Close(conn);
  return !ec;
}

void ConnectionLoop::AnswerEarly(const Ptr& conn, std::string text, std::uint64_t bodyToDrop) {
  Send(conn, std::move(text), [this, conn, bodyToDrop] {
    if (bodyToDrop == 0) {
      ReadHead(conn);
      return;
    }
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(bodyToDrop, conn->buffer.size()));
    conn->buffer.consume(buffered);
    conn->toDrop = bodyToDrop - buffered;
    conn->deadline = TransportClock::now() + kDropTime;
    Drop(conn, [this, conn] { ReadHead(conn); });
  });
}

template <class Then>
void ConnectionLoop::Send(const Ptr& conn, std::string text, Then then) {
  conn->waits = Connection::Waits::kOther;
  conn->pending = std::move(text);
  conn->deadline = TransportClock::now() + connections_.settings.ioTimeout;
  asio::async_write(conn->socket, asio::buffer(conn->pending),
                    [this, conn, then = std::move(then)](boost::system::error_code ec, std::size_t) mutable {
                      Guarded(conn, [&] {
                        if (conn->closed) return;
                        std::string().swap(conn->pending);
                        if (ec) {
                          Close(conn);
                          return;
                        }
                        then();
                      });
                    });
}

template <class Then>
void ConnectionLoop::Drop(const Ptr& conn, Then then) {
  if (conn->toDrop == 0) {
    then();
    return;
  }
  // Dropped bytes land in the loop's scratch: nothing looks at them.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), conn->toDrop));
  conn->socket.async_read_some(asio::buffer(scratch_.data(), n), [this, conn, then = std::move(then)](
                                                                      boost::system::error_code ec,
                                                                      std::size_t got) mutable {
    Guarded(conn, [&] {
      if (conn->closed) return;
      if (ec) {
        Close(conn);
        return;
      }
      conn->toDrop -= got;
      Drop(conn, std::move(then));
    });
  });
}

// The client may still be sending; closing at once would reset the
// connection and could lose the answer, so what it sends is read and dropped
// for a moment (never kept) before the door closes.
void ConnectionLoop::RefuseAndClose(const Ptr& conn, std::string answer) {
  conn->waits = Connection::Waits::kOther;
  Send(conn, std::move(answer), [this, conn] {
    boost::system::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
    conn->toDrop = kDrainLimit;
    conn->deadline = TransportClock::now() + kDropTime;
    Drop(conn, [this, conn] { Close(conn); });
  });
}

// Closes the connections of this loop whose time is up, refuses requests
// that waited in line too long, resumes paused ones, moves answers left
// unread to disk, and logs the counts of the report when theirs is. Its
// next turn is armed first, so a throw here never stops every timeout.
void ConnectionLoop::Sweep() {
  if (finishing_) return;
  try {
    sweepTimer_.expires_after(kSweepEvery);
    sweepTimer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) Sweep();
    });
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
  }
  try {
    connections_.Stage(HttpServer::Stage::kSweep);
    const auto now = TransportClock::now();
    {
      std::lock_guard lock(connections_.mu);
      for (const auto& conn : connections_.open)
        if (conn->onLoop && &conn->loop == this && !conn->closed) LookAt(conn, now);
      for (const auto& conn : expired_) connections_.CloseLocked(*conn);
    }
    for (const auto& conn : timedOut_) Guarded(conn, [&] { TurnTimedOut(conn); });
    for (const auto& conn : paused_) Guarded(conn, [&] { ReadHead(conn); });
    for (const auto& conn : toMove_) Guarded(conn, [&] { conn->out->MoveToDisk(kMoveTurn); });
    connections_.report.Flush(false);
    // Room for answers comes back as slow readers take theirs, with no slot
    // given back to tell the line.
    connections_.queue->GrantWaiting();
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
  }
  expired_.clear();
  timedOut_.clear();
  paused_.clear();
  toMove_.clear();
}

void ConnectionLoop::LookAt(const Ptr& conn, TransportClock::time_point now) {
  const bool late = now >= conn->deadline;
  const bool silent = now - conn->lastByte >= connections_.settings.ioTimeout;
  switch (conn->waits) {
    case Connection::Waits::kHead:
      if (late || silent) expired_.push_back(conn);
      return;
    case Connection::Waits::kTurn:
      if (late) timedOut_.push_back(conn);
      return;
    case Connection::Waits::kWrite:
      // Silent: no byte of its answer taken for the I/O timeout. Only a
      // connection that seems silent asks the system what its client took:
      // one call a sweep at most.
      if (late || (silent && !TookMore(*conn, now))) {
        expired_.push_back(conn);
      } else if (now - conn->writeSince >= kMemoryFor && conn->out) {
        // A slow reader: what it has not taken waits on disk, not in memory.
        conn->out->MarkSlow();
        if (!conn->unsentCapped) CapUnsent(*conn, true);
        if (conn->out->memoryHeld() > 0) toMove_.push_back(conn);
      }
      return;
    case Connection::Waits::kPause:
      if (late) paused_.push_back(conn);
      return;
    case Connection::Waits::kOther:
      if (late) expired_.push_back(conn);
      return;
  }
}

// The server stops: the loop closes what it owns; a request's thread closes
// its own (its descriptor shut down already).
void ConnectionLoop::CloseEverything() {
  finishing_ = true;
  sweepTimer_.cancel();
  std::lock_guard lock(connections_.mu);
  for (const auto& conn : connections_.open)
    if (conn->onLoop && &conn->loop == this) expired_.push_back(conn);
  for (const auto& conn : expired_) connections_.CloseLocked(*conn);
  expired_.clear();
}

}  // namespace lumora
