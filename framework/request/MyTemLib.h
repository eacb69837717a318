#pragma once
// The routines every handler calls: the envelope, the API key check and the
// body-key checks.
#include <exception>
#include <string>
#include <string_view>

#include "framework/request/WebContext.h"

struct evp_md_ctx_st;

namespace lumora {

inline constexpr std::string_view kJsonContentType = "application/json; charset=\"UTF-8\"";

// Writes the envelope as the response content (JSON content type):
// {"code":…,"status":…,"message":…,"result":[…]}, the result holding the
// elements of ctx.JSONArray, moved into the response rather than copied. With
// a non-blank cKolom the result is one object {cKolom: "The " + cKolom +
// " field is required"} instead.
void ShowRespon(WebContext& ctx, int nCode, bool bStatus, std::string_view cMessage,
                std::string_view cKolom = {});

// The envelope with an empty result, for an answer given before any handler
// runs (a wrong key seen on the request's head).
std::string EmptyEnvelope(int nCode, bool bStatus, std::string_view cMessage);

// The field-required answer: 422, false, "Invalid Parameter!" and the
// field-required object naming the key.
void FieldRequired(WebContext& ctx, std::string_view key);

// x-api-key must be the lowercase hex SHA-256 of secret + Date, compared in
// constant time; a blank Date never authenticates.
bool CekAPIKEY(std::string_view ApiKey, std::string_view Waktu, std::string_view secret);
std::string ApiKeyFor(std::string_view Waktu, std::string_view secret);
// Lowercase hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The same digest of bytes given in pieces, for a file read block by block.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(std::string_view bytes);
  // Lowercase hex of everything given so far; the stream is done after it.
  std::string Hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The body's first pair named key holds a string or a number (true, false,
// null, objects and arrays count as absent); never with no body.
bool CekValidasiJsonKey(const JsonValue* body, std::string_view key);
// ... and that text is blank: present but blank, which the handlers answer
// with the field-required answer. A number is never blank.
bool KeyHoldsBlankText(const JsonValue* body, std::string_view key);
// The text of a key that holds text ("" otherwise).
std::string KeyText(const JsonValue* body, std::string_view key);

// Parses the body into ctx.body. Text that is not JSON leaves no body object;
// JSON that is not an object throws (the HTTP layer's error page).
void ParseBody(WebContext& ctx);

// The API key check on the request's headers.
bool CekAPIKEY(const WebContext& ctx);

// A body key whose value is a password (its name holds "password", in any
// case): the value is never echoed, logged or passed on in a message.
bool IsPasswordKey(std::string_view key);
// The JSON text of a body object with the value of every password key, at
// any depth, sent as "" (the request echo).
void AppendEcho(std::string& out, const JsonValue& obj);
// The text unless it quotes the value of a password key of the request's
// body (a database message about a refused value does); then a message that
// quotes nothing.
std::string WithoutPasswords(const WebContext& ctx, std::string text);
// The message of an error as a client may see it (a failed database connect
// names no user or host) and as the log keeps it; neither quotes a password.
std::string ClientMessage(const WebContext& ctx, const std::exception& e);
std::string LogMessage(const WebContext& ctx, const std::exception& e);

}  // namespace lumora
