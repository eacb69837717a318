#include "framework/util/ValueForms.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "framework/json/Json.h"

namespace lumora {

namespace {

// ---------------------------------------------------------------- numbers

// Room for the longest float text: "-" + 15 digits + "." + "E-324", or
// "-0.000" + 15 digits.
constexpr std::size_t kNumberBuf = 40;

std::size_t WriteFloat(char* dst, double v) {
  char* p = dst;
  // NaN and infinities never come from the database; zero (also -0) is "0".
  if (!std::isfinite(v) || v == 0) {
    *p++ = '0';
    return 1;
  }
  // Scientific form with 15 significant digits rounds first, so the exponent
  // already reflects a carry (999999999999999.9 gives 1.00000000000000e+15).
  char sci[kNumberBuf];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14);
  const char* s = sci;
  const bool negative = *s == '-';
  if (negative) ++s;
  char digits[15];
  int n = 0;
  digits[n++] = *s++;
  if (*s == '.') ++s;
  while (*s != 'e' && n < 15) digits[n++] = *s++;
  ++s;  // 'e'
  const bool expNegative = *s == '-';
  ++s;  // sign
  int exp = 0;
  std::from_chars(s, res.ptr, exp);
  if (expNegative) exp = -exp;
  while (n > 1 && digits[n - 1] == '0') --n;

  if (negative) *p++ = '-';
  if (exp >= 15 || exp < -4) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      for (int i = 1; i < n; ++i) *p++ = digits[i];
    }
    *p++ = 'E';
    if (exp < 0) {
      *p++ = '-';
      exp = -exp;
    }
    p = std::to_chars(p, dst + kNumberBuf, exp).ptr;
  } else if (exp >= 0) {
    for (int i = 0; i <= exp; ++i) *p++ = i < n ? digits[i] : '0';
    if (n > exp + 1) {
      *p++ = '.';
      for (int i = exp + 1; i < n; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = 1; i < -exp; ++i) *p++ = '0';
    for (int i = 0; i < n; ++i) *p++ = digits[i];
  }
  return static_cast<std::size_t>(p - dst);
}

char* PutInt(char* p, std::int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// The whole text must be a number; from_chars reads decimal digits as
// MariaDB writes them (12.50, 1.5e20, -3) without looking at any locale.
bool ParseDouble(std::string_view s, double& v) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  const auto res = std::from_chars(s.data(), end, v);
  return res.ec == std::errc() && res.ptr == end;
}

bool ParseInt64(std::string_view s, std::int64_t& v) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  const auto res = std::from_chars(s.data(), end, v);
  return res.ec == std::errc() && res.ptr == end;
}

