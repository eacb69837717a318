#pragma once
// The request and response as the web module and the handlers see them. The
// transport fills a WebRequest from the wire and writes a WebResponse back; it
// knows nothing of routes, tables or JSON.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// The path of a request target: without its query string, the scheme and
// host of the absolute form removed, %XX escapes decoded.
std::string PathOf(std::string_view target);

// A ceiling on bytes held at once over all connections (answers built or
// waiting for a slow reader). Shares take from it and give back.
//
// Answers built at the same time could otherwise refuse one another for ever
// (each holding a part when the ceiling is met): an answer still being built
// may go on as long as it, the answers already built and those begun before
// it fit, and the younger ones wait at their next growth (or are refused,
// giving their room back); what they hold meanwhile keeps all that is held
// within the ceiling and a half.
// With no built answer waiting, the oldest goes on even past the ceiling, so
// an answer larger than the whole ceiling is still given, one at a time.
//
// A growth that finds no room may wait for it (answers written, or their
// clients gone) rather than be refused at once: the work done for the answer
// so far is not thrown away because other answers were being written at
// that moment.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  void SetLimit(std::size_t limit);
  // How long, in all, an answer being built waits for room before it is
  // refused (0: refused at once).
  void SetWaitForRoom(std::chrono::milliseconds wait);
  // Answers that wait for room are refused at once from now on (the server
  // stops), or may wait again.
  void RefuseWaiting(bool refuse);
  std::size_t limit() const;
  std::size_t held() const;
  bool Full() const;

 private:
  friend class MemoryShare;
  std::uint64_t BeginBuilding();
  bool Grow(std::uint64_t builder, std::size_t bytes);
  void EndBuilding(std::uint64_t builder);
  void Take(std::size_t bytes);
  void Give(std::size_t bytes);

  using Clock = std::chrono::steady_clock;
  struct Builder {
    std::size_t bytes = 0;
    std::optional<Clock::time_point> waitsUntil;  // set when it first waits
  };
  // Whether the builder may grow by `bytes` now.
  bool Fits(std::map<std::uint64_t, Builder>::iterator builder, std::size_t bytes) const;

  mutable std::mutex mu_;
  std::condition_variable roomFreed_;
  std::size_t limit_;
  std::chrono::milliseconds waitForRoom_{0};
  bool refuseWaiting_ = false;
  std::size_t held_ = 0;
  std::size_t buildingBytes_ = 0;              // of the answers still being built
  std::map<std::uint64_t, Builder> building_;  // oldest first
  std::uint64_t nextBuilder_ = 1;
};

// One answer's share of a budget, given back when the share goes (the answer
// written, or its client gone). Without a budget every growth is granted.
class MemoryShare {
 public:
  MemoryShare() = default;
  explicit MemoryShare(MemoryBudget* budget) : budget_(budget) {}
  MemoryShare(MemoryShare&& o) noexcept;
  MemoryShare& operator=(MemoryShare&& o) noexcept;
  ~MemoryShare() { Release(); }
  // Growth while the answer is built: false, with nothing taken, when the
  // budget has no room for it (within its wait for room).
  bool Grow(std::size_t bytes);
  // The answer is built: its share counts up to `total` bytes, room or not
  // (they exist already).
  void Built(std::size_t total);
  // Counts `bytes` more, room or not.
  void Add(std::size_t bytes);
  void Release();
  std::size_t bytes() const { return bytes_; }

 private:
  void EndBuilding();
  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
  std::uint64_t builder_ = 0;  // while it grows
};

// Thrown while an answer is built when the answers not yet written already
// hold their whole budget: the client gets the 503 answer instead.
class AnswerMemoryFull : public std::runtime_error {
 public:
  AnswerMemoryFull() : std::runtime_error("too many answer bytes waiting to be written") {}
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
  // The answer's share of the bytes of answers not yet written: held from
  // the moment it is built until it has been written or its client is gone.
  MemoryShare memory;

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

// The answer a request gets from its head alone, before any byte of its body
// is read; the body is never held.
struct HeadAnswer {
  WebResponse response;
  // The connection ends with this answer (a client that failed the key
  // check). Otherwise it goes on once a small body is dropped.
  bool endsConnection = false;
};

}  // namespace lumora
