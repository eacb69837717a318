/*
 * Unit tests for the value-formatting helpers that turn a database column's raw text into display
 * text or a JSON token. Text and Token adapt an optional string_view, where nullopt means NULL, to
 * the pointer-and-length calls of FieldText and AppendValue. Each test walks a table of cases and
 * reports the failing input with each expectation. The cases cover floats, half-even rounding,
 * date patterns, parsing the database's date and time text, and the text of each field type. They
 * also cover each JSON form and the catalogue names of the field types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "framework/db/FieldType.h"
#include "framework/util/ValueForms.h"

using namespace std::string_view_literals;

namespace lumora {
namespace {

using FT = FieldType;

// The database's text of a value; nullopt stands for NULL.
using Raw = std::optional<std::string_view>;

// Returns FieldText's result for one raw value, so the tables can compare whole strings.
std::string Text(FT type, Raw raw) {
  // NULL reaches FieldText as a null pointer with length 0. A present empty value, such as the
  // Text case with "", keeps the literal's non-null pointer with the same length 0, so here the
  // two differ only in the pointer.
  return raw ? FieldText(type, raw->data(), raw->size()) : FieldText(type, nullptr, 0);
}

// Appends to a fresh string, so the result is the token alone; AppendsBehindWhatIsThere covers
// appending after existing text.
std::string Token(FT type, Form form, std::string_view pattern, Raw raw) {
  std::string out;
  AppendValue(out, type, form, pattern, raw ? raw->data() : nullptr, raw ? raw->size() : 0);
  return out;
}

// Expects fifteen significant digits with trailing zeros removed, a capital E and no plus sign or
// leading zeros in the exponent. Fixed form covers magnitudes from 0.0001 up to below 1E15. For
// example, 999999999999999.9 rounds to fifteen digits as 1.00000000000000E15, and dropping the
// zeros leaves "1E15". Negative zero, NaN and both infinities all give "0".
TEST(FormatFloat, GeneralFormWithFifteenDigits) {
  struct Case {
    double v;
    std::string_view text;
  };
  const Case cases[] = {
      {0.75, "0.75"},
      {2, "2"},
      {100, "100"},
      {-0.5, "-0.5"},
      {0, "0"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {123.456, "123.456"},
      {-1234567.125, "-1234567.125"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      // Fixed form up to fifteen integer digits, exponent form from 1E15.
      {1e14, "100000000000000"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits carries into the exponent
      {1.5e20, "1.5E20"},
      {-1.5e20, "-1.5E20"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      // Fixed form down to 0.0001, exponent form below.
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00009999999999999999, "0.0001"},
      {0.00005, "5E-5"},
      {0.000099999, "9.9999E-5"},
      {1e-6, "1E-6"},
      {-1.5e-7, "-1.5E-7"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      // Not from the database, but never an invalid number.
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v), c.text) << "value " << c.v;
  }
}

// 2.4999999999999996 and 0.49999999999999994 are the doubles just below 2.5 and 0.5, so they are
// not ties and go down. For the second, adding 0.5 and taking the floor would give 1, because that
// sum rounds to 1.0 in double arithmetic. 4503599627370497 is 2^52 + 1, an exact integer with no
// fraction. Values beyond 64 bits clamp to the int64 limits, and NaN gives 0.
TEST(ValueFormsRounding, HalfwayGoesToTheEvenNeighbour) {
  struct Case {
    double v;
    std::int64_t rounded;
  };
  const Case cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-1.5, -2},
      {0.5, 0},
      {-0.5, 0},
      {12.5, 12},
      {13.5, 14},
      {2.4999999999999996, 2},
      {2.6, 3},
      {-2.6, -3},
      {0.49999999999999994, 0},
      {3000000000.5, 3000000000},  // beyond 32 bits
      {-3000000001.5, -3000000002},
      {4503599627370497.0, 4503599627370497},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundHalfEven(c.v), c.rounded) << "value " << c.v;
  }
}

// Expects these pattern rules: letters in either case; "yy" gives two year digits and three or
// more give four; "m" after an hour means minutes, and "n" and "MM" are minutes too. Doubled
// letters pad to two digits while single letters do not, and other characters are copied. A
// default DateTime prints as 1899-12-30 00:00:00.
TEST(ValueFormsDatePattern, PatternsOfTheSystem) {
  // morning has one-digit hour, minute and second to show padding; early has a one-digit day and
  // month to show single letters left unpadded.
  const DateTime morning{2024, 12, 31, 8, 5, 9};
  const DateTime early{2024, 1, 5, 7, 3, 4};
  struct Case {
    DateTime d;
    std::string_view pattern;
    std::string_view text;
  };
  const Case cases[] = {
      {morning, "yyyy-mm-dd", "2024-12-31"},
      {morning, "yyy-mm-dd", "2024-12-31"},
      {morning, "yyyy-mm-dd hh:nn:ss", "2024-12-31 08:05:09"},
      {morning, "yyyy-mm-dd hh:MM:ss", "2024-12-31 08:05:09"},
      {morning, "hh:nn:ss", "08:05:09"},
      {morning, "hh:MM:ss", "08:05:09"},
      {morning, "hh.mm.ss", "08.05.09"},
      {morning, "mm/dd/yyyy", "12/31/2024"},
      {morning, "YYYY-MM-DD", "2024-12-31"},  // pattern letters in either case
      {morning, "yy", "24"},
      {morning, "yyyymmdd", "20241231"},
      {early, "d/m/yyyy h:n:s", "5/1/2024 7:3:4"},
      {early, "h:m", "7:3"},
      {early, "dd-mm-yyyy [x]", "05-01-2024 [x]"},
      {DateTime{}, "yyyy-mm-dd hh:nn:ss", "1899-12-30 00:00:00"},
      {morning, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDatePattern(c.d, c.pattern), c.text) << c.pattern;
  }
}

// Expects fractional seconds dropped and a time alone dated 1899-12-30. A TIME past a day carries
// into days: 49:00:01 is two days, one hour and one second, so 1899-12-30 plus two days gives
// 1900-01-01 01:00:01. Zero dates, month or day 0, 29 February in a non-leap year, hour 24,
// trailing characters, a negative time, empty text and another field order all fail.
TEST(ValueFormsParse, DatabaseDateTimeTexts) {
  struct Case {
    std::string_view raw;
    FT type;
    std::optional<DateTime> value;
  };
  const Case cases[] = {
      {"2024-08-31", FT::Date, DateTime{2024, 8, 31, 0, 0, 0}},
      {"2024-08-31 13:05:09", FT::DateTime, DateTime{2024, 8, 31, 13, 5, 9}},
      {"2024-08-31 13:05:09.123456", FT::DateTime, DateTime{2024, 8, 31, 13, 5, 9}},
      {"2024-02-29 23:59:59", FT::DateTime, DateTime{2024, 2, 29, 23, 59, 59}},
      {"2024-08-31", FT::DateTime, DateTime{2024, 8, 31, 0, 0, 0}},
      {"13:05:09", FT::Time, DateTime{1899, 12, 30, 13, 5, 9}},
      {"13:05:09", FT::DateTime, DateTime{1899, 12, 30, 13, 5, 9}},
      {"49:00:01", FT::Time, DateTime{1900, 1, 1, 1, 0, 1}},  // TIME past a day
      // The declared type cuts what the field cannot hold.
      {"2024-08-31 13:05:09", FT::Date, DateTime{2024, 8, 31, 0, 0, 0}},
      {"2024-08-31 13:05:09", FT::Time, DateTime{1899, 12, 30, 13, 5, 9}},
      // No value.
      {"0000-00-00", FT::Date, std::nullopt},
      {"0000-00-00 00:00:00", FT::DateTime, std::nullopt},
      {"2024-00-10", FT::Date, std::nullopt},
      {"2023-02-29", FT::Date, std::nullopt},
      {"2024-13-01", FT::Date, std::nullopt},
      {"2024-08-31 24:00:00", FT::DateTime, std::nullopt},
      {"2024-08-31X", FT::Date, std::nullopt},
      {"12:60:00", FT::Time, std::nullopt},
      {"-01:00:00", FT::Time, std::nullopt},
      {"", FT::Date, std::nullopt},
      {"31/08/2024", FT::Date, std::nullopt},
  };
  for (const auto& c : cases) {
    // A sentinel unlike every expected value, so a parse that reports success without writing d
    // shows up as a mismatch.
    DateTime d{1, 1, 1, 1, 1, 1};
    const bool ok = ParseDbDateTime(c.raw, c.type, d);
    EXPECT_EQ(ok, c.value.has_value()) << c.raw;
    // Checking c.value as well avoids dereferencing an empty optional when ok is wrongly true; the
    // line above has already reported that case.
    if (ok && c.value) {
      EXPECT_EQ(d, *c.value) << c.raw;
    }
  }
}

// Expects dates as mm/dd/yyyy, and a DateTime at exactly midnight shown as the date alone. A TIME
// keeps only its time of day: 26:00:00 shows as 02:00:00. Booleans are False only for "0" and a
// single zero byte. Text drops trailing blanks but not tabs or leading blanks, while Memo keeps
// them. Blob bytes map through Windows-1252 to UTF-8, and its five unassigned bytes become the
// code points of the same number, two bytes each.
TEST(ValueFormsFieldText, TextOfEachType) {
  struct Case {
    FT type;
    Raw raw;
    std::string_view text;
  };
  const Case cases[] = {
      {FT::Date, "2024-12-31", "12/31/2024"},
      {FT::Date, "2024-08-31 13:05:00", "08/31/2024"},
      {FT::DateTime, "2024-08-31 13:05:09", "08/31/2024 13:05:09"},
      {FT::DateTime, "2024-08-31 00:00:00", "08/31/2024"},  // midnight: the date alone
      {FT::DateTime, "2024-08-31 00:00:01", "08/31/2024 00:00:01"},
      {FT::DateTime, "2024-08-31 23:59:59.999999", "08/31/2024 23:59:59"},
      {FT::Time, "13:05:09", "13:05:09"},
      {FT::Time, "00:00:00", "00:00:00"},
      {FT::Time, "26:00:00", "02:00:00"},
      {FT::Date, "0000-00-00", ""},
      {FT::DateTime, "0000-00-00 00:00:00", ""},
      {FT::Boolean, "1", "True"},
      {FT::Boolean, "0", "False"},
      {FT::Boolean, "-1", "True"},
      {FT::Boolean, "2", "True"},
      {FT::Boolean, "\x01", "True"},
      {FT::Boolean, "\0"sv, "False"},
      {FT::Integer, "-42", "-42"},
      {FT::LargeInt, "9223372036854775807", "9223372036854775807"},
      {FT::Word, "65535", "65535"},
      {FT::Float, "0.75", "0.75"},
      {FT::Float, "12.50", "12.5"},
      {FT::Float, "100.00", "100"},
      {FT::Float, "-0.00", "0"},
      {FT::Float, "1.5e20", "1.5E20"},
      {FT::Float, "0.00005", "5E-5"},
      {FT::Float, "1234567890123456", "1.23456789012346E15"},
      {FT::Text, "ABC   ", "ABC"},  // fixed-length padding goes
      {FT::Text, "  A B  ", "  A B"},
      {FT::Text, "A\t", "A\t"},
      {FT::Text, "   ", ""},
      {FT::Text, "", ""},
      {FT::Memo, "abc   ", "abc   "},  // long text keeps every blank
      {FT::Text, "caf\xC3\xA9", "caf\xC3\xA9"},
      // Blobs: one Windows-1252 character per byte.
      {FT::Blob, "A\x80\xE9", "A\xE2\x82\xAC\xC3\xA9"},
      {FT::Blob, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {FT::Blob, "\x85\x99\x9F\xA0\xFF", "\xE2\x80\xA6\xE2\x84\xA2\xC5\xB8\xC2\xA0\xC3\xBF"},
      {FT::Blob, "\0\x01"sv, "\0\x01"sv},
      {FT::Blob, "", ""},
  };
  for (const auto& c : cases) {
    // Every raw value in this table is present, so dereferencing c.raw for the message holds.
    EXPECT_EQ(Text(c.type, c.raw), c.text) << FieldTypeName(c.type) << " " << *c.raw;
  }
}

// Expects NULL to give empty text for each of the fourteen types, and a quoted empty JSON string
// in the FieldText form.
TEST(ValueFormsFieldText, NullIsEmptyForEveryType) {
  for (FT type : {FT::Text, FT::Memo, FT::Blob, FT::Float, FT::Integer, FT::SmallInt, FT::LargeInt,
                  FT::Word, FT::LongWord, FT::ShortInt, FT::Boolean, FT::Date, FT::DateTime,
                  FT::Time}) {
    EXPECT_EQ(Text(type, std::nullopt), "") << FieldTypeName(type);
    EXPECT_EQ(Token(type, Form::FieldText, "", std::nullopt), "\"\"") << FieldTypeName(type);
  }
}

// FieldText quotes the text and escapes slashes and control bytes as JSON. IntNumber drops leading
// zeros, turns -0 into 0 and truncates floats toward zero, e.g. -12.75 gives -12; NULL and
// non-numeric text give 0. FloatToInt rounds half to even and clamps. The LargeInt
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must come out exactly.
// DatePattern gives NULL and zero dates the 1899-12-30 zero point.
TEST(ValueFormsAppend, TokenOfEachForm) {
  struct Case {
    FT type;
    Form form;
    std::string_view pattern;
    Raw raw;
    std::string_view token;
  };
  const Case cases[] = {
      // Field text travels as a JSON string through the writer's escapes.
      {FT::Date, Form::FieldText, "", "2024-08-31", R"("08\/31\/2024")"},
      {FT::DateTime, Form::FieldText, "", "2024-08-31 13:05:09", R"("08\/31\/2024 13:05:09")"},
      {FT::Text, Form::FieldText, "", "say \"hi\"  ", R"("say \"hi\"")"},
      {FT::Memo, Form::FieldText, "", "a\r\nb", R"("a\r\nb")"},
      {FT::Float, Form::FieldText, "", "12.50", R"("12.5")"},
      {FT::Integer, Form::FieldText, "", "-7", R"("-7")"},
      {FT::Boolean, Form::FieldText, "", "1", R"("True")"},
      {FT::Blob, Form::FieldText, "", "\x01\x80/", "\"\\u0001\xE2\x82\xAC\\/\""},
      // JSON number from integer.
      {FT::Integer, Form::IntNumber, "", "42", "42"},
      {FT::Integer, Form::IntNumber, "", "-7", "-7"},
      {FT::Integer, Form::IntNumber, "", std::nullopt, "0"},
      {FT::Integer, Form::IntNumber, "", "007", "7"},  // ZEROFILL
      {FT::Integer, Form::IntNumber, "", "-0", "0"},
      {FT::Integer, Form::IntNumber, "", "0", "0"},
      {FT::LargeInt, Form::IntNumber, "", "18446744073709551615", "18446744073709551615"},
      {FT::Float, Form::IntNumber, "", "12.75", "12"},
      {FT::Float, Form::IntNumber, "", "-12.75", "-12"},
      {FT::Boolean, Form::IntNumber, "", "1", "1"},
      {FT::Text, Form::IntNumber, "", "abc", "0"},
      // JSON integer from float: half to even, 64 bits.
      {FT::Float, Form::FloatToInt, "", "2.5", "2"},
      {FT::Float, Form::FloatToInt, "", "3.5", "4"},
      {FT::Float, Form::FloatToInt, "", "-2.5", "-2"},
      {FT::Float, Form::FloatToInt, "", "2.51", "3"},
      {FT::Float, Form::FloatToInt, "", "3000000000.5", "3000000000"},
      {FT::Float, Form::FloatToInt, "", "1e30", "9223372036854775807"},
      {FT::Float, Form::FloatToInt, "", std::nullopt, "0"},
      {FT::LargeInt, Form::FloatToInt, "", "9007199254740993", "9007199254740993"},
      // JSON number from float, in the float's field text.
      {FT::Float, Form::FloatNumber, "", "12.50", "12.5"},
      {FT::Float, Form::FloatNumber, "", "1.5e20", "1.5E20"},
      {FT::Float, Form::FloatNumber, "", "0.00005", "5E-5"},
      {FT::Float, Form::FloatNumber, "", "-3", "-3"},
      {FT::Float, Form::FloatNumber, "", std::nullopt, "0"},
      // Formatted dates; NULL and zero dates give the zero point.
      {FT::Date, Form::DatePattern, "yyyy-mm-dd", "2024-12-31", R"("2024-12-31")"},
      {FT::Date, Form::DatePattern, "yyyy-mm-dd", std::nullopt, R"("1899-12-30")"},
      {FT::Date, Form::DatePattern, "yyyy-mm-dd", "0000-00-00", R"("1899-12-30")"},
      {FT::Date, Form::DatePattern, "yyyy-mm-dd hh:nn:ss", "2024-12-31", R"("2024-12-31 00:00:00")"},
      {FT::DateTime, Form::DatePattern, "yyyy-mm-dd hh:nn:ss", "2024-12-31 08:05:09",
       R"("2024-12-31 08:05:09")"},
      {FT::DateTime, Form::DatePattern, "yyyy-mm-dd hh:nn:ss", std::nullopt, R"("1899-12-30 00:00:00")"},
      {FT::DateTime, Form::DatePattern, "yyyy-mm-dd hh:nn:ss", "0000-00-00 00:00:00",
       R"("1899-12-30 00:00:00")"},
      {FT::Time, Form::DatePattern, "hh:nn:ss", "13:05:09", R"("13:05:09")"},
      {FT::Time, Form::DatePattern, "hh:MM:ss", std::nullopt, R"("00:00:00")"},
      {FT::Time, Form::DatePattern, "yyyy-mm-dd hh:nn:ss", "13:05:09", R"("1899-12-30 13:05:09")"},
      {FT::Date, Form::DatePattern, "dd/mm/yyyy", "2024-12-31", R"("31\/12\/2024")"},
      // Empty text whatever the value.
      {FT::Blob, Form::EmptyText, "", "\x89PNG", R"("")"},
      {FT::Blob, Form::EmptyText, "", std::nullopt, R"("")"},
      // The JSON literals of a boolean column.
      {FT::Boolean, Form::TrueFalse, "", "1", "true"},
      {FT::Boolean, Form::TrueFalse, "", "0", "false"},
      {FT::Boolean, Form::TrueFalse, "", std::nullopt, "false"},
  };
  for (const auto& c : cases) {
    // The form is printed as its number in the failure message.
    EXPECT_EQ(Token(c.type, c.form, c.pattern, c.raw), c.token)
        << FieldTypeName(c.type) << " form " << static_cast<int>(c.form) << " raw "
        << (c.raw ? *c.raw : "NULL");
  }
}

// TextToInt expects an optional sign, leading blanks and decimal digits only. Trailing blanks pass
// only for Text, the fixed-length type. A fraction, an exponent, hex, two signs, a bare sign,
// empty text, NULL, or 9223372036854775808 (one past the int64 maximum) throw std::runtime_error.
TEST(ValueFormsAppend, NumberReadFromText) {
  struct Case {
    FT type;  // Text stands for a fixed-length column, Memo for any other text
    Raw raw;
    const char* token;  // nullptr: the read fails
  } cases[] = {
      {FT::Memo, "12", "12"},
      {FT::Memo, "-3", "-3"},
      {FT::Memo, "+5", "5"},
      {FT::Memo, "007", "7"},
      {FT::Memo, "  4", "4"},
      {FT::Memo, "-0", "0"},
      {FT::Memo, "9223372036854775807", "9223372036854775807"},
      {FT::Text, "1  ", "1"},  // a fixed-length column's padding
      {FT::Memo, "1 ", nullptr},
      {FT::Memo, "Y", nullptr},
      {FT::Memo, "", nullptr},
      {FT::Memo, std::nullopt, nullptr},
      {FT::Memo, "1.5", nullptr},
      {FT::Memo, "1e3", nullptr},
      {FT::Memo, "+-1", nullptr},
      {FT::Memo, "-", nullptr},
      {FT::Memo, "0x10", nullptr},
      {FT::Memo, "9223372036854775808", nullptr},
  };
  for (const auto& c : cases) {
    // Quotes make leading or trailing blanks visible in a failure message.
    const std::string shown = c.raw ? "'" + std::string(*c.raw) + "'" : "NULL";
    if (c.token != nullptr) {
      EXPECT_EQ(Token(c.type, Form::TextToInt, "", c.raw), c.token) << shown;
    } else {
      EXPECT_THROW(Token(c.type, Form::TextToInt, "", c.raw), std::runtime_error) << shown;
    }
  }
}

TEST(ValueFormsAppend, AppendsBehindWhatIsThere) {
  std::string out = "{\"a\":";
  // The lengths are passed explicitly and equal the text's size, 1 here and 10 below, so no
  // terminator is read.
  AppendValue(out, FT::Integer, Form::IntNumber, "", "5", 1);
  out += ",\"b\":";
  AppendValue(out, FT::Date, Form::DatePattern, "yyyy-mm-dd", "2024-01-02", 10);
  out += '}';
  EXPECT_EQ(out, R"({"a":5,"b":"2024-01-02"})");
}

// Forty copies of an eleven-character pattern make 440 characters. The output must hold all of
// them inside the quotes, with none cut off.
TEST(ValueFormsAppend, LongPatternIsFormattedWhole) {
  std::string pattern;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    pattern += "yyyy-mm-dd ";
    expected += "2024-12-31 ";
  }
  std::string out;
  AppendValue(out, FT::Date, Form::DatePattern, pattern, "2024-12-31", 10);
  EXPECT_EQ(out, "\"" + expected + "\"");
}

// Each lowercase name must parse to its type and print back the same, and only the six integer
// kinds count as integer. Near spellings such as "int", "date time" and "datetime2" must parse to
// nothing.
TEST(ValueFormsFieldType, CatalogueSpellings) {
  struct Case {
    std::string_view name;
    FT type;
    bool integer;
  };
  const Case cases[] = {
      {"text", FT::Text, false},         {"memo", FT::Memo, false},
      {"blob", FT::Blob, false},         {"float", FT::Float, false},
      {"integer", FT::Integer, true},    {"smallint", FT::SmallInt, true},
      {"largeint", FT::LargeInt, true},  {"word", FT::Word, true},
      {"longword", FT::LongWord, true},  {"shortint", FT::ShortInt, true},
      {"boolean", FT::Boolean, false},   {"date", FT::Date, false},
      {"datetime", FT::DateTime, false}, {"time", FT::Time, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFieldType(c.name), c.type) << c.name;
    EXPECT_EQ(FieldTypeName(c.type), c.name);
    EXPECT_EQ(IsIntegerType(c.type), c.integer) << c.name;
  }
  for (std::string_view unknown : {"", "int", "varchar", "date time", "datetime2"}) {
    EXPECT_FALSE(ParseFieldType(unknown).has_value()) << unknown;
  }
}

}  // namespace
}  // namespace lumora
