/*
 * Starts HAProxy as a child process with a TCP-mode configuration written for it: it listens at
 * loopback on a port from FreePort, with one server line for each Server given. The child's
 * standard output and error go into a pipe. A reader thread scans that pipe for lines that
 * announce a server marked DOWN and records the name and the time under mu_, which MarkedDown then
 * looks up. Stop kills and reaps the child, joins the reader and removes the configuration; both
 * the destructor and a constructor that gives up call it.
 */
#include "tests/support/Haproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace lumora::test {

namespace {

constexpr const char* kProgram = "/usr/sbin/haproxy";

// A loopback TCP connect that succeeds is taken as proof that the proxy is listening on the port.
bool Accepts(unsigned short port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(s);
  return ok;
}

}  // namespace

Haproxy::Haproxy(const std::vector<Server>& servers, std::chrono::milliseconds checkEvery) {
  if (::access(kProgram, X_OK) != 0) throw Unavailable(std::string(kProgram) + " is not installed");
  port_ = FreePort();
  // In HAProxy's time syntax: the default of one second gives "1000ms".
  const std::string every = std::to_string(checkEvery.count()) + "ms";
  std::string text =
      "global\n"
      "  maxconn 2000\n"
      "defaults\n"
      "  mode tcp\n"
      "  timeout connect 5s\n"
      "  timeout client 10m\n"
      "  timeout server 10m\n"
      "listen db\n"
      "  bind 127.0.0.1:" + std::to_string(port_) + "\n";
  for (const Server& s : servers)
    text += "  server " + s.name + " " + s.address + ":" + std::to_string(s.port) + " check inter " + every +
            " fall 2 rise 2" + (s.backup ? " backup" : "") +
            (s.shutsDownSessions ? " on-marked-down shutdown-sessions" : "") + "\n";
  // Both the pid and the port go into the name, so two proxies, in one program or in several,
  // never share a file.
  config_ = "/tmp/lumora-haproxy-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".cfg";
  std::ofstream(config_) << text;

  int pipeEnds[2];
  // Close-on-exec keeps the read end out of HAProxy. The write end reaches it only as descriptors
  // 1 and 2, because dup2 does not copy the flag.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw Unavailable("no pipe for haproxy");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    // Nothing of the test's own (its relays' sockets, its sessions) stays
    // open in the proxy.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execl(kProgram, kProgram, "-db", "-f", config_.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _Exit leaves the forked copy of the test without running its
    // destructors or atexit handlers.
    std::_Exit(127);
  }
  ::close(pipeEnds[1]);
  // The parent has closed its write end, so a read here returns 0 once HAProxy, the only writer
  // left, is gone.
  said_ = pipeEnds[0];
  // Fork failed: no reader has started yet, so closing the read end is all there is to undo.
  if (pid_ < 0) {
    ::close(said_);
    throw Unavailable("cannot start haproxy");
  }
  // Reading starts before the wait, so output from startup onward is drained and no DOWN line is
  // missed.
  reader_ = std::thread([this] { Read(); });
  // Up to 100 tries 50 ms apart, about five seconds in all.
  for (int i = 0; i < 100 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Accepts(port_)) {
    // A constructor that throws gets no destructor call, so the process, the thread and the file
    // are taken down here.
    Stop();
    throw Unavailable("haproxy did not listen on port " + std::to_string(port_));
  }
}

Haproxy::~Haproxy() { Stop(); }

void Haproxy::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // This join must come after the kill: before it, the read would never see end of file and the
  // join would block.
  if (reader_.joinable()) reader_.join();  // its end of the pipe closed with it
  if (said_ >= 0) ::close(said_);
  said_ = -1;
  // Clearing the name makes a second Stop remove nothing.
  if (!config_.empty()) std::remove(config_.c_str());
  config_.clear();
}

std::optional<Haproxy::Clock::time_point> Haproxy::MarkedDown(const std::string& server) const {
  // The reader thread appends while tests ask, hence the lock. down_ is in arrival order, so the
  // first match is the earliest.
  std::lock_guard lock(mu_);
  for (const auto& [name, at] : down_)
    if (name == server) return at;
  return std::nullopt;
}

// Reads one byte at a time until end of file or an error. A last line without a newline is never
// looked at.
void Haproxy::Read() {
  std::string line;
  char c;
  while (::read(said_, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // "Server db/primary is DOWN, reason: ..."
    const std::size_t at = line.find("Server db/");
    const std::size_t down = line.find(" is DOWN");
    // 10 is the length of "Server db/". For "Server db/primary is DOWN", at is 0 and down is 17,
    // so the name taken is "primary". Requiring down > at + 10 rules out an empty name.
    if (at != std::string::npos && down != std::string::npos && down > at + 10) {
      std::lock_guard lock(mu_);
      down_.emplace_back(line.substr(at + 10, down - at - 10), Clock::now());
    }
    line.clear();
  }
}

}  // namespace lumora::test
