/*
 * Builds the JSON answer envelope, checks a request's API key against a SHA-256 digest, reads text
 * values from the parsed body, and keeps password values out of echoed bodies and error messages.
 * A request body is first read by ParseBody into ctx.body, the key readers work on that object,
 * and ShowRespon writes the answer from a head, the pieces collected in ctx.JSONArray and a
 * closing "]}". ClientMessage and LogMessage pass every exception text through WithoutPasswords,
 * which compares it with the body's password values, quoted forms included, via QuotesPieceOf.
 */
#include "framework/request/MyTemLib.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/db/ConnectionPool.h"
#include "framework/request/DatabaseQuotes.h"
#include "framework/util/Failure.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

// Binding a name that is already there replaces its value in place, so the parameters keep the
// order of their first Bind.
void ScratchQuery::Bind(std::string_view name, std::optional<std::string> value) {
  for (auto& p : params_) {
    if (p.name == name) {
      p.value = std::move(value);
      return;
    }
  }
  params_.push_back(Param{std::string(name), std::move(value)});
}

// Lines are joined with '\n' and no newline at the end; no lines gives "".
std::string ScratchQuery::SQL() const {
  std::string s;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) s += '\n';
    s += lines_[i];
  }
  return s;
}

namespace {

// Writes the envelope up to the opening bracket of "result", so every caller must close it with
// "]}".
void AppendHead(std::string& out, int nCode, bool bStatus, std::string_view cMessage) {
  out += "{\"code\":";
  out += std::to_string(nCode);
  out += bStatus ? ",\"status\":true,\"message\":" : ",\"status\":false,\"message\":";
  AppendJsonString(out, cMessage);
  out += ",\"result\":[";
}

// For cKolom "Nama" this gives {"Nama":"The Nama field is required"}.
std::string FieldRequiredObject(std::string_view cKolom) {
  std::string s = "{";
  AppendJsonString(s, cKolom);
  s += ':';
  AppendJsonString(s, "The " + std::string(cKolom) + " field is required");
  s += '}';
  return s;
}

}  // namespace

std::string EmptyEnvelope(int nCode, bool bStatus, std::string_view cMessage) {
  std::string text;
  AppendHead(text, nCode, bStatus, cMessage);
  text += "]}";
  return text;
}

// Clearing content and the file first keeps an earlier answer from mixing into this one. A field
// name takes precedence: the collected JSONArray pieces are then left out of the answer; without
// one, those pieces are moved in between the head and the closing "]}".
void ShowRespon(WebContext& ctx, int nCode, bool bStatus, std::string_view cMessage,
                std::string_view cKolom) {
  auto& r = ctx.Response;
  r.contentType = std::string(kJsonContentType);
  r.content.clear();
  r.file.reset();
  if (Empty(cKolom) && ctx.JSONArray.size() == 0) {
    r.content.push_back(EmptyEnvelope(nCode, bStatus, cMessage));
    return;
  }
  std::string head;
  AppendHead(head, nCode, bStatus, cMessage);
  if (!Empty(cKolom)) {
    head += FieldRequiredObject(cKolom);
    head += "]}";
    r.content.push_back(std::move(head));
    return;
  }
  r.content.push_back(std::move(head));
  ctx.JSONArray.MoveInto(r);
  r.content.emplace_back("]}");
}

void FieldRequired(WebContext& ctx, std::string_view key) {
  ShowRespon(ctx, 422, false, "Invalid Parameter!", key);
}

namespace {

// Fetched once: looking the digest up by name on every call costs more than
// the digest of a few dozen bytes.
const EVP_MD* Sha256Digest() {
  // A function-local static is set up once, even with concurrent callers; a failed fetch stays
  // null, so every later call throws.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (sha256 == nullptr) throw std::runtime_error("SHA-256 failed");
  return sha256;
}

std::string LowerHex(const unsigned char* digest, unsigned len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// The digest is returned as lowercase hex, 64 characters for SHA-256.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, Sha256Digest(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return LowerHex(digest, len);
}

// EVP_MD_CTX_free accepts null, and the destructor does not run when a constructor throws, so the
// context is freed here.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, Sha256Digest(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

// Finalizes the digest of everything passed to Update.
std::string Sha256Stream::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &len) != 1) throw std::runtime_error("SHA-256 failed");
  return LowerHex(digest, len);
}

// The key is the SHA-256 of the secret followed by the time text: secret "s" and Waktu "t" hash
// "st".
std::string ApiKeyFor(std::string_view Waktu, std::string_view secret) {
  std::string text(secret);
  text.append(Waktu);
  return Sha256Hex(text);
}

