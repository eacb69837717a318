#pragma once
// The routines every handler calls: the envelope, the API key check and the
// body-key checks.
#include <string>
#include <string_view>

#include "framework/request/WebContext.h"

namespace lumora {

inline constexpr std::string_view kJsonContentType = "application/json; charset=\"UTF-8\"";

// The envelope's text: {"code":…,"status":…,"message":…,"result":[…]}. With a
// non-blank cKolom the result is one object {cKolom: "The " + cKolom + " field
// is required"} instead of the array's elements.
std::string EnvelopeText(int nCode, bool bStatus, std::string_view cMessage,
                         std::string_view arrayElements, std::string_view cKolom);

// Writes the envelope as the response content (JSON content type), moving the
// array's text into the response rather than copying it.
void ShowRespon(WebContext& ctx, int nCode, bool bStatus, std::string_view cMessage,
                std::string_view cKolom = {});

// The field-required answer: 422, false, "Invalid Parameter!" and the
// field-required object naming the key.
void FieldRequired(WebContext& ctx, std::string_view key);

// x-api-key must be the lowercase hex SHA-256 of secret + Date, compared in
// constant time; a blank Date never authenticates.
bool CekAPIKEY(std::string_view ApiKey, std::string_view Waktu, std::string_view secret);
std::string ApiKeyFor(std::string_view Waktu, std::string_view secret);

// The first pair named cKolom holds a string or a number.
bool CekValidasiJsonKey(const JsonValue* JSONObj, std::string_view cKolom);
// ... and its text is blank.
bool CekValidasiJson(const JsonValue* JSONObj, std::string_view cKolom);
// Value text of a present key ("" when absent).
std::string KeyText(const JsonValue* JSONObj, std::string_view cKolom);

// Parses the body into ctx.body. Text that is not JSON leaves no body object;
// JSON that is not an object throws (the HTTP layer's error page).
void ParseBody(WebContext& ctx);

// The API key check on the request's headers.
bool CekAPIKEY(const WebContext& ctx);

}  // namespace lumora
