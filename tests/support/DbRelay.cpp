#include "tests/support/DbRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace lumora::test {

namespace {
// What clients sent is kept up to this much for WaitForRequest.
constexpr std::size_t kSentKept = 4 << 20;
}  // namespace

unsigned short ListenOnLoopback(int listener, const char* who) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error(std::string(who) + ": no listening socket");
  return ntohs(at.sin_port);
}

namespace {
int LoopbackListener() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  try {
    ListenOnLoopback(listener, "relay");
  } catch (...) {
    ::close(listener);
    throw;
  }
  return listener;
}

unsigned short PortOf(int listener) {
  sockaddr_in at{};
  socklen_t len = sizeof at;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error("relay: its listener has no address");
  return ntohs(at.sin_port);
}
}  // namespace

DbRelay::DbRelay(std::vector<unsigned short> to) : DbRelay(LoopbackListener(), std::move(to)) {}

DbRelay::DbRelay(int listener, std::vector<unsigned short> to)
    : to_(std::move(to)), listener_(listener), port_(PortOf(listener)) {
  accepting_ = std::thread([this] { Accept(); });
}

DbRelay::~DbRelay() {
  stop_ = true;
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  accepting_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& p : pairs_) {
      ::shutdown(p.client, SHUT_RDWR);
      ::shutdown(p.server, SHUT_RDWR);
    }
  }
  for (auto& t : pumps_) t.join();
  for (auto& p : pairs_) {
    ::close(p.client);
    ::close(p.server);
  }
  ::close(listener_);
}

void DbRelay::SeverClients() {
  std::lock_guard lock(mu_);
  for (auto& p : pairs_) ::shutdown(p.client, SHUT_RDWR);
}

void DbRelay::Freeze() {
  std::lock_guard lock(mu_);
  frozen_ = true;
}

void DbRelay::Thaw() {
  {
    std::lock_guard lock(mu_);
    frozen_ = false;
  }
  changed_.notify_all();
}

void DbRelay::DelayRequests(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  requestDelay_ = d;
}

void DbRelay::DelayRequestsWith(std::string text, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  requestTrigger_ = std::move(text);
  triggeredDelay_ = d;
}

void DbRelay::SendNewConnectionsTo(std::vector<unsigned short> to) {
  std::lock_guard lock(mu_);
  to_ = std::move(to);
  next_ = 0;
}

void DbRelay::DelayRepliesAfter(std::string text, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  replyTrigger_ = std::move(text);
  replyDelay_ = d;
  repliesDelayed_ = false;
}

bool DbRelay::WaitForRequest(const std::string& text, std::chrono::milliseconds within) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, within, [&] { return sent_.find(text) != std::string::npos; });
}

void DbRelay::Accept() {
  while (!stop_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    {
      std::lock_guard lock(mu_);
      ++accepted_;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
      std::lock_guard lock(mu_);
      to.sin_port = htons(to_[next_++ % to_.size()]);
    }
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard lock(mu_);
    pairs_.push_back(Pair{client, server});
    const std::size_t pair = made_++;
    pumps_.emplace_back([this, client, server, pair] { Pump(client, server, true, pair); });
    pumps_.emplace_back([this, client, server, pair] { Pump(server, client, false, pair); });
  }
}

void DbRelay::SilenceOpenConnections() {
  std::lock_guard lock(mu_);
  silencedBelow_ = made_;
}

std::size_t DbRelay::Accepted() {
  std::lock_guard lock(mu_);
  return accepted_;
}

void DbRelay::Pump(int from, int to, bool fromClient, std::size_t pair) {
  char buf[16384];
  pollfd p{from, POLLIN, 0};
  for (;;) {
    if (stop_) return;
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(from, buf, sizeof buf, 0);
    if (got <= 0) {
      // The database closed its end: the client hears it, unless the way
      // has gone silent. The client's end gone: the database's end is left
      // as it is.
      bool silent;
      {
        std::lock_guard lock(mu_);
        silent = pair < silencedBelow_;
      }
      if (!fromClient && !silent) ::shutdown(to, SHUT_WR);
      return;
    }
    std::chrono::milliseconds delay{0};
    {
      std::unique_lock lock(mu_);
      if (pair < silencedBelow_) continue;  // taken in and dropped: the other end hears nothing
      if (fromClient) {
        if (sent_.size() < kSentKept) sent_.append(buf, static_cast<std::size_t>(got));
        if (!replyTrigger_.empty() && sent_.find(replyTrigger_) != std::string::npos) repliesDelayed_ = true;
        delay = requestDelay_;
        if (!requestTrigger_.empty() &&
            std::string_view(buf, static_cast<std::size_t>(got)).find(requestTrigger_) != std::string_view::npos)
          delay = std::max(delay, triggeredDelay_);
        changed_.notify_all();
      } else if (repliesDelayed_) {
        delay = replyDelay_;
      }
      changed_.wait(lock, [this] { return !frozen_ || stop_; });
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    for (ssize_t at = 0; at < got;) {
      const ssize_t n = ::send(to, buf + at, static_cast<std::size_t>(got - at), MSG_NOSIGNAL);
      if (n <= 0) return;
      at += n;
    }
  }
}

}  // namespace lumora::test
