#include "framework/http/Acceptor.h"

#include <boost/asio/post.hpp>

#include "framework/http/ConnectionLoop.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"

namespace lumora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A newcomer's socket, on the context of the loop it is meant for, and where
// it comes from.
struct Acceptor::Pending {
  explicit Pending(ConnectionLoop& l) : loop(l), socket(l.context()) {}
  ConnectionLoop& loop;
  tcp::socket socket;
  tcp::endpoint from;
};

Acceptor::Acceptor(Connections& connections, const std::vector<std::unique_ptr<ConnectionLoop>>& loops)
    : connections_(connections), loops_(loops) {}

Acceptor::~Acceptor() {
  if (thread_.joinable()) {
    Finish();
    Join();
  }
}

std::uint16_t Acceptor::Listen(const tcp::endpoint& at) {
  acceptor_.open(at.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(at);  // throws when the port is taken
  acceptor_.listen(asio::socket_base::max_listen_connections);
  // Every connection accepted is of the listener's own family.
  connections_.protocol = at.protocol();
  return acceptor_.local_endpoint().port();
}

void Acceptor::Start() {
  work_.emplace(io_.get_executor());
  AcceptNext();
  thread_ = std::thread([this] { RunLoop(io_); });
}

void Acceptor::Finish() {
  asio::post(io_, [this] {
    finishing_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  });
  work_.reset();
}

void Acceptor::Join() {
  if (thread_.joinable()) thread_.join();
}

void Acceptor::AcceptNext() {
  ConnectionLoop& loop = *loops_[nextLoop_++ % loops_.size()];
  auto pending = std::make_shared<Pending>(loop);
  acceptor_.async_accept(pending->socket, pending->from,
                         [this, pending](const boost::system::error_code& ec) { OnAccepted(pending, ec); });
}

void Acceptor::AcceptLater(std::chrono::milliseconds pause) {
  try {
    retry_.expires_after(pause);
    retry_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || finishing_) return;
      try {
        AcceptNext();
      } catch (const std::exception& e) {
        LogLoopFailure(MessageOf(e));
        AcceptLater(std::chrono::milliseconds(50));
      }
    });
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
  }
}

// The system has no descriptor, buffer or memory for a newcomer: accepting
// again at once would fail again at once, for as long as that lasts.
bool OutOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

void Acceptor::OnAccepted(const std::shared_ptr<Pending>& pending, const boost::system::error_code& ec) {
  if (finishing_ || ec == asio::error::operation_aborted) return;
  if (OutOfResources(ec)) {
    // No descriptor left for the newcomer: a waiting connection makes room,
    // and the next accept comes after a pause.
    bool madeRoom;
    {
      std::lock_guard lock(connections_.mu);
      ConnectionPlaces::Place* place = connections_.places.Displace();
      connections_.EndDisplaced(place);
      madeRoom = place != nullptr;
    }
    AcceptLater(std::chrono::milliseconds(madeRoom ? 5 : 50));
    return;
  }
  // The next accept is armed first: whatever happens to this newcomer, the
  // listener goes on accepting.
  try {
    AcceptNext();
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
    AcceptLater(std::chrono::milliseconds(50));
  }
  if (ec) return;
  try {
    Admit(*pending);
  } catch (const std::exception& e) {
    LogLoopFailure(MessageOf(e));
  } catch (...) {
    LogLoopFailure("unknown error");
  }
}

void Acceptor::Admit(Pending& pending) {
  boost::system::error_code ec;
  pending.socket.set_option(tcp::no_delay(true), ec);
  pending.socket.non_blocking(true, ec);
  // Everything the newcomer needs is made before anything counts it: a throw
  // up to its admission leaves no trace but its closed socket.
  std::list<std::shared_ptr<Connection>> node;
  node.push_back(std::make_shared<Connection>(std::move(pending.socket), pending.loop,
                                              ConnectionPlaces::KeyOf(pending.from.address())));
  const std::shared_ptr<Connection> conn = node.front();
  switch (connections_.Admit(node)) {
    case Connections::Admission::kAdmitted:
      break;
    case Connections::Admission::kRefused:
      // Every connection works on a request: this one is turned away.
      conn->socket.write_some(asio::buffer(kBusyClosing.data(), kBusyClosing.size()), ec);
      return;  // closed as the socket goes
    case Connections::Admission::kStopping:
      return;
  }
  try {
    connections_.Stage(HttpServer::Stage::kAccept);
    pending.loop.Take(conn);
  } catch (...) {
    connections_.Close(*conn);  // its place and its count go with it
    throw;
  }
}

}  // namespace lumora
