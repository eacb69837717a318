/*
 * Reads client date text into a DateTime in one of several dialects, or rewrites day-first text by
 * reordering its pieces. Scan trims the text, reads the date part month first or year first, then
 * reads an optional time after blanks, and rejects any character left over. ReadDate tries the
 * given dialects in order and formats the first that reads with the pattern. StrToDate and
 * StrToDateTime read month first only and throw an invalid_argument that keeps its whole message.
 * Full-width rules (two-digit parts, one space, seconds required) apply only to DatabaseText.
 */
#include "framework/util/DateParse.h"

#include <stdexcept>
#include <string>

#include "framework/util/Failure.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of minDigits to maxDigits digits at `at`; false when the run is
// shorter or longer.
bool ReadNumber(std::string_view s, std::size_t& at, std::size_t minDigits, std::size_t maxDigits,
                int& value, std::size_t* digits = nullptr) {
  std::size_t i = at;
  int v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    // The limit is checked before a digit is taken, so "123" with a maximum of 2 fails instead of
    // stopping after "12". This also keeps v to four digits, well inside an int.
    if (i - at == maxDigits) return false;
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  // On any failure `at` is left where it was.
  if (i - at < minDigits) return false;
  if (digits) *digits = i - at;
  value = v;
  at = i;
  return true;
}

bool Expect(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must already be 1 to 12, which SetDate checks first by short-circuit. Year 2024 gives
  // February 29 days, 1900 gives 28, 2000 gives 29.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool SetDate(int year, int month, int day, DateTime& d) {
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  d = DateTime{year, month, day, 0, 0, 0};
  return true;
}

// M/D/Y at `at`.
bool ScanMonthFirst(std::string_view s, std::size_t& at, DateTime& d) {
  int month = 0, day = 0, year = 0;
  std::size_t yearDigits = 0;
  // A three-digit year such as "1/5/024" is refused.
  if (!ReadNumber(s, at, 1, 2, month) || !Expect(s, at, '/') || !ReadNumber(s, at, 1, 2, day) ||
      !Expect(s, at, '/') || !ReadNumber(s, at, 2, 4, year, &yearDigits) || yearDigits == 3)
    return false;
  // Two digits pivot at 50: 24 gives 2024, 75 gives 1975. Four digits stand as read, so "0024" is
  // year 24.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  return SetDate(year, month, day, d);
}

// Y-M-D at `at`: a four-digit year, month and day of one or two digits (two
// in the database's own text).
bool ScanYearFirst(std::string_view s, std::size_t& at, DateTime& d, bool fullWidth) {
  const std::size_t least = fullWidth ? 2 : 1;
  int month = 0, day = 0, year = 0;
  if (!ReadNumber(s, at, 4, 4, year) || !Expect(s, at, '-') || !ReadNumber(s, at, least, 2, month) ||
      !Expect(s, at, '-') || !ReadNumber(s, at, least, 2, day))
    return false;
  return SetDate(year, month, day, d);
}

// H:N or H:N:S at `at`; in the database's own text HH:NN:SS only.
bool ScanTime(std::string_view s, std::size_t& at, DateTime& d, bool fullWidth) {
  const std::size_t least = fullWidth ? 2 : 1;
  int hour = 0, minute = 0, second = 0;
  if (!ReadNumber(s, at, least, 2, hour) || !Expect(s, at, ':') || !ReadNumber(s, at, least, 2, minute))
    return false;
  // DatabaseText demands the seconds.
  if (fullWidth && (at >= s.size() || s[at] != ':')) return false;
  if (at < s.size() && s[at] == ':') {
    ++at;
    if (!ReadNumber(s, at, least, 2, second)) return false;
  }
  // Seconds stay 0 when they were left out.
  if (hour > 23 || minute > 59 || second > 59) return false;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  return true;
}

// One of the three dialects that read into a calendar date.
bool Scan(std::string_view text, DateDialect dialect, bool withTime, DateTime& out) {
  const std::string_view s = TrimView(text);
  const bool fullWidth = dialect == DateDialect::DatabaseText;
  std::size_t at = 0;
  DateTime d;
  // Both YearFirst and DatabaseText go through ScanYearFirst and differ only in width.
  if (!(dialect == DateDialect::MonthFirst ? ScanMonthFirst(s, at, d) : ScanYearFirst(s, at, d, fullWidth)))
    return false;
  if (at < s.size()) {
    // Anything after the date must be a time, allowed only withTime, and must start with a blank.
    // DatabaseText needs exactly one space: a second blank then fails, because ScanTime expects a
    // digit.
    if (!withTime || !IsBlankChar(s[at]) || (fullWidth && s[at] != ' ')) return false;
    if (fullWidth)
      ++at;
    else
      while (at < s.size() && IsBlankChar(s[at])) ++at;
    // Trailing text after the time, such as " pm", fails here.
    if (!ScanTime(s, at, d, fullWidth) || at != s.size()) return false;
  }
  out = d;
  return true;
}

std::vector<std::string_view> SplitAt(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t next = s.find(at, from);
    // Empty pieces are kept, so "a  b" gives three pieces.
    parts.push_back(s.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    if (next == std::string_view::npos) return parts;
    from = next + 1;
  }
}

// d/m/y t as y-m-d t, the parts as sent.
std::optional<std::string> DayFirstRearranged(std::string_view text) {
  // The text is not trimmed, so a leading or doubled blank changes the count and gives nullopt.
  const auto dateAndTime = SplitAt(text, ' ');
  if (dateAndTime.size() != 2) return std::nullopt;
  const auto date = SplitAt(dateAndTime[0], '/');
  if (date.size() != 3) return std::nullopt;
  std::string out;
  // Parts are not checked: "5/1/2024 9:00" gives "2024-1-5 9:00".
  out.append(date[2]).append("-").append(date[1]).append("-").append(date[0]);
  out.append(" ").append(dateAndTime[1]);
  return out;
}

DateTime MonthFirstOrThrow(std::string_view text, bool withTime) {
  DateTime d;
  if (!Scan(text, DateDialect::MonthFirst, withTime, d))
    throw Whole<std::invalid_argument>("'" + std::string(text) + "' is not a valid date" +
                                       (withTime ? " and time" : ""));
  return d;
}

}  // namespace

std::optional<std::string> ReadDate(std::string_view text, const std::vector<DateDialect>& dialects,
                                    bool withTime, std::string_view pattern) {
  for (const DateDialect dialect : dialects) {
    if (dialect == DateDialect::DayFirstAsSent) {
      // This dialect ignores withTime and pattern.
      if (auto rearranged = DayFirstRearranged(text)) return rearranged;
      continue;
    }
    DateTime d;
    // The first dialect that reads wins, so the order of `dialects` settles ambiguous text.
    if (Scan(text, dialect, withTime, d)) return FormatDatePattern(d, pattern);
  }
  return std::nullopt;
}

DateTime StrToDate(std::string_view text) { return MonthFirstOrThrow(text, false); }

DateTime StrToDateTime(std::string_view text) { return MonthFirstOrThrow(text, true); }

}  // namespace lumora
