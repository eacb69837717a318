#pragma once
// The routines every handler calls: the envelope, the API key check and the
// body-key checks.
#include <string>
#include <string_view>

#include "framework/request/WebContext.h"

namespace lumora {

inline constexpr std::string_view kJsonContentType = "application/json; charset=\"UTF-8\"";

// Writes the envelope as the response content (JSON content type):
// {"code":…,"status":…,"message":…,"result":[…]}, the result holding the
// elements of ctx.JSONArray, moved into the response rather than copied. With
// a non-blank cKolom the result is one object {cKolom: "The " + cKolom +
// " field is required"} instead.
void ShowRespon(WebContext& ctx, int nCode, bool bStatus, std::string_view cMessage,
                std::string_view cKolom = {});

// x-api-key must be the lowercase hex SHA-256 of secret + Date, compared in
// constant time; a blank Date never authenticates.
bool CekAPIKEY(std::string_view ApiKey, std::string_view Waktu, std::string_view secret);
std::string ApiKeyFor(std::string_view Waktu, std::string_view secret);

// The body's first pair named key holds a string or a number (true, false,
// null, objects and arrays count as absent); never with no body.
bool KeyHoldsText(const JsonValue* body, std::string_view key);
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

}  // namespace lumora
