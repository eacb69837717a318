#include "framework/http/ConnectionLoop.h"

#include <sys/socket.h>

#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "framework/http/RequestThreads.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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
      if (!conn->closed && Reclaim(conn)) ReadHead(conn);
    });
  });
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

// Waits for the next request head, which must come whole within the head
// timeout, and with no pause longer than the I/O timeout. A connection that
// waits with nothing of its head yet holds no buffer.
void ConnectionLoop::ReadHead(const Ptr& conn) {
  conn->head.Begin();
  conn->readingHead = true;
  conn->lastByte = TransportClock::now();
  conn->deadline = conn->lastByte + connections_.settings.headTimeout;
  if (conn->buffer.size() == 0) {
    conn->buffer.shrink_to_fit();
    CountHeadBytes(*conn);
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
      AnswerEarly(conn, std::move(verdict.text), verdict.bodyToDrop);
      return;
    case HeadVerdict::Kind::kEnd:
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
  conn->readingHead = false;
  conn->deadline = TransportClock::time_point::max();
  UncountHeadBytes(*conn);  // the buffer is the request's now
  boost::system::error_code released;
  conn->socket.release(released);
  {
    std::lock_guard lock(connections_.mu);
    if (released || conn->displaced() || !connections_.active) {
      connections_.CloseLocked(*conn);
      return;
    }
    connections_.places.Work(*conn);
    conn->onLoop = false;
  }
  if (threads_.Serve(conn)) return;
  // No thread could be had: the loop answers that there is no room.
  {
    std::lock_guard lock(connections_.mu);
    conn->onLoop = true;
  }
  connections_.report.RefusedForRoom(RefusalReport::kNoThread, conn->request.method, conn->request.path);
  if (Reclaim(conn)) RefuseAndClose(conn, ClosingAnswer(BusyAnswer()));
}

bool ConnectionLoop::Reclaim(const Ptr& conn) {
  boost::system::error_code ec;
  conn->socket.assign(conn->protocol, conn->fd, ec);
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
  conn->readingHead = false;
  Send(conn, std::move(answer), [this, conn] {
    boost::system::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
    conn->toDrop = kDrainLimit;
    conn->deadline = TransportClock::now() + kDropTime;
    Drop(conn, [this, conn] { Close(conn); });
  });
}

// Closes the connections of this loop whose time is up, and logs the counts
// of the report when theirs is. Its next turn is armed first, so a throw
// here never stops every timeout.
void ConnectionLoop::Sweep() {
  if (finishing_) return;
  sweepTimer_.expires_after(kSweepEvery);
  sweepTimer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Sweep();
  });
  try {
    connections_.Stage(HttpServer::Stage::kSweep);
    const auto now = TransportClock::now();
    {
      std::lock_guard lock(connections_.mu);
      for (const auto& conn : connections_.open) {
        if (!conn->onLoop || &conn->loop != this || conn->closed) continue;
        if (now >= conn->deadline ||
            (conn->readingHead && now - conn->lastByte >= connections_.settings.ioTimeout))
          expired_.push_back(conn);
      }
      for (const auto& conn : expired_) connections_.CloseLocked(*conn);
    }
    expired_.clear();
    connections_.report.Flush(false);
  } catch (const std::exception& e) {
    expired_.clear();
    LogLoopFailure(MessageOf(e));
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
