#include "framework/http/Connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/Memory.h"

namespace lumora {

Connections::Admission Connections::Admit(std::list<std::shared_ptr<Connection>>& node) {
  Connection& conn = *node.front();
  std::lock_guard lock(mu);
  if (!active) return Admission::kStopping;
  const auto admission = places.Admit(conn, conn.from(), TransportClock::now());
  EndDisplaced(admission.displaced);
  if (!admission.admitted) {
    report.Refused();
    return Admission::kRefused;
  }
  conn.registered = node.begin();
  open.splice(open.end(), node);
  ++taken;
  return Admission::kAdmitted;
}

void Connections::Close(Connection& conn) {
  std::optional<RequestQueue::Slot> slot;
  {
    std::lock_guard lock(mu);
    slot.swap(conn.slot);
    CloseLocked(conn);  // may destroy the connection
  }
  if (slot) queue->Release(*slot);
}

void Connections::CloseLocked(Connection& conn) {
  if (conn.closed) return;
  conn.closed = true;
  places.Leave(conn);
  headBytes -= conn.headBytes;
  conn.headBytes = 0;
  // One in line leaves it; one whose turn came meanwhile gives its slot
  // back where the news of it arrives (its loop).
  if (queue) queue->Leave(conn);
  ReleaseBody(conn);
  // Closed under the lock, so the descriptor cannot go to a newcomer while
  // another thread may still shut it down.
  if (conn.socket.is_open()) {
    boost::system::error_code ec;
    conn.socket.close(ec);
  } else {
    ::close(conn.fd);
  }
  open.erase(conn.registered);  // may destroy the connection: the last step
  gone.notify_all();
}

bool Connections::Wait(Connection& conn) {
  std::lock_guard lock(mu);
  places.Wait(conn, TransportClock::now());
  return !conn.displaced();
}

bool Connections::Work(Connection& conn) {
  std::lock_guard lock(mu);
  if (conn.displaced() || !active) return false;
  places.Work(conn);
  return true;
}

bool Connections::HoldBody(Connection& conn, std::size_t bytes) {
  std::size_t held = bodyBytes.load();
  do {
    if (held + bytes > settings.bodyMemory) return false;
  } while (!bodyBytes.compare_exchange_weak(held, held + bytes));
  conn.bodyBytes += bytes;
  return true;
}

void Connections::ReleaseBody(Connection& conn) {
  bodyBytes -= conn.bodyBytes;
  conn.bodyBytes = 0;
}

void Connections::AnswerTaken() {
  if (keeper) keeper->NoteAnswer();
}

void Connections::ReleaseSlot(Connection& conn) {
  if (!conn.slot) return;
  // Off the connection first: whatever comes after, it is never given back twice.
  const RequestQueue::Slot slot = *conn.slot;
  conn.slot.reset();
  queue->Release(slot);
}

void Connections::EndDisplaced(ConnectionPlaces::Place* place) {
  if (!place) return;
  report.LetGo();
  ::shutdown(static_cast<Connection*>(place)->fd, SHUT_RDWR);
}

void LogLoopFailure(std::string_view what) noexcept {
  try {
    LogLine("error: the listener's loop: " + std::string(what));
  } catch (...) {
  }
}

void RunLoop(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      LogLoopFailure(MessageOf(e));
    } catch (...) {
      LogLoopFailure("unknown error");
    }
  }
}

}  // namespace lumora
