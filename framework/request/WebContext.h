#pragma once
// Everything one request works with. Nothing here is shared with another
// request: its body object, its result array, its scratch statement and its
// database session are its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/db/DataModule.h"
#include "framework/http/HttpTypes.h"
#include "framework/json/Json.h"

namespace lumora {

// Process-wide settings the handlers read; written by Start before the server listens.
struct ServerSettings {
  std::string apiSecret;  // shared secret of the x-api-key check
  // Schema names of the selected profile (log and parameter store, user table, labels).
  std::string cDb1{kMainSchema}, cDb2{kMainSchema}, cDb3{kMainSchema}, cDb4{kMainSchema};
};

struct Services {
  Tdm_bpr1& dm;
  ServerSettings settings;
};

// The result array of the answer being built: its elements' JSON text, kept
// in pieces of about 64 KiB. An answer of thousands of rows then never moves
// while it grows, and each piece goes to the socket as it is.
class ResultArray {
 public:
  // Growth is counted in the answer's share of the answer budget, when it
  // has one; past the budget building stops (AnswerMemoryFull), but never
  // in its first piece.
  explicit ResultArray(MemoryShare* share = nullptr) : share_(share) {}

  // Starts a new element and returns the buffer to write it into.
  std::string& beginElement() {
    if (chunks_.empty() || chunks_.back().size() >= kChunk) {
      std::size_t grown = chunks_.empty() ? 0 : chunks_.back().capacity() - lastCapacity_;
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk + kChunk / 4);
      lastCapacity_ = chunks_.back().capacity();
      grown += lastCapacity_;
      // The first piece is always granted: a small answer (a write's echo
      // after its statement ran) is never refused.
      if (share_ && chunks_.size() == 1) {
        share_->Add(grown);
      } else if (share_ && !share_->Grow(grown)) {
        chunks_.clear();
        throw AnswerMemoryFull();
      }
    }
    if (count_++ > 0) chunks_.back() += ',';
    return chunks_.back();
  }
  void append(std::string_view elementJson) { beginElement().append(elementJson); }
  std::size_t size() const { return count_; }
  // The elements' text in one piece (for tests and small answers).
  std::string text() const {
    std::string s;
    for (const auto& c : chunks_) s += c;
    return s;
  }
  std::vector<std::string> take() {
    count_ = 0;
    lastCapacity_ = 0;
    return std::move(chunks_);
  }

 private:
  static constexpr std::size_t kChunk = 60 * 1024;
  std::vector<std::string> chunks_;
  std::size_t count_ = 0;
  std::size_t lastCapacity_ = 0;  // of the last chunk, when it was counted
  MemoryShare* share_ = nullptr;
};

// The scratch statement of a write: lines added one by one, parameters bound by name.
class ScratchQuery {
 public:
  void Clear() {
    lines_.clear();
    params_.clear();
  }
  void Add(std::string_view line) { lines_.emplace_back(line); }
  void Bind(std::string_view name, std::optional<std::string> value);
  std::string SQL() const;  // lines joined by line breaks
  const Params& params() const { return params_; }

 private:
  std::vector<std::string> lines_;
  Params params_;
};

class WebContext {
 public:
  WebContext(const WebRequest& req, WebResponse& resp, Services& services)
      : Request(req), Response(resp), svc(services), JSONArray(&resp.memory) {}

  const WebRequest& Request;
  WebResponse& Response;
  Services& svc;

  // The request's session on the main connection, taken from the pool at
  // first use and held until the answer is written.
  Session& MyCon2() {
    if (!con2_) con2_ = svc.dm.MyCon2().acquire();
    return *con2_;
  }
  Session& MyConZovuzi() {
    if (!zovuzi_) zovuzi_ = svc.dm.MyConZovuzi().acquire();
    return *zovuzi_;
  }

  // Working state of the handler.
  std::optional<JsonValue> body;  // the parsed body object, when it was one
  const JsonValue* JSONObj() const { return body ? &*body : nullptr; }
  ResultArray JSONArray;
  ScratchQuery MyQtemp;

 private:
  ConnectionPool::Lease con2_;
  ConnectionPool::Lease zovuzi_;
};

}  // namespace lumora
