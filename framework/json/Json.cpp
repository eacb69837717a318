#include "framework/json/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

namespace {

// Whether any of eight bytes needs an escape: a control character (below
// 0x20), a quotation mark, a backslash or a solidus. Exact for "any", which
// is all the scan asks: most texts have no such byte and go out in blocks.
bool NeedsEscape8(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
  return (below20 | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\')) |
          hasZero(x ^ (kOnes * '/'))) != 0;
}

// The escaped bytes of a text, without the quotation marks around them.
char* WriteJsonChars(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* in = s.data();
  const char* const end = in + s.size();
  while (in < end) {
    // Bytes that go out as they are, copied as they are scanned (most texts
    // are short, where a call to copy a run costs more than the run).
    while (end - in >= 8) {
      std::uint64_t block;
      std::memcpy(&block, in, 8);
      if (NeedsEscape8(block)) break;
      std::memcpy(p, &block, 8);
      p += 8;
      in += 8;
    }
    while (in < end && kEscape.letter[static_cast<unsigned char>(*in)] == 0) *p++ = *in++;
    if (in == end) break;
    const auto c = static_cast<unsigned char>(*in++);
    const char letter = kEscape.letter[c];
    *p++ = '\\';
    if (letter == 'u') {
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    } else {
      *p++ = letter;
    }
  }
  return p;
}

}  // namespace

char* WriteJsonString(char* p, std::string_view s) {
  *p++ = '"';
  p = WriteJsonChars(p, s);
  *p++ = '"';
  return p;
}

void AppendJsonString(std::string& out, std::string_view s) {
  // A long text goes in pieces, so the room held for escapes stays small.
  constexpr std::size_t kPiece = 4096;
  out.push_back('"');
  do {
    const std::string_view piece = s.substr(0, kPiece);
    s.remove_prefix(piece.size());
    const std::size_t at = out.size();
    out.resize(at + 6 * piece.size());
    char* end = WriteJsonChars(out.data() + at, piece);
    out.resize(static_cast<std::size_t>(end - out.data()));
  } while (!s.empty());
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
