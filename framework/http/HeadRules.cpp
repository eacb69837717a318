#include "framework/http/HeadRules.h"

#include <cstring>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "framework/util/Failure.h"
#include "framework/util/Log.h"

namespace lumora {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

constexpr std::string_view kUriTooLongClosing =
    "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kFieldsTooLargeClosing =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

HeadVerdict Ending(std::string_view text, bool drains) {
  HeadVerdict verdict;
  verdict.kind = HeadVerdict::Kind::kEnd;
  verdict.text = std::string(text);
  verdict.drains = drains;
  return verdict;
}

HeadVerdict OverLimit(RefusalReport& report, std::string_view text) {
  report.RefusedRequest(RefusalReport::kOverLimits, {}, {});
  return Ending(text, true);
}

// A request's body is framed by its Content-Length or by one final
// "chunked" coding. Any other transfer coding ("gzip", "identity",
// "chunked, gzip") would leave the body to be read as the next request, and a
// proxy in front that frames it otherwise would let one client's bytes become
// another's request: such a request is refused. Both headers together are
// refused by the parser already.
bool HasOnlyChunkedCoding(const RequestParser::value_type& msg) {
  std::size_t codings = 0;
  bool chunked = false, present = false;
  for (const auto& field : msg) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    std::string_view list = field.value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (coding.empty()) continue;
      ++codings;
      chunked = beast::iequals(coding, "chunked");
    }
  }
  return !present || (codings == 1 && chunked);
}

// An HTTP/1.0 request with a transfer coding may have been framed otherwise
// by a 1.0 proxy in front: what follows it on the connection is never read
// as a request.
bool KeepsAlive(const RequestParser::value_type& msg) {
  return msg.keep_alive() && !(msg.version() < 11 && msg.find(http::field::transfer_encoding) != msg.end());
}

WebRequest HeadOf(const RequestParser::value_type& msg) {
  WebRequest head;
  head.method = std::string(msg.method_string());
  head.path = PathOf(msg.target());
  head.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
  for (const auto& f : msg) head.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return head;
}

// The head check's answer; a check that fails answers the error page and
// ends the connection.
std::optional<HeadAnswer> CheckHead(const HeadReader::HeadCheck& check, const WebRequest& head) {
  if (!check) return std::nullopt;
  try {
    return check(head);
  } catch (const std::exception& e) {
    LogFailure(head.method, head.path, MessageOf(e));
    HeadAnswer answer;
    answer.response = ErrorAnswer();
    answer.endsConnection = true;
    return answer;
  }
}

}  // namespace

bool IsMalformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

WebResponse BusyAnswer() {
  WebResponse r;
  r.status = 503;
  r.contentType = "text/html";
  r.setContent(
      "<html><head><title>Service Unavailable</title></head><body>Too many requests in "
      "progress</body></html>");
  return r;
}

WebResponse ErrorAnswer() {
  WebResponse r;
  r.status = 500;
  r.setContent("<html><body>Internal Server Error</body></html>");
  return r;
}