std::int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A boolean column holds a small integer (BIT(1) arrives as the raw byte);
// any non-zero value is true.
bool BooleanValue(std::string_view raw) {
  if (raw.size() == 1 && (raw[0] == '\0' || raw[0] == '\1')) return raw[0] == '\1';
  double v = 0;
  if (ParseDouble(raw, v)) return v != 0;
  if (raw.size() != 4) return false;
  static constexpr char kTrue[] = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    if ((raw[i] | 0x20) != kTrue[i]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ dates

void PutTwo(char*& p, int v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
}

void PutFour(char*& p, int v) {
  PutTwo(p, v / 100);
  PutTwo(p, v % 100);
}

// A number of one or two digits: one digit unpadded, two always two.
void PutNumber(char*& p, int v, std::size_t width) {
  if (width == 1 && v < 10) {
    *p++ = static_cast<char>('0' + v);
  } else {
    PutTwo(p, v);
  }
}

// Short date MM/dd/yyyy and long time HH:mm:ss of the process settings.
void PutShortDate(char*& p, const DateTime& d) {
  PutTwo(p, d.month);
  *p++ = '/';
  PutTwo(p, d.day);
  *p++ = '/';
  PutFour(p, d.year);
}

void PutLongTime(char*& p, const DateTime& d) {
  PutTwo(p, d.hour);
  *p++ = ':';
  PutTwo(p, d.minute);
  *p++ = ':';
  PutTwo(p, d.second);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes the pattern's text; `dst` must hold 2 * pattern.size() characters
// (no run of pattern letters writes more than twice its length).
//
// Pattern letters count in either case, and by the length of their run:
// y/yy two-digit year, yyy/yyyy four digits; m/d/h/n/s one digit unpadded,
// two or more always two digits. An m run right after an hour (only
// non-letters between) is minutes, so "hh:mm:ss" and "hh.MM.ss" read as times.
std::size_t WriteDatePattern(char* dst, const DateTime& d, std::string_view pattern) {
  char* p = dst;
  // The two patterns nearly every date key uses, written straight (what the
  // general walk below gives for them).
  if (pattern == "yyyy-mm-dd" || pattern == "yyyy-mm-dd hh:nn:ss") {
    PutFour(p, d.year);
    *p++ = '-';
    PutTwo(p, d.month);
    *p++ = '-';
    PutTwo(p, d.day);
    if (pattern.size() > 10) {
      *p++ = ' ';
      PutTwo(p, d.hour);
      *p++ = ':';
      PutTwo(p, d.minute);
      *p++ = ':';
      PutTwo(p, d.second);
    }
    return static_cast<std::size_t>(p - dst);
  }
  char lastLetter = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    char token = Upper(c);
    if (token == 'M' && lastLetter == 'H') token = 'N';
    if (IsLetter(c)) lastLetter = token;
    switch (token) {
      case 'Y':
        if (run <= 2) {
          PutTwo(p, d.year % 100);
        } else {
          PutFour(p, d.year);
        }
        break;
      case 'M': PutNumber(p, d.month, run); break;
      case 'D': PutNumber(p, d.day, run); break;
      case 'H': PutNumber(p, d.hour, run); break;
      case 'N': PutNumber(p, d.minute, run); break;
      case 'S': PutNumber(p, d.second, run); break;
      default:
        for (std::size_t k = 0; k < run; ++k) *p++ = c;
        break;
    }
    i += run;
  }
  return static_cast<std::size_t>(p - dst);
}

bool ReadDigits(std::string_view s, std::size_t pos, std::size_t count, int& v) {
  if (pos + count > s.size()) return false;
  v = 0;
  for (std::size_t k = pos; k < pos + count; ++k) {
    if (!IsDigit(s[k])) return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

// "13:05:09", optionally with a fraction (ignored: the forms show whole
// seconds). A TIME column may run past 24 hours (up to 838:59:59): the excess
// counts as days after the zero point, as a date-time value holds it.
bool ParseTimeText(std::string_view s, std::size_t pos, bool withDate, DateTime& out) {
  std::size_t colon = pos;
  while (colon < s.size() && IsDigit(s[colon])) ++colon;
  const std::size_t hourDigits = colon - pos;
  if (hourDigits < 1 || hourDigits > 3 || colon >= s.size() || s[colon] != ':') return false;
  int hour = 0, minute = 0, second = 0;
  ReadDigits(s, pos, hourDigits, hour);
  if (!ReadDigits(s, colon + 1, 2, minute) || colon + 3 >= s.size() || s[colon + 3] != ':' ||
      !ReadDigits(s, colon + 4, 2, second)) {
    return false;
  }
  std::size_t end = colon + 6;
  if (end < s.size() && s[end] == '.') {
    ++end;
    while (end < s.size() && IsDigit(s[end])) ++end;
  }
  if (end != s.size() || minute > 59 || second > 59) return false;
  if (hour > 23) {
    if (withDate) return false;
    using namespace std::chrono;
    const year_month_day shifted{sys_days{year{out.year} / out.month / out.day} + days{hour / 24}};
    out.year = static_cast<int>(shifted.year());
    out.month = static_cast<int>(static_cast<unsigned>(shifted.month()));
    out.day = static_cast<int>(static_cast<unsigned>(shifted.day()));
    hour %= 24;
  }
  out.hour = hour;
  out.minute = minute;
  out.second = second;
  return true;
}

}  // namespace

// ------------------------------------------------------------ public API

std::string FormatFloat(double v) {
  char buf[kNumberBuf];
  return std::string(buf, WriteFloat(buf, v));
}

std::int64_t RoundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  const double below = std::floor(v);
  const double fraction = v - below;  // exact for every finite double
  double r = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0)) r = below + 1;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string FormatDatePattern(const DateTime& d, std::string_view pattern) {
  std::string s(2 * pattern.size(), '\0');
  s.resize(WriteDatePattern(s.data(), d, pattern));
  return s;
}

bool ParseDbDateTime(std::string_view raw, FieldType type, DateTime& out) {
  DateTime d;  // the zero point, 1899-12-30 00:00:00
  bool withDate = false;
  if (raw.size() >= 10 && raw[4] == '-' && raw[7] == '-') {
    if (!ReadDigits(raw, 0, 4, d.year) || !ReadDigits(raw, 5, 2, d.month) || !ReadDigits(raw, 8, 2, d.day)) {
      return false;
    }
    // Zero dates (0000-00-00, also partly zero) fail the calendar check and
    // so count as no value.
    using namespace std::chrono;
    const year_month_day ymd{year{d.year}, month{static_cast<unsigned>(d.month)},
                             day{static_cast<unsigned>(d.day)}};
    if (d.year < 1 || !ymd.ok()) return false;
    withDate = true;
    if (raw.size() > 10) {
      if (raw[10] != ' ' && raw[10] != 'T') return false;
      if (!ParseTimeText(raw, 11, true, d)) return false;
    }
  } else if (!ParseTimeText(raw, 0, false, d)) {
    return false;
  }

  // The declared type decides what the value holds, as a date field holds
  // no time and a time field no date.
  if (type == FieldType::Date) {
    d.hour = d.minute = d.second = 0;
  } else if (type == FieldType::Time && withDate) {
    const DateTime zero;
    d.year = zero.year;
    d.month = zero.month;
    d.day = zero.day;
  }
  out = d;
  return true;
}

namespace {

// Windows-1252 for 0x80-0x9F; the five bytes it leaves undefined stand for
// the control characters of the same code, as Windows converts them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendCp1252AsUtf8(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
      continue;
    }
    AppendUtf8(out, b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
}

// The field text of a non-NULL value: a view of the value itself, or text
// written into `buf` (numbers, dates) or `heap` (blobs).
std::string_view FieldTextView(FieldType type, std::string_view raw, char* buf, std::string& heap) {
  switch (type) {
    case FieldType::Text: {
      // A fixed-length column pads with blanks; the text ends at the last non-blank.
      std::size_t n = raw.size();
      while (n > 0 && raw[n - 1] == ' ') --n;
      return raw.substr(0, n);
    }
    case FieldType::Memo:
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::LongWord:
    case FieldType::ShortInt:
      return raw;
    case FieldType::Blob:
      AppendCp1252AsUtf8(heap, raw);
      return heap;
    case FieldType::Float: {
      double v = 0;
      if (!ParseDouble(raw, v)) return raw;
      return {buf, WriteFloat(buf, v)};
    }
    case FieldType::Boolean:
      return BooleanValue(raw) ? "True" : "False";
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::Time: {
      DateTime d;
      if (!ParseDbDateTime(raw, type, d)) return {};
      char* p = buf;
      if (type == FieldType::Time) {
        PutLongTime(p, d);
      } else {
        PutShortDate(p, d);
        // A date-time at midnight shows as its date alone.
        if (type == FieldType::DateTime && (d.hour != 0 || d.minute != 0 || d.second != 0)) {
          *p++ = ' ';
          PutLongTime(p, d);
        }
      }
      return {buf, static_cast<std::size_t>(p - buf)};
    }
  }
  return raw;
}

// JSON number of an integer field. Integer text goes out digit for digit
// (leading zeros of a ZEROFILL column dropped, which JSON does not allow);
// other text, such as a decimal, is read as a number cut toward zero.
char* PutIntNumber(char* p, FieldType type, std::string_view raw) {
  if (type == FieldType::Boolean) {
    *p++ = BooleanValue(raw) ? '1' : '0';
    return p;
  }
  std::size_t start = (!raw.empty() && (raw[0] == '-' || raw[0] == '+')) ? 1 : 0;
  std::size_t i = start;
  while (i < raw.size() && IsDigit(raw[i])) ++i;
  if (i == raw.size() && i > start) {
    const bool negative = raw[0] == '-';
    while (start + 1 < raw.size() && raw[start] == '0') ++start;
    const std::string_view digits = raw.substr(start);
    if (negative && digits != "0") *p++ = '-';
    std::memcpy(p, digits.data(), digits.size());
    return p + digits.size();
  }
  double v = 0;
  return PutInt(p, ParseDouble(raw, v) ? TruncToInt64(v) : 0);
}

char* PutFloatToInt(char* p, std::string_view raw) {
  std::int64_t exact = 0;
  if (ParseInt64(raw, exact)) return PutInt(p, exact);  // an integer column: no detour through double
  double v = 0;
  return PutInt(p, ParseDouble(raw, v) ? RoundHalfEven(v) : 0);
}

char* PutQuotes(char* p) {
  *p++ = '"';
  *p++ = '"';
  return p;
}

// A text column read as a whole number: optional blanks before, a sign,
// digits. The number goes out normalised (no leading zeros, no plus sign).
char* PutTextToInt(char* p, FieldType type, const char* raw, std::size_t len) {
  std::string_view s = raw != nullptr ? std::string_view(raw, len) : std::string_view();
  // A fixed-length column's trailing blanks are padding, not part of the text.
  if (type == FieldType::Text)
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  const auto v = ReadInteger(s.substr(i));
  if (!v) throw NotAnInteger(s);
  return PutInt(p, *v);
}

}  // namespace

