#pragma once
// What a request head may be, and what becomes of the connection once one
// has been read: in one place for both sides that read heads, the loop that
// holds waiting connections and a request's thread that reads its
// connection's next head. Each reads bytes its own way and hands them to a
// HeadReader, and acts on the verdict it gets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "framework/http/HttpServer.h"
#include "framework/http/HttpTypes.h"
#include "framework/http/RefusalReport.h"

namespace lumora {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The limits of a request head, those of well-kept servers: what the bank's
// clients send is a few hundred bytes. Without them a head's shape decides
// what it costs: thousands of tiny fields, each parsed and copied, cost a
// thousand times what their bytes do. A longer request line is answered
// 414, any other head over a limit 431, and the connection ends.
struct HeadLimits {
  static constexpr std::size_t kRequestLine = 8 * 1024;  // bytes of the request line, its line end not counted
  static constexpr std::size_t kFieldLine = 8 * 1024;    // bytes of one header line, likewise
  static constexpr std::size_t kFields = 100;            // header lines
  static constexpr std::size_t kHead = 32 * 1024;        // bytes of the whole head, its empty line included
};

// How long the body of a request answered from its head may take to come in
// and be dropped, and how long a connection that ends with an answer given
// before its request was read whole is drained before it closes (the client
// may still be sending; closing at once would reset the connection and could
// lose the answer). At most kDrainLimit bytes are drained.
inline constexpr std::chrono::seconds kDropTime{1};
inline constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;

// Answers that end their connection, written as they are.
inline constexpr std::string_view kBusyClosing =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kTooLargeClosing =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBadRequestClosing =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Bytes that are no HTTP request (the parser's errors), as opposed to a
// client that left or stalled.
bool IsMalformed(const boost::beast::error_code& ec);

// The pages of a server with no room for a request, and of a request that failed.
WebResponse BusyAnswer();
WebResponse ErrorAnswer();
// The status line and headers of an answer; its whole text when it ends the connection.
std::string StatusAndHeaders(const WebResponse& r, bool keepAlive);
std::string ClosingAnswer(const WebResponse& r);

// What becomes of a connection after what a HeadReader has taken.
struct HeadVerdict {
  enum class Kind {
    kNeedMore,  // the head is not whole: read on (at most Room bytes)
    kServe,     // a request that needs its body and its answer (its head in the request)
    kAnswer,    // answered from its head: write `text`, drop `bodyToDrop` body bytes, read the next head
    kEnd,       // write `text`, then end the connection; drained a moment first when `drains`
  };
  Kind kind = Kind::kNeedMore;
  std::string text;
  std::uint64_t bodyToDrop = 0;
  bool drains = false;
  bool keepAlive = false;  // kServe: the connection goes on after the answer
};

// Reads one request head at a time out of a connection's bytes.
class HeadReader {
 public:
  using HeadCheck = HttpServer::HeadFn;
  // Bytes read for a head at once: a turn of the loop costs at most this
  // much of any one connection.
  static constexpr std::size_t kReadChunk = 16 * 1024;

  // The next request's head is to be read: a fresh parser, with the body limit.
  void Begin();
  // Whether a head is being read (or was, and is not forgotten yet).
  bool Started() const { return parser_.has_value(); }
  // What it holds of the last head goes (a head of up to 32 KiB): a
  // connection that waits keeps no copy of a head it was answered for.
  void Forget() { parser_.reset(); }
  // How many more bytes may be read for the head, beyond what the buffer holds.
  std::size_t Room(const boost::beast::flat_buffer& buffer) const;
  // Takes what the buffer holds of the head; what follows a whole head (its
  // body, or the next request) stays in the buffer. A whole head goes to the
  // head check and gets its verdict: a request to serve (its head in
  // `request`), an answer from its head, or a refusal, counted in `report`.
  HeadVerdict Take(boost::beast::flat_buffer& buffer, const HeadCheck& check, RefusalReport& report,
                   WebRequest& request);
  // The parser of the head taken: a request to serve reads its body with it.
  RequestParser& parser() { return *parser_; }

 private:
  // A head over a limit, or with a line not ended by CR LF, found before the
  // parser sees it: its refusal, counted in `report`.
  std::optional<HeadVerdict> RefusalByLines(std::string_view bytes, std::size_t& headEnd, RefusalReport& report);
  HeadVerdict Judge(const HeadCheck& check, RefusalReport& report, WebRequest& request);

  std::optional<RequestParser> parser_;
  std::size_t taken_ = 0;      // bytes of the head the parser has taken out of the buffer
  std::size_t scanned_ = 0;    // bytes of the buffer looked at for line ends
  std::size_t lineStart_ = 0;  // where in the buffer the line being read begins
  std::size_t lines_ = 0;      // whole lines seen, the request line first
};

}  // namespace lumora
