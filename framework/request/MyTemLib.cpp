#include "framework/request/MyTemLib.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

void ScratchQuery::Bind(std::string_view name, std::optional<std::string> value) {
  for (auto& p : params_) {
    if (p.name == name) {
      p.value = std::move(value);
      return;
    }
  }
  params_.push_back(Param{std::string(name), std::move(value)});
}

std::string ScratchQuery::SQL() const {
  std::string s;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) s += '\n';
    s += lines_[i];
  }
  return s;
}

namespace {

void AppendHead(std::string& out, int nCode, bool bStatus, std::string_view cMessage) {
  out += "{\"code\":";
  out += std::to_string(nCode);
  out += bStatus ? ",\"status\":true,\"message\":" : ",\"status\":false,\"message\":";
  AppendJsonString(out, cMessage);
  out += ",\"result\":[";
}

std::string FieldRequiredObject(std::string_view cKolom) {
  std::string s = "{";
  AppendJsonString(s, cKolom);
  s += ':';
  AppendJsonString(s, "The " + std::string(cKolom) + " field is required");
  s += '}';
  return s;
}

}  // namespace

std::string EnvelopeText(int nCode, bool bStatus, std::string_view cMessage,
                         std::string_view arrayElements, std::string_view cKolom) {
  std::string out;
  AppendHead(out, nCode, bStatus, cMessage);
  out += Empty(cKolom) ? std::string(arrayElements) : FieldRequiredObject(cKolom);
  out += "]}";
  return out;
}

void ShowRespon(WebContext& ctx, int nCode, bool bStatus, std::string_view cMessage,
                std::string_view cKolom) {
  std::string head;
  AppendHead(head, nCode, bStatus, cMessage);
  auto& r = ctx.Response;
  r.contentType = std::string(kJsonContentType);
  r.content.clear();
  if (!Empty(cKolom)) {
    head += FieldRequiredObject(cKolom);
    head += "]}";
    r.content.push_back(std::move(head));
    return;
  }
  if (ctx.JSONArray.size() == 0) {
    head += "]}";
    r.content.push_back(std::move(head));
    return;
  }
  r.content.push_back(std::move(head));
  for (auto& piece : ctx.JSONArray.take()) r.content.push_back(std::move(piece));
  r.content.emplace_back("]}");
}

std::string ApiKeyFor(std::string_view Waktu, std::string_view secret) {
  std::string text(secret);
  text.append(Waktu);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: looking the digest up by name on every call costs more
  // than the digest of a few dozen bytes.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (sha256 == nullptr || EVP_Digest(text.data(), text.size(), digest, &len, sha256, nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

void FieldRequired(WebContext& ctx, std::string_view key) {
  ShowRespon(ctx, 422, false, "Invalid Parameter!", key);
}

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

bool CekValidasiJsonKey(const JsonValue* JSONObj, std::string_view cKolom) {
  if (!JSONObj || cKolom.empty()) return false;
  const JsonValue* v = JSONObj->find(cKolom);
  return v && v->isStringLike();
}

bool CekValidasiJson(const JsonValue* JSONObj, std::string_view cKolom) {
  if (!CekValidasiJsonKey(JSONObj, cKolom)) return false;
  return Empty(JSONObj->find(cKolom)->text);
}

std::string KeyText(const JsonValue* JSONObj, std::string_view cKolom) {
  if (!CekValidasiJsonKey(JSONObj, cKolom)) return {};
  return JSONObj->find(cKolom)->text;
}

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

}  // namespace lumora
