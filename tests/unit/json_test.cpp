/*
 * Tests the body parser and the JSON writer together. ParseBody turns request text into a
 * ParsedBody whose status tells an object apart from other JSON and from text that is not JSON.
 * Its value is a JsonValue tree whose members keep body order and duplicates, and find looks names
 * up in it. The writer tests check that AppendJsonString escapes like a byte-by-byte reference at
 * every position, that AppendJson rebuilds compact text from a parsed tree, and that BindText
 * gives each kind of value its text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "framework/json/Json.h"

using namespace std::string_view_literals;

namespace lumora {
namespace {

using Status = ParsedBody::Status;

// Starts from an empty string because AppendJson appends, so the result holds exactly the text of
// v and nothing before it.
std::string Compact(const JsonValue& v) {
  std::string out;
  AppendJson(out, v);
  return out;
}

// A body object whose member "a" holds arrays nested so that the whole text
// is `levels` deep, the object counted.
std::string Nested(std::size_t levels) {
  // Nested(3) gives {"a":[[]]}: the object plus two arrays makes three levels. levels must be at
  // least 1, since levels - 1 is unsigned.
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// NotJson means the text is not exactly one complete JSON value: trailing data, a trailing comma,
// single quotes, bare names, leading zeros, a bare decimal point, a raw control byte, a lone
// surrogate escape or a zero byte. NotObject means valid JSON whose top value is not an object.
TEST(JsonParse, StatusOfEachKindOfBody) {
  struct Case {
    std::string_view body;
    Status status;
  };
  // Entries holding a zero byte use the sv suffix, so the view keeps the bytes after the zero that
  // a plain character pointer would cut off.
  const Case cases[] = {
      {"{}", Status::Object},
      {" \t\r\n{\"a\":1} \n", Status::Object},
      {"", Status::NotJson},
      {"   ", Status::NotJson},
      {"{", Status::NotJson},
      {"{}x", Status::NotJson},
      {"{} {}", Status::NotJson},
      {"{\"a\":1,}", Status::NotJson},
      {"{'a':1}", Status::NotJson},
      {"{a:1}", Status::NotJson},
      {"{\"a\":00123}", Status::NotJson},  // leading zeros are no JSON number
      {"{\"a\":1.}", Status::NotJson},
      {"{\"a\":\"x\ty\"}", Status::NotJson},  // raw control character in a string
      {"{\"a\":\"\\ud800\"}", Status::NotJson},
      {"{}\0{"sv, Status::NotJson},           // nothing may follow behind a zero byte
      {"{\"a\":\"x\0y\"}"sv, Status::NotJson},
      {"kode=1", Status::NotJson},
      {"[1]", Status::NotObject},
      {"[]", Status::NotObject},
      {"\"s\"", Status::NotObject},
      {"0", Status::NotObject},
      {"null", Status::NotObject},
      {"true", Status::NotObject},
      {"false", Status::NotObject},
  };
  for (const auto& c : cases) {
    // Streams the body after a failed check so the failing row can be identified.
    EXPECT_EQ(ParseBody(c.body).status, c.status) << "body: " << c.body;
  }
}

TEST(JsonParse, NestingDepthIsBounded) {
  // 512 levels, the object counted, is the deepest body accepted; one level more makes the body
  // NotJson.
  EXPECT_EQ(ParseBody(Nested(512)).status, Status::Object);
  EXPECT_EQ(ParseBody(Nested(513)).status, Status::NotJson);
  // A hostile body far deeper than any stack would take.
  EXPECT_EQ(ParseBody(Nested(200000)).status, Status::NotJson);
  // Only unclosed arrays and no object: this is NotJson rather than NotObject, because the text
  // never becomes a complete value.
  EXPECT_EQ(ParseBody(std::string(200000, '[')).status, Status::NotJson);
}

TEST(JsonParse, MembersKeepBodyOrderAndDuplicates) {
  // The name "b" appears twice, yet all four members stay, in body order.
  const ParsedBody body = ParseBody(R"({"b":1,"a":"x","b":"y","c":null})");
  ASSERT_EQ(body.status, Status::Object);
  const JsonValue& obj = body.value;
  ASSERT_EQ(obj.members.size(), 4u);
  EXPECT_EQ(obj.members[0].first, "b");
  EXPECT_EQ(obj.members[1].first, "a");
  EXPECT_EQ(obj.members[2].first, "b");
  EXPECT_EQ(obj.members[3].first, "c");
  EXPECT_EQ(obj.members[2].second.text, "y");

  // Lookups see the first of duplicate names, match case exactly, and find
  // nothing for an empty name.
  const JsonValue* b = obj.find("b");
  // The ASSERT stops the test before a null pointer could be dereferenced below.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, JsonKind::Number);
  EXPECT_EQ(b->text, "1");
  EXPECT_EQ(obj.find("B"), nullptr);
  EXPECT_EQ(obj.find(""), nullptr);
  EXPECT_EQ(obj.find("missing"), nullptr);
  ASSERT_NE(obj.find("c"), nullptr);
  EXPECT_EQ(obj.find("c")->kind, JsonKind::Null);
}

TEST(JsonParse, NumbersKeepTheirTextAsWritten) {
  // Numbers keep their source text rather than a converted value. That is why 1.50 keeps its
  // trailing zero and a 30-digit integer too large for any machine type survives whole.
  const ParsedBody body =
      ParseBody(R"({"a":1.50,"b":1e5,"c":-0.0,"d":123456789012345678901234567890,"e":2E-3,"f":0})");
  ASSERT_EQ(body.status, Status::Object);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"a", "1.50"}, {"b", "1e5"}, {"c", "-0.0"}, {"d", "123456789012345678901234567890"},
      {"e", "2E-3"}, {"f", "0"},
  };
  for (const auto& [key, text] : expected) {
    const JsonValue* v = body.value.find(key);
    ASSERT_NE(v, nullptr) << key;
    EXPECT_EQ(v->kind, JsonKind::Number) << key;
    // isStringLike holds for numbers as well as strings, but not for objects.
    EXPECT_TRUE(v->isStringLike()) << key;
    EXPECT_EQ(v->text, text) << key;
  }
}

TEST(JsonParse, StringsAreUnescapedToUtf8) {
  struct Case {
    std::string_view json;  // a string literal as the body writes it
    std::string_view text;  // its content
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\t\n\f\r")", "\b\t\n\f\r"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000x")", "\0x"sv},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      // Bytes that are not UTF-8 pass unchanged.
      {"\"\xFF\xE9\"", "\xFF\xE9"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    // Each literal becomes the value of member "s", since only an object body gives status Object.
    const ParsedBody body = ParseBody("{\"s\":" + std::string(c.json) + "}");
    ASSERT_EQ(body.status, Status::Object) << c.json;
    const JsonValue* v = body.value.find("s");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, JsonKind::String);
    EXPECT_EQ(v->text, c.text) << c.json;
  }
}

TEST(JsonParse, NestedValuesOfEveryKind) {
  const ParsedBody body = ParseBody(R"({"o":{"t":true,"f":false},"a":[1,"x",null,[],{}],"k\/y":"v"})");
  ASSERT_EQ(body.status, Status::Object);
  const JsonValue& obj = body.value;

  const JsonValue* o = obj.find("o");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, JsonKind::Object);
  EXPECT_FALSE(o->isStringLike());
  EXPECT_EQ(o->find("t")->kind, JsonKind::True);
  EXPECT_EQ(o->find("f")->kind, JsonKind::False);

  const JsonValue* a = obj.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->kind, JsonKind::Array);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[0].kind, JsonKind::Number);
  EXPECT_EQ(a->items[1].kind, JsonKind::String);
  EXPECT_EQ(a->items[2].kind, JsonKind::Null);
  EXPECT_EQ(a->items[3].kind, JsonKind::Array);
  EXPECT_EQ(a->items[4].kind, JsonKind::Object);
  // find on an array finds nothing, because it searches object members, not items.
  EXPECT_EQ(a->find("x"), nullptr);

  // Names are unescaped like values.
  ASSERT_NE(obj.find("k/y"), nullptr);
  EXPECT_EQ(obj.find("k/y")->text, "v");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"08/31/2024", R"("08\/31\/2024")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"a\x01z", R"("a\u0001z")"},
      {"\x1f\x0b", R"("\u001f\u000b")"},
      {"\0"sv, R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x82\xAC caf\xC3\xA9", "\"\xE2\x82\xAC caf\xC3\xA9\""},  // UTF-8 written raw
      {"\xFF", "\"\xFF\""},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that the writer appends to out rather than overwriting it.
    std::string out = "x";  // appends, never replaces
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.out)) << c.in;
  }
}

// Texts are scanned eight bytes at a time: a byte that needs an escape must
// be found at every place within and across those blocks, next to bytes
// that are close to it in value (0x1f/0x20, '.'/'0', '['/']', 0x7f/0x80).
TEST(JsonWrite, EveryEscapeIsFoundWhereverItStands) {
  // A byte-at-a-time escaper following the same rules; the writer under test must produce exactly
  // its output.
  const auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
          } else {
            out += ch;
          }
      }
    }
    return out + "\"";
  };
  // Each filler sits next in value to bytes that need escaping, so a scan that misjudges a range
  // boundary gets caught.
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123", std::string(30, '\x20'),
                                 std::string(30, '\x7f'), std::string(30, '\x80'), "[]./0!#$%&'()*+,-:;<=>?@^_`{|}~"};
  const char specials[] = {'"', '\\', '/', '\0', '\x01', '\n', '\x1f'};
  for (const auto& filler : fillers) {
    // Lengths 0 to 24 cover up to three eight-byte blocks and every partial tail. Each position of
    // each length is then overwritten with each special byte.
    for (std::size_t len = 0; len <= 24; ++len) {
      const std::string base = filler.substr(0, len);
      EXPECT_EQ([&] { std::string o; AppendJsonString(o, base); return o; }(), reference(base));
      for (std::size_t at = 0; at < len; ++at) {
        for (const char special : specials) {
          std::string in = base;
          in[at] = special;
          std::string out;
          AppendJsonString(out, in);
          ASSERT_EQ(out, reference(in)) << "length " << len << ", at " << at;
        }
      }
    }
  }
  // A long text is written in pieces: nothing lost or doubled at their seams.
  std::string longText;
  // 20000 bytes with a '/' at every seventh index, so escapes land on whatever piece boundaries
  // the writer uses.
  for (int i = 0; i < 20000; ++i) longText += static_cast<char>(i % 7 == 0 ? '/' : 'a' + i % 26);
  std::string out;
  AppendJsonString(out, longText);
  EXPECT_EQ(out, reference(longText));
}

TEST(JsonWrite, CompactTextOfAParsedBody) {
  struct Case {
    std::string_view body;
    std::string_view compact;
  };
  const Case cases[] = {
      {R"( { "b" : [ 1 , 2.50 , { "x" : null } ] ,
             "a" : true , "b" : "s/t" , "e" : { } , "f" : false, "g": [] } )",
       R"({"b":[1,2.50,{"x":null}],"a":true,"b":"s\/t","e":{},"f":false,"g":[]})"},
      {R"({"n":-1.5E+3,"s":"\u00e9\n"})", "{\"n\":-1.5E+3,\"s\":\"\xC3\xA9\\n\"}"},
      {R"({"no_rekening/tgl_trans":""})", R"({"no_rekening\/tgl_trans":""})"},
  };
  for (const auto& c : cases) {
    const ParsedBody body = ParseBody(c.body);
    ASSERT_EQ(body.status, Status::Object) << c.body;
    EXPECT_EQ(Compact(body.value), c.compact);
  }
}

TEST(JsonWrite, BindTextOfEachKind) {
  // BindText gives a string its content unquoted, with spaces kept, and a number its text. null,
  // true and false give their literal words, while arrays and objects give empty text, the same as
  // an empty string.
  const ParsedBody parsed =
      ParseBody(R"({"s":" x ","n":-7.50e1,"z":null,"t":true,"f":false,"a":[1],"o":{"k":1},"e":""})");
  ASSERT_EQ(parsed.status, Status::Object);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"s", " x "}, {"n", "-7.50e1"}, {"z", "null"}, {"t", "true"},
      {"f", "false"}, {"a", ""},      {"o", ""},     {"e", ""},
  };
  for (const auto& [key, text] : expected) {
    const JsonValue* v = parsed.value.find(key);
    ASSERT_NE(v, nullptr) << key;
    EXPECT_EQ(BindText(*v), text) << key;
  }
}

}  // namespace
}  // namespace lumora
