#include "framework/json/Json.h"

#include <cstddef>
#include <cstdint>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace lumora {

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

namespace {

// Deeper bodies than this are refused as not JSON: no request of ours nests
// more than a few levels, and the tree is later walked recursively.
constexpr std::size_t kMaxDepth = 512;

// Builds the JsonValue tree from the reader's events. `open_` holds the
// containers still being filled, outermost first; a finished value goes into
// the innermost one (after the name the reader gave last, for an object).
class TreeBuilder {
 public:
  bool Null() { return Add(JsonValue{}); }
  bool Bool(bool b) {
    JsonValue v;
    v.kind = b ? JsonKind::True : JsonKind::False;
    return Add(std::move(v));
  }
  // With numbers read as strings only RawNumber is called; the typed
  // callbacks stay for the reader's handler concept.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    return AddText(JsonKind::Number, s, len);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    return AddText(JsonKind::String, s, len);
  }
  bool StartObject() { return Open(JsonKind::Object); }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    open_.back().members.emplace_back(std::string(s, len), JsonValue{});
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonKind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  JsonValue& root() { return root_; }

 private:
  bool AddText(JsonKind kind, const char* s, rapidjson::SizeType len) {
    JsonValue v;
    v.kind = kind;
    v.text.assign(s, len);
    return Add(std::move(v));
  }

  bool Open(JsonKind kind) {
    if (open_.size() >= kMaxDepth) return false;
    JsonValue v;
    v.kind = kind;
    open_.push_back(std::move(v));
    return true;
  }

  bool Close() {
    JsonValue v = std::move(open_.back());
    open_.pop_back();
    return Add(std::move(v));
  }

  bool Add(JsonValue&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& parent = open_.back();
    if (parent.kind == JsonKind::Array) {
      parent.items.push_back(std::move(v));
    } else {
      parent.members.back().second = std::move(v);
    }
    return true;
  }

  std::vector<JsonValue> open_;
  JsonValue root_;
};

// Bytes that cannot go into a string literal as they are, with the letter of
// their short escape ('u' for the \u00XX form, 0 for none needed).
constexpr char EscapeOf(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (int c = 0; c < 256; ++c) letter[c] = EscapeOf(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

}  // namespace

ParsedBody ParseBody(std::string_view text) {
  ParsedBody parsed;
  // The reader takes a zero byte for the end of the text, so text after one
  // would pass unseen; a zero byte is never valid in JSON text anyway.
  if (text.find('\0') != std::string_view::npos) return parsed;

  // Strings are taken byte for byte, without a UTF-8 check: the answers carry
  // the database's texts as stored, which are not always valid UTF-8, and a
  // client that sends such a text back must reach the same row with it.
  // The iterative reader keeps the stack flat however deep the body nests.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  TreeBuilder builder;
  rapidjson::Reader reader;
  if (reader.Parse<kFlags>(stream, builder).IsError()) return parsed;

  if (builder.root().kind != JsonKind::Object) {
    parsed.status = ParsedBody::Status::NotObject;
    return parsed;
  }
  parsed.status = ParsedBody::Status::Object;
  parsed.value = std::move(builder.root());
  return parsed;
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char letter = kEscape.letter[c];
    if (letter == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (letter == 'u') {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    } else {
      const char e[2] = {'\\', letter};
      out.append(e, 2);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {

void AppendArray(std::string& out, const JsonValue& v) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : v.items) {
    if (!first) out.push_back(',');
    first = false;
    AppendJson(out, item);
  }
  out.push_back(']');
}

void AppendObject(std::string& out, const JsonValue& v) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : v.members) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, key);
    out.push_back(':');
    AppendJson(out, value);
  }
  out.push_back('}');
}

}  // namespace

void AppendJson(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::Null: out += "null"; break;
    case JsonKind::False: out += "false"; break;
    case JsonKind::True: out += "true"; break;
    case JsonKind::Number: out += v.text; break;
    case JsonKind::String: AppendJsonString(out, v.text); break;
    case JsonKind::Array: AppendArray(out, v); break;
    case JsonKind::Object: AppendObject(out, v); break;
  }
}

std::string BindText(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::Null: return "null";
    case JsonKind::False: return "false";
    case JsonKind::True: return "true";
    case JsonKind::Number:
    case JsonKind::String: return v.text;
    case JsonKind::Array:
    case JsonKind::Object: return {};
  }
  return {};
}

}  // namespace lumora
