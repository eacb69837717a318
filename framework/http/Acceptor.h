#pragma once
// The listener's acceptor: a thread of its own that only takes newcomers in.
// Each is given a place (a waiting connection may make room for it, see
// ConnectionPlaces) and one of the connection loops, in turn; what heads cost
// those loops never slows accepting.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/http/Connections.h"

namespace lumora {

class ConnectionLoop;

// Whether an accept failed for want of descriptors, buffers or memory (the
// acceptor pauses before it accepts again).
bool OutOfResources(const boost::system::error_code& ec);

class Acceptor {
 public:
  Acceptor(Connections& connections, const std::vector<std::unique_ptr<ConnectionLoop>>& loops);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Listens there; throws when the port cannot be bound. The port bound.
  std::uint16_t Listen(const boost::asio::ip::tcp::endpoint& at);
  void Start();
  // Stops accepting; the thread ends once nothing is left for it to do (Join).
  void Finish();
  void Join();

 private:
  struct Pending;
  void AcceptNext();
  void OnAccepted(const std::shared_ptr<Pending>& pending, const boost::system::error_code& ec);
  void Admit(Pending& pending);
  void AcceptLater(std::chrono::milliseconds pause);

  Connections& connections_;
  const std::vector<std::unique_ptr<ConnectionLoop>>& loops_;
  std::size_t nextLoop_ = 0;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::steady_timer retry_{io_};
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace lumora
