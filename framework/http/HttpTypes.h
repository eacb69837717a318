#pragma once
// The request and response as the web module and the handlers see them. The
// transport fills a WebRequest from the wire and writes a WebResponse back; it
// knows nothing of routes, tables or JSON.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/http/AnswerBudget.h"

namespace lumora {

// What a request asks of the database, known from the request before its
// work starts: its class in the line for slots (see RequestQueue).
enum class RequestClass {
  kBounded,  // a read whose rows an index finds (by key, or a page of a
             // bounded size), a write of rows named by a key, or an answer
             // given at once
  kWhole,    // a read that scans a whole table, or of more rows than a page;
             // a write of rows no key names
};

struct WebRequest {
  std::string method;  // as sent on the request line ("GET", "get", "OPTIONS")
  std::string path;    // the target without its query string
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasContentLength = false;
  // The class it was served in (set by the server before its handler runs).
  RequestClass asks = RequestClass::kBounded;

  // Value of the first header of that name (compared without regard to case);
  // "" when absent.
  std::string header(std::string_view name) const;
};

// The path of a request target: without its query string, the scheme and
// host of the absolute form removed, %XX escapes decoded.
std::string PathOf(std::string_view target);

// Whether the client of an answer being built is still there, looked at as
// the answer grows: work for a client that has left, or for a server that
// stops, ends there. A client that closes its connection, or only its
// sending side, counts as gone; so does one whose connection failed.
struct ClientWatch {
  int fd = -1;
  const std::atomic<bool>* stopping = nullptr;
  bool Gone() const;
};

struct WebResponse {
  WebResponse() = default;
  WebResponse(WebResponse&&) = default;
  WebResponse& operator=(WebResponse&&) = default;

  int status = 200;
  std::string contentType = "text/html";
  // The content, in pieces written one after another (an answer of thousands
  // of rows is never copied into one more string).
  std::vector<std::string> content;
  // Pieces that found no room in memory, kept on disk: their bytes come
  // right before content[fileAt] (after the last piece when it is the end).
  std::unique_ptr<AnswerFile> file;
  std::size_t fileAt = 0;
  // The answer's hold on the room for answers not yet written: from the
  // moment it is built until it has been written or its client is gone.
  AnswerShare share;
  ClientWatch client;
  // A database failure the error page answers, for the listener to log: the
  // same one tends to come again with every request while it lasts (a full
  // database, a lost host), so its repeats are counted (see RefusalReport).
  struct Failure {
    std::string route, message;
  };
  std::optional<Failure> failure;

  void setContent(std::string text) {
    content.clear();
    file.reset();
    content.push_back(std::move(text));
  }
  std::size_t contentLength() const {
    std::size_t n = file ? static_cast<std::size_t>(file->size()) : 0;
    for (const auto& p : content) n += p.size();
    return n;
  }
  // The whole content in one text (tests, and answers written whole).
  std::string contentText() const;
};

// The answer a request gets from its head alone, before any byte of its body
// is read; the body is never held.
struct HeadAnswer {
  WebResponse response;
  // The connection ends with this answer (a client that failed the key
  // check). Otherwise it goes on once a small body is dropped.
  bool endsConnection = false;
};

}  // namespace lumora
