/*
 * Reads and writes a client's socket on a request's thread through TimedStream, which waits in
 * poll whenever no byte can move. Methods that take a deadline set it on the stream before reading
 * and clear it afterwards, so later reads face only the per-read timeout. Bytes read go into the
 * connection's shared buffer, and DropBody drains that buffer before it reads the socket.
 */
#include "framework/http/ClientConnection.h"

#include <boost/beast/http/read.hpp>

namespace lumora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Whether the descriptor is ready for `events` (or the client has left) by `until`.
bool ReadyBy(int fd, short events, ClientConnection::Clock::time_point until) {
  for (;;) {
    // Rounding up keeps a deadline less than a millisecond away from becoming a zero-length poll.
    // A deadline already past polls once with no wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - ClientConnection::Clock::now());
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the read or write that follows say what is wrong
  }
}

}  // namespace

// Bytes already buffered count as readable without asking the socket.
bool ClientConnection::Readable(Clock::time_point until) { return buffer_.size() > 0 || ReadyBy(fd_, POLLIN, until); }

bool ClientConnection::Writable(Clock::time_point until) { return ReadyBy(fd_, POLLOUT, until); }

ClientConnection::Read ClientConnection::ReadSome(std::size_t most, Clock::time_point deadline) {
  beast::error_code ec;
  stream_.SetReadDeadline(deadline);
  const std::size_t got = stream_.read_some(buffer_.prepare(most), ec);
  stream_.SetReadDeadline(std::nullopt);
  buffer_.commit(got);
  if (!ec) return Read::kGot;
  // Every error other than the timeout, end of stream included, means the client is gone.
  return ec == asio::error::timed_out ? Read::kTimedOut : Read::kGone;
}

beast::error_code ClientConnection::ReadBody(RequestParser& parser, Clock::time_point deadline,
                                             const std::function<bool(std::size_t)>& mayHold, bool& refused) {
  beast::error_code ec;
  stream_.SetReadDeadline(deadline);
  refused = false;
  while (!ec && !parser.is_done()) {
    http::read_some(stream_, buffer_, parser, ec);
    // mayHold is asked after each read with the body's size so far. A refusal leaves ec clear, so
    // the caller tells a refusal from an error by refused.
    if (!ec && !mayHold(parser.get().body().size())) {
      refused = true;
      break;
    }
  }
  stream_.SetReadDeadline(std::nullopt);
  return ec;
}

bool ClientConnection::Write(std::string_view text) {
  beast::error_code ec;
  asio::write(stream_, asio::buffer(text.data(), text.size()), ec);
  return !ec;
}

bool ClientConnection::Write(const std::string& head, const std::vector<std::string>& pieces) {
  std::vector<asio::const_buffer> bufs;
  bufs.reserve(pieces.size() + 1);
  bufs.emplace_back(asio::buffer(head));
  for (const auto& p : pieces)
    if (!p.empty()) bufs.emplace_back(asio::buffer(p));
  beast::error_code ec;
  asio::write(stream_, bufs, ec);
  return !ec;
}

bool ClientConnection::DropBody(std::uint64_t length, Clock::time_point deadline) {
  // Body bytes already in the buffer are dropped first. A length of 10000 with 4000 buffered
  // leaves 6000 to read from the socket.
  const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
  buffer_.consume(buffered);
  length -= buffered;
  stream_.SetReadDeadline(deadline);
  char sink[16 * 1024];
  beast::error_code ec;
  while (length > 0 && !ec)
    length -= stream_.read_some(
        asio::buffer(sink, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, length))), ec);
  stream_.SetReadDeadline(std::nullopt);
  // An error or a deadline reached before every byte arrives leaves length above zero, so the call
  // returns false.
  return length == 0;
}

// The client may still be sending; closing at once would reset the
// connection and could lose the answer, so what it sends is read and dropped
// for a moment (never kept) before the door closes.
void ClientConnection::RefuseAndClose(std::string_view answer) {
  beast::error_code ec;
  asio::write(stream_, asio::buffer(answer.data(), answer.size()), ec);
  // Shutting down the sending side tells the client the answer is complete. If that fails, nothing
  // is drained.
  if (::shutdown(fd_, SHUT_WR) != 0) return;
  stream_.SetReadDeadline(Clock::now() + kDropTime);
  char sink[16 * 1024];
  std::size_t dropped = 0;
  // Draining stops at kDrainLimit bytes, at the client's end of stream, or at the deadline,
  // whichever comes first.
  while (dropped < kDrainLimit) {
    const std::size_t n = stream_.read_some(asio::buffer(sink), ec);
    if (ec) break;
    dropped += n;
  }
}

// Only the sending side is shut; the descriptor stays open.
void ClientConnection::Finish() { ::shutdown(fd_, SHUT_WR); }

}  // namespace lumora
