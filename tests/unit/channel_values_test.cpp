/*
 * Checks how JSON request values are turned into the text bound to a statement: as a boolean, as
 * the FlgBayar integer, and as integer text read from a column. Value parses a fragment as the "v"
 * member of an object, and Outcome runs a conversion, returning either the bound text or "!"
 * followed by the error's message, so each case compares one string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/json/Json.h"
#include "framework/util/Failure.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

using namespace std::string_literals;

// The value of key "v" in a JSON object text.
JsonValue Value(std::string_view json) {
  // Wrapping the fragment in an object lets a bare scalar, an array or null be parsed as a body.
  ParsedBody p = ParseBody("{\"v\":" + std::string(json) + "}");
  // The key "v" is always present, because the object is built just above.
  return *p.value.find("v");
}

// The bound text, or "!" + the error's text.
template <typename F>
std::string Outcome(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return "!" + MessageOf(e);
  }
}

TEST(ChannelValues, BooleanReading) {
  struct Case {
    std::string_view json;
    std::string want;
  };
  // Any number reads as 1 unless it is zero ("0.0" and "-0" give 0), even as quoted text. "true"
  // and "false" match in any case. Partial numbers like "1." and ".5" are accepted, and "1e" and
  // hex are not. The message quotes the value's text, which is empty for an array.
  const Case cases[] = {
      {"true", "1"},
      {"false", "0"},
      {"1", "1"},
      {"0", "0"},
      {"\"1\"", "1"},
      {"\"0\"", "0"},
      {"\"2.5\"", "1"},
      {"-3", "1"},
      {"\"0.0\"", "0"},
      {"\"-0\"", "0"},
      {"1E3", "1"},
      {"\"TRUE\"", "1"},
      {"\"true\"", "1"},
      {"\"False\"", "0"},
      {"\"fAlSe\"", "0"},
      {"\"yes\"", "!'yes' is not a valid boolean value"},
      {"\"1.\"", "1"},
      {"\".5\"", "1"},
      {"\"1e\"", "!'1e' is not a valid boolean value"},
      {"\"0x1\"", "!'0x1' is not a valid boolean value"},
      {"null", "!'null' is not a valid boolean value"},
      {"[1]", "!'' is not a valid boolean value"},
      // The whole value is quoted, a NUL byte and what follows it too.
      {"\"yes\\u0000no\"", "!'yes\0no' is not a valid boolean value"s},
  };
  for (const auto& c : cases) {
    const JsonValue v = Value(c.json);
    EXPECT_EQ(Outcome([&] { return BooleanBind(v); }), c.want) << c.json;
  }
}

TEST(ChannelValues, FlgBayarReading) {
  struct Case {
    std::string_view json;
    std::string want;
  };
  // True and false map to 1 and 0, and otherwise the value must be a whole number within 32-bit
  // signed range. A sign and leading zeros are accepted. 2147483648 is rejected because it is one
  // past the largest value, and -2147483649 because it is one below the smallest.
  const Case cases[] = {
      {"\"True\"", "1"},
      {"\"TRUE\"", "1"},
      {"true", "1"},
      {"\"false\"", "0"},
      {"false", "0"},
      {"5", "5"},
      {"\"5\"", "5"},
      {"\"-2\"", "-2"},
      {"\"+7\"", "7"},
      {"\"007\"", "7"},
      {"\"yes\"", "!'yes' is not a valid integer value"},
      {"\"2.5\"", "!'2.5' is not a valid integer value"},
      {"null", "!'null' is not a valid integer value"},
      {"\"2147483647\"", "2147483647"},
      {"-2147483648", "-2147483648"},
      {"2147483648", "!'2147483648' is not a valid integer value"},
      {"\"-2147483649\"", "!'-2147483649' is not a valid integer value"},
      {"\"99999999999999999999\"", "!'99999999999999999999' is not a valid integer value"},
      {"\"1\\u0000x\"", "!'1\0x' is not a valid integer value"s},
  };
  for (const auto& c : cases) {
    const JsonValue v = Value(c.json);
    EXPECT_EQ(Outcome([&] { return FlgBayarBind(v); }), c.want) << c.json;
  }
}

TEST(ChannelValues, IntegerTextAsNumber) {
  struct Case {
    std::optional<std::string_view> raw;  // nullopt: NULL
    std::string want;
  };
  // Leading zeros are removed. Values beyond 32 bits, such as 12345678901, pass through. Empty
  // text, a leading space and a NULL column are each rejected, and each message quotes empty text
  // for NULL.
  const Case cases[] = {
      {"000123", "123"},
      {"42", "42"},
      {"-7", "-7"},
      {"12345678901", "12345678901"},
      {"12A", "!'12A' is not a valid integer value"},
      {"", "!'' is not a valid integer value"},
      {" 1", "!' 1' is not a valid integer value"},
      {std::nullopt, "!'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    std::string got = Outcome([&] {
      std::string out;
      // nullopt is passed as a null pointer with size 0, the way a NULL column arrives.
      IntegerTextNumber(out, c.raw ? c.raw->data() : nullptr, c.raw ? c.raw->size() : 0);
      return out;
    });
    EXPECT_EQ(got, c.want) << (c.raw ? *c.raw : "NULL");
  }
}

}  // namespace
}  // namespace lumora
