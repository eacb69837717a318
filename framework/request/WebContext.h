#pragma once
// Everything one request works with. Nothing here is shared with another
// request: its body object, its result array, its scratch statement and its
// database session are its own.
#include <functional>
#include <memory>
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
//
// Each new piece takes room in the answer budget (see AnswerBudget): in
// memory while there is room, else in the answer's temporary file, where
// every later piece goes too. From its second piece on, it looks whether its
// client is still there before it grows: work for a client that has left,
// or for a server that stops, ends there (ClientGone).
class ResultArray {
 public:
  // Without a response (tests), everything stays in memory, unwatched.
  explicit ResultArray(WebResponse* response = nullptr) : response_(response) {}

  // Starts a new element and returns the buffer to write it into.
  std::string& beginElement() {
    if (pieces_.empty() || current().size() >= kChunk) NewPiece();
    std::string& piece = current();
    if (count_++ > 0) piece += ',';
    return piece;
  }
  void append(std::string_view elementJson) { beginElement().append(elementJson); }
  std::size_t size() const { return count_; }
  // The elements' text in one piece (tests).
  std::string text() const;
  // Moves the elements to the end of the response's content: the pieces in
  // memory, then those kept on disk.
  void MoveInto(WebResponse& response);

 private:
  static constexpr std::size_t kChunk = 60 * 1024;
  static constexpr std::size_t kPiece = kChunk + kChunk / 4;  // room a piece takes
  std::string& current() { return onDisk_ ? staging_ : pieces_.back(); }
  void NewPiece();

  WebResponse* response_ = nullptr;
  std::vector<std::string> pieces_;  // in memory
  // Once on disk: the piece being filled, written to the file when full.
  bool onDisk_ = false;
  std::string staging_;
  std::unique_ptr<AnswerFile> file_;
  std::size_t count_ = 0;
  std::size_t counted_ = 0;  // bytes of room taken for the piece being filled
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
      : Request(req), Response(resp), svc(services), JSONArray(&resp) {}

  const WebRequest& Request;
  WebResponse& Response;
  Services& svc;

  // The request's session on the main connection, taken from the pool at
  // first use and held until the answer is built. The pool watches the
  // request's client meanwhile: once it has left (or the server stops), the
  // statement running for it is ended in the database at once.
  Session& MyCon2() {
    if (!con2_) con2_ = svc.dm.MyCon2().acquire(Abandoned(), Request.asks == RequestClass::kBounded);
    return *con2_;
  }
  Session& MyConZovuzi() {
    if (!zovuzi_) zovuzi_ = svc.dm.MyConZovuzi().acquire(Abandoned(), Request.asks == RequestClass::kBounded);
    return *zovuzi_;
  }

  // Working state of the handler.
  std::optional<JsonValue> body;  // the parsed body object, when it was one
  const JsonValue* JSONObj() const { return body ? &*body : nullptr; }
  ResultArray JSONArray;
  ScratchQuery MyQtemp;

 private:
  std::function<bool()> Abandoned() const {
    return [&client = Response.client] { return client.Gone(); };
  }
  ConnectionPool::Lease con2_;
  ConnectionPool::Lease zovuzi_;
};

}  // namespace lumora
