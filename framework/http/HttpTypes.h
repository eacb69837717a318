#pragma once
// The request and response as the web module and the handlers see them. The
// transport fills a WebRequest from the wire and writes a WebResponse back; it
// knows nothing of routes, tables or JSON.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

struct WebRequest {
  std::string method;  // as sent on the request line ("GET", "get", "OPTIONS")
  std::string path;    // the target without its query string
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasContentLength = false;

  // Value of the first header of that name (compared without regard to case);
  // "" when absent.
  std::string header(std::string_view name) const;
};

struct WebResponse {
  int status = 200;
  std::string contentType = "text/html";
  // The content, in pieces written one after another (an answer of thousands
  // of rows is never copied into one more string).
  std::vector<std::string> content;

  void setContent(std::string text) {
    content.clear();
    content.push_back(std::move(text));
  }
  std::size_t contentLength() const {
    std::size_t n = 0;
    for (const auto& p : content) n += p.size();
    return n;
  }
  std::string contentText() const {
    std::string s;
    s.reserve(contentLength());
    for (const auto& p : content) s += p;
    return s;
  }
};

}  // namespace lumora