std::string StatusAndHeaders(const WebResponse& r, bool keepAlive) {
  return "HTTP/1.1 " + std::to_string(r.status) + ' ' + ReasonOf(r.status) + "\r\nContent-Type: " +
         r.contentType + "\r\nContent-Length: " + std::to_string(r.contentLength()) +
         (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

std::string ClosingAnswer(const WebResponse& r) { return StatusAndHeaders(r, false) + r.contentText(); }

void HeadReader::Begin() {
  parser_.emplace();
  parser_->body_limit(HttpServer::kBodyLimit);
  // The limits below are met first; the parser's own is a backstop.
  parser_->header_limit(static_cast<std::uint32_t>(HeadLimits::kHead + 1));
  taken_ = scanned_ = lineStart_ = lines_ = 0;
}

std::size_t HeadReader::Room(const beast::flat_buffer& buffer) const {
  const std::size_t held = taken_ + buffer.size();
  return held > HeadLimits::kHead ? 0 : HeadLimits::kHead + 1 - held;
}

// Looks at the bytes not yet looked at, line by line (a line ends with CR
// LF, as the parser reads them; a line feed without its CR is refused): the
// request line, each header line and their number, and the whole head, are
// held to their limits before the parser sees them. `headEnd` is set once
// the empty line that ends the head is found: the bytes of the buffer up to
// there are the head's.
std::optional<HeadVerdict> HeadReader::RefusalByLines(std::string_view bytes, std::size_t& headEnd,
                                                      RefusalReport& report) {
  headEnd = 0;
  while (scanned_ < bytes.size()) {
    const void* found = std::memchr(bytes.data() + scanned_, '\n', bytes.size() - scanned_);
    if (!found) {
      scanned_ = bytes.size();
      break;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    scanned_ = lf + 1;
    if (lf == lineStart_ || bytes[lf - 1] != '\r') {
      // A bare line feed ends no line, and no head holds one. It is refused
      // as soon as it is seen, however the head comes in: the parser, once
      // it has been given part of a line, looks again only when CR LF CR LF
      // has come, which a head whose lines end bare never brings.
      report.RefusedRequest(RefusalReport::kMalformed, {}, {});
      return Ending(kBadRequestClosing, false);
    }
    const std::size_t length = lf - 1 - lineStart_;
    lineStart_ = lf + 1;
    if (length == 0) {
      headEnd = lf + 1;
      break;
    }
    if (lines_ == 0 && length > HeadLimits::kRequestLine) return OverLimit(report, kUriTooLongClosing);
    if (lines_ > 0 && length > HeadLimits::kFieldLine) return OverLimit(report, kFieldsTooLargeClosing);
    if (++lines_ > HeadLimits::kFields + 1) return OverLimit(report, kFieldsTooLargeClosing);
  }
  if (!headEnd) {
    // The line being read is held to its limit as soon as it passes it:
    // nobody waits for its end (its last byte may be the CR of its end).
    std::size_t open = scanned_ - lineStart_;
    if (open > 0 && bytes[scanned_ - 1] == '\r') --open;
    if (lines_ == 0 && open > HeadLimits::kRequestLine) return OverLimit(report, kUriTooLongClosing);
    if (lines_ > 0 && open > HeadLimits::kFieldLine) return OverLimit(report, kFieldsTooLargeClosing);
  }
  if (taken_ + (headEnd ? headEnd : scanned_) > HeadLimits::kHead) return OverLimit(report, kFieldsTooLargeClosing);
  return std::nullopt;
}

HeadVerdict HeadReader::Take(beast::flat_buffer& buffer, const HeadCheck& check, RefusalReport& report,
                             WebRequest& request) {
  const auto data = buffer.data();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  std::size_t headEnd = 0;
  if (auto refusal = RefusalByLines(bytes, headEnd, report)) return *std::move(refusal);
  // What is known to be head goes to the parser: all that was looked at, or
  // the head up to its end. It takes the request line as soon as it is
  // whole, the fields once the head is.
  beast::error_code ec;
  const std::size_t fed = headEnd ? headEnd : scanned_;
  const std::size_t used = fed == 0 ? 0 : parser_->put(boost::asio::const_buffer(bytes.data(), fed), ec);
  if (fed == 0) ec = http::error::need_more;
  buffer.consume(used);
  taken_ += used;
  scanned_ -= used;
  lineStart_ -= used;
  if (ec == http::error::need_more) {
    // The empty line came, yet the parser wants more: not a head it reads.
    if (!headEnd) return {};
    ec = http::error::bad_method;
  }
  if (ec == http::error::body_limit) {
    // The announced length alone is too much: refused before any of it is read.
    report.RefusedRequest(RefusalReport::kTooLarge, parser_->get().method_string(), PathOf(parser_->get().target()));
    return Ending(kTooLargeClosing, true);
  }
  if (ec) {
    // Bytes that are no HTTP request get an answer saying so, then the door.
    report.RefusedRequest(RefusalReport::kMalformed, {}, {});
    return Ending(kBadRequestClosing, false);
  }
  return Judge(check, report, request);
}

// What a whole head gets. A request answered from its head (see
// HttpServer::SetHeadCheck) never has its body held: a small one announced by
// its length is read and dropped, and the connection goes on. A chunked or
// larger body, or one the client holds back until it is asked for (Expect:
// 100-continue), ends the connection with the answer, as does an answer that
// says so.
HeadVerdict HeadReader::Judge(const HeadCheck& check, RefusalReport& report, WebRequest& request) {
  RequestParser& parser = *parser_;
  const auto& msg = parser.get();
  request = HeadOf(msg);
  if (!HasOnlyChunkedCoding(msg)) {
    report.RefusedRequest(RefusalReport::kCoding, request.method, request.path);
    return Ending(kBadRequestClosing, true);
  }
  const bool keepAlive = KeepsAlive(msg);
  const auto answer = CheckHead(check, request);
  if (!answer) {
    HeadVerdict serve;
    serve.kind = HeadVerdict::Kind::kServe;
    serve.keepAlive = keepAlive;
    return serve;
  }
  const bool noBody = parser.is_done();
  const auto length = parser.content_length();
  const bool smallBody = !noBody && length && *length <= HttpServer::kSmallBody &&
                         !beast::iequals(msg[http::field::expect], "100-continue");
  const bool goesOn = keepAlive && !answer->endsConnection && (noBody || smallBody);
  HeadVerdict verdict;
  verdict.kind = goesOn ? HeadVerdict::Kind::kAnswer : HeadVerdict::Kind::kEnd;
  verdict.text = StatusAndHeaders(answer->response, goesOn);
  if (request.method != "HEAD") verdict.text += answer->response.contentText();
  verdict.drains = true;
  if (goesOn && !noBody) verdict.bodyToDrop = *length;
  return verdict;
}

}  // namespace lumora