std::string FieldText(FieldType type, const char* raw, std::size_t len) {
  if (raw == nullptr) return {};
  char buf[kNumberBuf];
  std::string heap;
  const std::string_view text = FieldTextView(type, {raw, len}, buf, heap);
  if (text.data() == heap.data()) return heap;
  return std::string(text);
}

char* WriteValue(char* p, FieldType type, Form form, std::string_view pattern, const char* raw,
                 std::size_t len) {
  const std::string_view value = raw != nullptr ? std::string_view(raw, len) : std::string_view();
  switch (form) {
    case Form::FieldText: {
      if (raw == nullptr) return PutQuotes(p);
      char buf[kNumberBuf];
      std::string heap;
      return WriteJsonString(p, FieldTextView(type, value, buf, heap));
    }
    case Form::IntNumber:
      if (raw == nullptr) {
        *p++ = '0';
        return p;
      }
      return PutIntNumber(p, type, value);
    case Form::FloatToInt:
      if (raw == nullptr) {
        *p++ = '0';
        return p;
      }
      return PutFloatToInt(p, value);
    case Form::FloatNumber: {
      double v = 0;
      if (raw != nullptr && !ParseDouble(value, v)) v = 0;
      return p + WriteFloat(p, v);
    }
    case Form::DatePattern: {
      DateTime d;  // NULL and zero dates give the zero point 1899-12-30 00:00:00
      if (raw != nullptr && !ParseDbDateTime(value, type, d)) d = DateTime{};
      constexpr std::size_t kShortPattern = 64;
      if (pattern.size() <= kShortPattern) {
        char buf[2 * kShortPattern];
        return WriteJsonString(p, {buf, WriteDatePattern(buf, d, pattern)});
      }
      return WriteJsonString(p, FormatDatePattern(d, pattern));
    }
    case Form::EmptyText:
      return PutQuotes(p);
    case Form::TrueFalse: {
      const std::string_view word = raw != nullptr && BooleanValue(value) ? "true" : "false";
      std::memcpy(p, word.data(), word.size());
      return p + word.size();
    }
    case Form::TextToInt:
      return PutTextToInt(p, type, raw, len);
    case Form::FieldTextOrZero: {
      if (raw != nullptr) return WriteValue(p, type, Form::FieldText, pattern, raw, len);
      std::string_view zero = "\"\"";
      if (IsIntegerType(type) || type == FieldType::Float)
        zero = "\"0\"";
      else if (type == FieldType::Date || type == FieldType::DateTime)
        zero = "\"12/30/1899\"";  // the zero point, at midnight: its date alone
      else if (type == FieldType::Time)
        zero = "\"00:00:00\"";
      std::memcpy(p, zero.data(), zero.size());
      return p + zero.size();
    }
    case Form::FloatToIntText:
      *p++ = '"';
      if (raw == nullptr)
        *p++ = '0';
      else
        p = PutFloatToInt(p, value);
      *p++ = '"';
      return p;
  }
  return p;
}

void AppendValue(std::string& out, FieldType type, Form form, std::string_view pattern,
                 const char* raw, std::size_t len) {
  const std::size_t at = out.size();
  out.resize(at + ValueBound(len, pattern.size()));
  char* end = WriteValue(out.data() + at, type, form, pattern, raw, len);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace lumora
