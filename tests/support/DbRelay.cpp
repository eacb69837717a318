/*
 * Relays each accepted loopback connection to a database port through two pump threads, one for
 * each direction, and applies whatever faults a test has set. The accept thread numbers each pair
 * from made_. The fault setters record made_ as a threshold (silencedBelow_, resetBelow_,
 * slowBelow_), so the fault reaches only pairs made before the call. Every setting, and the record
 * of client bytes in sent_, is guarded by mu_. changed_ wakes WaitForRequest when client bytes
 * arrive, and wakes frozen pumps on Thaw or destruction. Each chunk a pump reads is judged under
 * the lock, then delayed and sent outside it.
 */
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

// Binding to port 0 lets the system choose a port, and getsockname then reads back the port it
// chose. Any failing step throws with `who` in the message.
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
// The socket is closed before the exception goes on, so a failed bind or listen leaves no
// descriptor open.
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

// Reads the port of a socket that is already listening, as one made elsewhere is.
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
  // The accept thread is started last, once every member it reads has been set.
  accepting_ = std::thread([this] { Accept(); });
}

// Order matters here. Setting stop_ and notifying releases pumps held by Freeze. Shutting the
// listener makes accept fail, so the accept thread can be joined. Only once it can add no more
// pairs are all pairs shut and their pumps joined. Descriptors are closed last, when no thread
// uses them.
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

// Only the client socket is shut. Its pump sees end of stream and leaves the database socket open,
// while the reverse pump's sends to the client fail and end it.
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
  // Restarting at 0 sends the next connection to the first of the new ports.
  next_ = 0;
}

void DbRelay::DelayRepliesAfter(std::string text, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  replyTrigger_ = std::move(text);
  replyDelay_ = d;
  // repliesDelayed_ is set again only when a client's next chunk arrives and sent_ then holds the
  // text, which may include text sent before this call.
  repliesDelayed_ = false;
}

void DbRelay::TrickleRepliesAfter(std::string text, std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  trickleTrigger_ = std::move(text);
  trickleEvery_ = every;
  // Unlike DelayRepliesAfter, trickling starts at once when the text is empty or is already in
  // sent_.
  trickling_ = trickleTrigger_.empty() || sent_.find(trickleTrigger_) != std::string::npos;
}

bool DbRelay::WaitForRequest(const std::string& text, std::chrono::milliseconds within) {
  std::unique_lock lock(mu_);
  // The predicate is checked again on each notify from a pump that recorded client bytes. False
  // means the time ran out with no match.
  return changed_.wait_for(lock, within, [&] { return sent_.find(text) != std::string::npos; });
}

std::size_t DbRelay::TimesSent(const std::string& text) {
  std::lock_guard lock(mu_);
  std::size_t times = 0;
  // Searching on past each match counts occurrences that do not overlap: "aa" in "aaaa" counts 2.
  for (std::size_t at = sent_.find(text); at != std::string::npos; at = sent_.find(text, at + text.size())) ++times;
  return times;
}

void DbRelay::ForgetRequests() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

void DbRelay::Accept() {
  while (!stop_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    // accept fails once the listener is shut down, and that ends this thread.
    if (client < 0) return;
    {
      std::lock_guard lock(mu_);
      acceptedAt_.push_back(std::chrono::steady_clock::now());
      // A connection ended this way is still recorded in acceptedAt_, but it gets no pair number.
      if (toEnd_ > 0) {
        --toEnd_;
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
        continue;
      }
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
      std::lock_guard lock(mu_);
      // Round robin: with ports {A, B}, next_ values 0, 1, 2 pick A, B, A.
      to.sin_port = htons(to_[next_++ % to_.size()]);
    }
    // When the database refuses, the client is closed and no pair is made.
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard lock(mu_);
    pairs_.push_back(Pair{client, server});
    // This number is what later thresholds are compared with.
    const std::size_t pair = made_++;
    pumps_.emplace_back([this, client, server, pair] { Pump(client, server, true, pair); });
    pumps_.emplace_back([this, client, server, pair] { Pump(server, client, false, pair); });
  }
}

void DbRelay::AnswerWithErrorOnce(std::string text, unsigned code, std::string message) {
  std::lock_guard lock(mu_);
  errorTrigger_ = std::move(text);
  // An ERR packet's payload: 0xff, the code (two bytes, low first), '#', the
  // SQL state, the message.
  errorPacket_ = std::string(1, '\xff') + static_cast<char>(code & 0xff) + static_cast<char>((code >> 8) & 0xff) +
                 "#HY000" + message;
  // Clears any pair still waiting for its replaced answer, so only the newest trigger counts.
  errorPair_ = SIZE_MAX;
}

void DbRelay::CutOnceWhenSent(std::string text) {
  std::lock_guard lock(mu_);
  cutTrigger_ = std::move(text);
}

void DbRelay::SilenceOpenConnections() {
  std::lock_guard lock(mu_);
  // Only pairs numbered below made_ at this moment are affected: with made_ at 3, pairs 0 to 2 go
  // silent and pair 3 onward passes.
  silencedBelow_ = made_;
}

void DbRelay::ResetOpenConnectionsWhenTheySpeak() {
  std::lock_guard lock(mu_);
  silencedBelow_ = made_;
  resetBelow_ = made_;
}

void DbRelay::DelayRepliesOnOpenConnections(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  slowBelow_ = made_;
  slowBy_ = d;
}

