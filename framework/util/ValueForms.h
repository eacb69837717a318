#pragma once
// The forms in which a row value travels in an answer.
//
// Values arrive as the database's text (MariaDB text protocol: DATE
// "2024-08-31", DATETIME "2024-08-31 13:05:00[.ffffff]", TIME "13:05:09",
// numbers and DECIMAL as digits); nullptr stands for NULL. The process format
// settings are fixed: short date MM/dd/yyyy, long time HH:mm:ss (24-hour),
// decimal point ".", no thousands separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/db/FieldType.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

enum class Form {
  FieldText,     // the field's text by its declared type; NULL -> ""
  IntNumber,     // JSON number from integer; NULL -> 0
  FloatToInt,    // JSON integer from float, half to even, 64-bit; NULL -> 0
  FloatNumber,   // JSON number from float, written as float field text; NULL -> 0
  DatePattern,   // the value formatted with a pattern such as "yyyy-mm-dd"; NULL -> 30 Dec 1899
  EmptyText,     // always ""
  TrueFalse,     // the JSON literal true or false of a boolean; NULL -> false
  TextToInt,     // JSON number read from a text holding a whole number; any other
                 // text, the empty text and NULL included, throws (fails the read)
  FieldTextOrZero,  // field text, but NULL reads as the type's zero: "0" for numbers,
                    // "12/30/1899" for dates and date-times, "00:00:00" for times, "" for text
  FloatToIntText,   // the float rounded half to even, as a JSON string; NULL -> "0"
};

// Floating-point text: up to 15 significant digits, no trailing zeros, no point
// for a whole number; exponent form (1E15, 1.5E20, 5E-5) for a magnitude of 1E15
// or more or a non-zero magnitude below 0.0001.
std::string FormatFloat(double v);

// Nearest integer, exactly halfway going to the even neighbour (2.5 -> 2, -2.5 -> -2).
std::int64_t RoundHalfEven(double v);

// Date-time patterns of this system: yyyy (and yyy) year, mm month, dd day,
// hh hour 00-23, nn minutes, "mm" or "MM" right after an hour also minutes,
// ss seconds; any other character is copied. "yyyy-mm-dd hh:nn:ss" and
// "hh.mm.ss" are typical.
std::string FormatDatePattern(const DateTime& d, std::string_view pattern);

// Reads the database's date, date-time or time text; false for anything else
// (a zero date 0000-00-00 counts as no value).
bool ParseDbDateTime(std::string_view raw, FieldType type, DateTime& out);

// Field text of a value under the process format settings (see above); blobs
// are read one character per byte through Windows-1252 and returned as UTF-8;
// fixed-length text loses its trailing blanks.
std::string FieldText(FieldType type, const char* raw, std::size_t len);

// Room WriteValue may need for a value of len bytes in a pattern of that size
// (every byte of a text may become a six-byte escape).
constexpr std::size_t ValueBound(std::size_t len, std::size_t patternSize) {
  return 6 * len + 12 * patternSize + 64;
}

// Writes the JSON token (string or number) of a value in a form from dst,
// which must have ValueBound bytes of room; returns the end.
char* WriteValue(char* dst, FieldType type, Form form, std::string_view pattern, const char* raw,
                 std::size_t len);

// Appends the JSON token (string or number) of a value in a form.
void AppendValue(std::string& out, FieldType type, Form form, std::string_view pattern,
                 const char* raw, std::size_t len);

}  // namespace lumora
