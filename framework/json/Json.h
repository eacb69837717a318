#pragma once
// The request body as the handlers see it, and the compact writer of every answer.
//
// A body object keeps its pairs in body order, keeps duplicate names (lookups
// take the first), and keeps each number exactly as the client wrote it: a
// filter value "00123" sent as a number must reach the database as 00123.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

enum class JsonKind { Null, False, True, Number, String, Array, Object };

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  // String content (unescaped, UTF-8) or the number's text as written.
  std::string text;
  std::vector<JsonValue> items;                            // Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Object, body order

  bool isStringLike() const { return kind == JsonKind::String || kind == JsonKind::Number; }
  // First member named exactly `name`, or nullptr.
  const JsonValue* find(std::string_view name) const;
};

// Outcome of parsing a request body.
struct ParsedBody {
  enum class Status { Object, NotJson, NotObject };
  Status status = Status::NotJson;
  JsonValue value;  // the object when status == Object
};

// Parses text as one JSON value (surrounding white space allowed, nothing after it).
ParsedBody ParseBody(std::string_view text);

// Appends `s` as a JSON string literal (with quotes): backslash before '"', '\\'
// and '/', \b \t \n \f \r, every other byte below 0x20 as \u00XX, bytes of
// 0x80 and above written raw.
void AppendJsonString(std::string& out, std::string_view s);
// The same written from dst, which must have JsonStringBound(s.size()) bytes
// of room; returns the end.
constexpr std::size_t JsonStringBound(std::size_t n) { return 6 * n + 2; }
char* WriteJsonString(char* dst, std::string_view s);

// Appends the compact JSON text of a value (numbers in their original text).
void AppendJson(std::string& out, const JsonValue& v);

// The text a body value gives when it is bound as a statement parameter:
// a string's content, a number's text, "null"/"true"/"false", "" for objects and arrays.
std::string BindText(const JsonValue& v);

}  // namespace lumora