void DbRelay::ReplaceInReplies(std::string from, std::string to) {
  // Equal lengths keep every packet's length header true.
  if (from.size() != to.size() || from.empty()) throw std::invalid_argument("a replacement keeps the length");
  std::lock_guard lock(mu_);
  replaced_ = std::move(from);
  replacement_ = std::move(to);
}

void DbRelay::StopListening() { ::shutdown(listener_, SHUT_RDWR); }

void DbRelay::EndNewConnections(std::size_t count) {
  std::lock_guard lock(mu_);
  toEnd_ = count;
}

std::size_t DbRelay::Accepted() {
  std::lock_guard lock(mu_);
  return acceptedAt_.size();
}

std::vector<std::chrono::steady_clock::time_point> DbRelay::AcceptedAt() {
  std::lock_guard lock(mu_);
  return acceptedAt_;
}

void DbRelay::Pump(int from, int to, bool fromClient, std::size_t pair) {
  char buf[16384];
  pollfd p{from, POLLIN, 0};
  for (;;) {
    if (stop_) return;
    // The 100 ms timeout lets the loop see stop_ even when nothing arrives.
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
      // A client that closes leaves the database socket open, as a lost network would.
      if (!fromClient && !silent) ::shutdown(to, SHUT_WR);
      return;
    }
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickle{0};
    std::size_t length = static_cast<std::size_t>(got);
    {
      std::unique_lock lock(mu_);
      if (fromClient && pair < resetBelow_) {
        // A disconnect of a socket that is still open sends the reset
        // (what a close with a zero linger would), and the descriptor
        // stays ours to close.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(from, &unspecified, sizeof unspecified);
        return;
      }
      // The chunk is dropped; leaving the block releases the lock.
      if (pair < silencedBelow_) continue;  // taken in and dropped: the other end hears nothing
      const std::string_view chunk(buf, length);
      if (fromClient && !cutTrigger_.empty() && chunk.find(cutTrigger_) != std::string_view::npos) {
        // Clearing the trigger makes the cut happen once only.
        cutTrigger_.clear();
        ::shutdown(from, SHUT_RDWR);  // the client hears its connection end; the statement goes nowhere
        return;
      }
      if (fromClient && !errorTrigger_.empty() && chunk.find(errorTrigger_) != std::string_view::npos) {
        errorTrigger_.clear();
        // This pair's next chunk from the database is taken as the answer and replaced.
        errorPair_ = pair;
      } else if (!fromClient && errorPair_ == pair && length >= 4) {
        // The answer's own sequence number, then the error in its place.
        errorPair_ = SIZE_MAX;
        const std::size_t size = errorPacket_.size();
        const char sequence = buf[3];
        // The header is three length bytes, low first, then the sequence number. A 10-byte payload
        // gives 0x0a 0x00 0x00. Whatever else the chunk held is dropped, since length becomes 4 +
        // size.
        buf[0] = static_cast<char>(size & 0xff);
        buf[1] = static_cast<char>((size >> 8) & 0xff);
        buf[2] = static_cast<char>((size >> 16) & 0xff);
        buf[3] = sequence;
        std::copy(errorPacket_.begin(), errorPacket_.end(), buf + 4);
        length = 4 + size;
      }
      if (fromClient) {
        // The record stops growing once it holds kSentKept (4 << 20 bytes) or more.
        if (sent_.size() < kSentKept) sent_.append(buf, length);
        if (!replyTrigger_.empty() && sent_.find(replyTrigger_) != std::string::npos) repliesDelayed_ = true;
        if (!trickleTrigger_.empty() && sent_.find(trickleTrigger_) != std::string::npos) trickling_ = true;
        delay = requestDelay_;
        if (!requestTrigger_.empty() &&
            std::string_view(buf, static_cast<std::size_t>(got)).find(requestTrigger_) != std::string_view::npos)
          delay = std::max(delay, triggeredDelay_);
        changed_.notify_all();
      } else {
        // Each match is overwritten in place, and the search resumes just after the written text.
        if (!replaced_.empty())
          for (char* at = std::search(buf, buf + length, replaced_.begin(), replaced_.end()); at != buf + length;
               at = std::search(at, buf + length, replaced_.begin(), replaced_.end()))
            at = std::copy(replacement_.begin(), replacement_.end(), at);
        if (repliesDelayed_) delay = replyDelay_;
        if (pair < slowBelow_) delay = std::max(delay, slowBy_);
        if (trickling_) trickle = trickleEvery_;
      }
      // The lock is released while waiting. While frozen, this chunk, and every later one of this
      // direction, waits here; stop_ ends the wait.
      changed_.wait(lock, [this] { return !frozen_ || stop_; });
    }
    // Sleeping outside the lock lets other pumps and the setters go on meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (trickle.count() > 0) {
      for (std::size_t at = 0; at < length; ++at) {
        // Sends one byte, then waits `trickle`. A failed send or stop_ ends this direction.
        if (stop_ || ::send(to, buf + at, 1, MSG_NOSIGNAL) <= 0) return;
        std::this_thread::sleep_for(trickle);
      }
      continue;
    }
    // send may take only part of what is left, so the loop repeats until all `length` bytes have
    // gone.
    for (std::size_t at = 0; at < length;) {
      const ssize_t n = ::send(to, buf + at, length - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace lumora::test
