#pragma once
// HAProxy from Debian in front of database servers, in TCP mode, as a bank
// runs it before a standby or a cluster: a process of the test's own with a
// configuration of its own, gone when the test ends. Like any proxy it
// acknowledges what a client sends whatever becomes of the server behind,
// and it says when it marks a server down.
//
// When the program is not installed the constructor throws
// Haproxy::Unavailable, which says so.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

class Haproxy {
 public:
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct Server {
    std::string name;
    std::string address;
    unsigned short port = 0;
    bool backup = false;  // used only while every other server is down
    // Once it is marked down, the connections to it are closed (HAProxy's
    // `on-marked-down shutdown-sessions`), so what waits on them hears it.
    bool shutsDownSessions = false;
  };
  using Clock = std::chrono::steady_clock;

  // Servers are health-checked every `checkEvery` and marked down after two
  // checks fail (a TCP connect each, its timeout the interval).
  explicit Haproxy(const std::vector<Server>& servers, std::chrono::milliseconds checkEvery = std::chrono::seconds(1));
  ~Haproxy();
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;

  // The port it listens on, at loopback.
  unsigned short port() const { return port_; }
  // When it first marked the server down (nullopt: not yet).
  std::optional<Clock::time_point> MarkedDown(const std::string& server) const;

 private:
  void Read();  // what it says on standard error
  void Stop();

  unsigned short port_ = 0;
  std::string config_;
  pid_t pid_ = -1;
  int said_ = -1;  // its standard error
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> down_;
  std::thread reader_;
};

}  // namespace lumora::test