// A blank time or an empty secret always refuses. The length check comes first because
// CRYPTO_memcmp compares a fixed count of bytes, in constant time; the match is exact, so an
// upper-case hex key fails.
bool CekAPIKEY(std::string_view ApiKey, std::string_view Waktu, std::string_view secret) {
  if (Empty(Waktu) || secret.empty()) return false;
  const std::string expected = ApiKeyFor(Waktu, secret);
  if (ApiKey.size() != expected.size()) return false;
  return CRYPTO_memcmp(ApiKey.data(), expected.data(), expected.size()) == 0;
}

bool CekAPIKEY(const WebContext& ctx) {
  const std::string date = ctx.Request.header("Date");
  const std::string key = ctx.Request.header("x-api-key");
  return CekAPIKEY(key, date, ctx.svc.settings.apiSecret);
}

// Only a string or number value counts, and only the first member with that name is looked at.
bool CekValidasiJsonKey(const JsonValue* body, std::string_view key) {
  if (!body || key.empty()) return false;
  const JsonValue* v = body->find(key);
  return v && v->isStringLike();
}

bool KeyHoldsBlankText(const JsonValue* body, std::string_view key) {
  if (!CekValidasiJsonKey(body, key)) return false;
  return Empty(body->find(key)->text);
}

std::string KeyText(const JsonValue* body, std::string_view key) {
  if (!CekValidasiJsonKey(body, key)) return {};
  return body->find(key)->text;
}

// A body that is not JSON at all leaves ctx.body empty, while valid JSON that is not an object
// throws.
void ParseBody(WebContext& ctx) {
  ParsedBody parsed = lumora::ParseBody(ctx.Request.body);
  switch (parsed.status) {
    case ParsedBody::Status::Object:
      ctx.body = std::move(parsed.value);
      return;
    case ParsedBody::Status::NotJson:
      ctx.body.reset();
      return;
    case ParsedBody::Status::NotObject:
      throw std::runtime_error("Invalid class typecast: the request body is not a JSON object");
  }
}

// Case-insensitive substring match, so "newPassword" and "PASSWORD_CONFIRM" both count.
bool IsPasswordKey(std::string_view key) { return Lower(key).find("password") != std::string::npos; }

namespace {

// Searches arrays and objects at any depth.
bool HoldsPasswordKey(const JsonValue& v) {
  for (const auto& item : v.items)
    if (HoldsPasswordKey(item)) return true;
  for (const auto& [key, value] : v.members)
    if (IsPasswordKey(key) || HoldsPasswordKey(value)) return true;
  return false;
}

// A password key's value becomes an empty string whatever kind it was.
void BlankPasswords(JsonValue& v) {
  for (auto& item : v.items) BlankPasswords(item);
  for (auto& [key, value] : v.members) {
    if (IsPasswordKey(key))
      value = JsonValue{JsonKind::String, {}, {}, {}};
    else
      BlankPasswords(value);
  }
}

}  // namespace

void AppendEcho(std::string& out, const JsonValue& obj) {
  if (!HoldsPasswordKey(obj)) return AppendJson(out, obj);  // as a rule: no copy
  JsonValue echo = obj;
  BlankPasswords(echo);
  AppendJson(out, echo);
}

namespace {

// The values of the password keys of the request's body.
std::vector<std::string> BodyPasswords(const WebContext& ctx) {
  // The body is parsed again only when ctx has no object; parsed keeps that copy alive while obj
  // points into it. Only top-level members are read, and values with empty text (booleans, null,
  // containers) are skipped.
  std::optional<JsonValue> parsed;
  const JsonValue* obj = ctx.JSONObj();
  if (!obj && !ctx.Request.body.empty()) {
    ParsedBody p = lumora::ParseBody(ctx.Request.body);
    if (p.status == ParsedBody::Status::Object) obj = &parsed.emplace(std::move(p.value));
  }
  std::vector<std::string> values;
  if (obj)
    for (const auto& [key, value] : obj->members)
      if (IsPasswordKey(key) && !value.text.empty()) values.push_back(value.text);
  return values;
}

}  // namespace

std::string WithoutPasswords(const WebContext& ctx, std::string text) {
  // A password of a few letters is found unquoted in any message; quoted, it
  // is found in whatever form the database writes it.
  for (const auto& value : BodyPasswords(ctx))
    if ((value.size() >= 4 && text.find(value) != std::string::npos) || QuotesPieceOf(text, value))
      return "the database refused a value the request sent";
  return text;
}

// A database error gives its client text, while any other exception gives its message.
std::string ClientMessage(const WebContext& ctx, const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  return WithoutPasswords(ctx, db ? ClientText(*db) : MessageOf(e));
}

std::string LogMessage(const WebContext& ctx, const std::exception& e) {
  return WithoutPasswords(ctx, MessageOf(e));
}

}  // namespace lumora
