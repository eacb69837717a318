#pragma once
// A client's connection as a request's thread reads and writes it: the bare
// descriptor, out of the loop's poller, so the loop is not woken by every
// byte of a keyed request. It knows nothing of what the bytes mean.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "framework/http/HeadRules.h"

namespace lumora {

// A client's socket as Beast reads it and Asio writes it on a request's own
// thread: the bare descriptor, non-blocking, each read or write waiting in
// poll() for at most the timeout while no byte can move. A client that
// stalls is let go instead of holding the thread for good.
class TimedStream {
 public:
  TimedStream(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

  // Reads from now on fail once this moment has passed, however the bytes
  // trickle in; nullopt: only the per-read timeout applies.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    iovec parts[kParts];
    const int n = Gather(buffers, parts, ec);
    return n == 0 ? 0 : Transfer(POLLIN, deadline_, ec, [&] { return ::readv(fd_, parts, n); });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    boost::beast::error_code ec;
    const std::size_t n = read_some(b, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    iovec parts[kParts];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(Gather(buffers, parts, ec));
    return message.msg_iovlen == 0 ? 0
                                   : Transfer(POLLOUT, std::nullopt, ec,
                                              [&] { return ::sendmsg(fd_, &message, MSG_NOSIGNAL); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    boost::beast::error_code ec;
    const std::size_t n = write_some(b, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

 private:
  static constexpr int kParts = 16;

  // The first pieces of a buffer sequence, as the system takes them. None:
  // nothing to move, which succeeds at once.
  template <class Buffers>
  static int Gather(const Buffers& buffers, iovec (&parts)[kParts], boost::beast::error_code& ec) {
    ec = {};
    int n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers) && n < kParts;
         ++it) {
      const auto piece = boost::asio::buffer(*it);
      if (piece.size() == 0) continue;
      parts[n].iov_base = const_cast<void*>(static_cast<const void*>(piece.data()));
      parts[n].iov_len = piece.size();
      ++n;
    }
    return n;
  }

  template <class Op>
  std::size_t Transfer(short events, std::optional<std::chrono::steady_clock::time_point> deadline, boost::beast::error_code& ec, Op op) {
    for (;;) {
      auto wait = timeout_;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ec = boost::asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      const ssize_t n = op();
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = boost::asio::error::eof;  // the client closed its side
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (r < 0 && errno != EINTR) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  int fd_;
  std::chrono::milliseconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// One client's connection as a request's thread reads and writes it. The
// buffer is the connection's own: bytes the loop read past a head are the
// start of its body.
class ClientConnection {
 public:
  using Clock = std::chrono::steady_clock;
  ClientConnection(int fd, boost::beast::flat_buffer& buffer, std::chrono::milliseconds ioTimeout)
      : fd_(fd), stream_(fd, ioTimeout), buffer_(buffer) {}

  // Whether bytes (or the client's leaving) come by `until`.
  bool Readable(Clock::time_point until);
  // Whether the client takes bytes again (or has left) by `until`.
  bool Writable(Clock::time_point until);
  // Reads up to `most` more bytes into the buffer by the deadline.
  enum class Read { kGot, kTimedOut, kGone };
  Read ReadSome(std::size_t most, Clock::time_point deadline);
  // Reads the body until it is whole; `mayHold(bytes)` is asked as it grows
  // and stops the read (false) when the bytes may not be held.
  boost::beast::error_code ReadBody(RequestParser& parser, Clock::time_point deadline,
                                    const std::function<bool(std::size_t)>& mayHold, bool& refused);
  bool Write(std::string_view text);
  bool Write(const std::string& head, const std::vector<std::string>& pieces);
  // Reads and drops the `length` bytes of a body whose head has been read,
  // keeping none of it; false when they do not come in by the deadline.
  bool DropBody(std::uint64_t length, Clock::time_point deadline);
  // An answer sent before the request was read whole, so the connection ends
  // with it; what the client still sends is dropped for a moment first.
  void RefuseAndClose(std::string_view answer);
  // No more answers: the client sees the end of what was sent.
  void Finish();

 private:
  int fd_;
  TimedStream stream_;
  boost::beast::flat_buffer& buffer_;
};

}  // namespace lumora
