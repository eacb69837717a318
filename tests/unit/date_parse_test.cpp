/*
 * Checks ReadDate against tables of input text, each paired with the value it must give in the
 * kStored pattern, or nullopt where the text must be refused. It also checks the throwing
 * StrToDateTime and StrToDate. Each table fixes one dialect list and one choice of whether a time
 * may follow the date, then loops every row through ReadDate. The rows cover surrounding blanks,
 * one-digit parts, two-digit years, leap days, out-of-range fields, other separators and trailing
 * text. The last test shows that with several dialects the first one that reads gives the value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "framework/util/DateParse.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

// Every expected value is written in this pattern, so a date read without a time shows 00:00:00 in
// its time parts.
constexpr std::string_view kStored = "yyyy-mm-dd hh:nn:ss";

// The true flag lets a time follow the date, so "12/31/2024 13:45:00" reads here while DateText
// refuses it.
std::optional<std::string> DateTimeText(std::string_view text) {
  return ReadDate(text, {DateDialect::MonthFirst}, true, kStored);
}

// With the flag false a trailing time is not dropped: the whole text is refused, as the StrToDate
// test below expects.
std::optional<std::string> DateText(std::string_view text) {
  return ReadDate(text, {DateDialect::MonthFirst}, false, kStored);
}

// Only the database's full-width form is tried, so looser year-first text such as "2024-1-5" gives
// nullopt here.
std::optional<std::string> DatabaseText(std::string_view text) {
  return ReadDate(text, {DateDialect::DatabaseText}, true, kStored);
}

TEST(StrToDateTime, ReadsMonthFirstWithOptionalTime) {
  // want is the kStored rendering the text must read as, or nullopt when ReadDate must refuse it.
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // A time takes hours and minutes with optional seconds, each of one or two digits and padded on
  // output, so "1/5/2024 9:7:3" gives 09:07:03. An hour alone, a trailing colon, a fraction or
  // AM/PM refuses the whole text. February 29 is refused in 1900 and accepted in 2000, so century
  // years follow the full leap rule.
  const Case cases[] = {
      {"12/31/2024", "2024-12-31 00:00:00"},
      {"12/31/2024 13:45:00", "2024-12-31 13:45:00"},
      {"12/31/2024 23:59:59", "2024-12-31 23:59:59"},
      {"1/5/2024", "2024-01-05 00:00:00"},
      {"01/05/2024 9:00", "2024-01-05 09:00:00"},
      {"1/5/2024 9:7:3", "2024-01-05 09:07:03"},
      {"  08/31/2024   13:05  ", "2024-08-31 13:05:00"},
      // Two-digit years: 00-49 in this century, 50-99 in the last.
      {"2/29/24", "2024-02-29 00:00:00"},
      {"1/1/00", "2000-01-01 00:00:00"},
      {"12/31/49", "2049-12-31 00:00:00"},
      {"1/1/50", "1950-01-01 00:00:00"},
      {"6/15/99 10:00", "1999-06-15 10:00:00"},
      {"2/29/2000", "2000-02-29 00:00:00"},
      // Day first, impossible dates and times, other separators, stray text.
      {"31/12/2024", std::nullopt},
      {"31/12/2024 10:00:00", std::nullopt},
      {"13/1/2024", std::nullopt},
      {"0/1/2024", std::nullopt},
      {"2/30/2024", std::nullopt},
      {"2/29/2023", std::nullopt},
      {"2/29/1900", std::nullopt},
      {"4/31/2024", std::nullopt},
      {"12/31/2024 24:00", std::nullopt},
      {"12/31/2024 23:60", std::nullopt},
      {"12/31/2024 23:59:60", std::nullopt},
      {"12/31/2024 10", std::nullopt},
      {"12/31/2024 10:", std::nullopt},
      {"12/31/2024 10:00:", std::nullopt},
      {"12/31/2024 10:00:00.5", std::nullopt},
      {"12/31/2024T10:00", std::nullopt},
      {"12-31-2024", std::nullopt},
      {"2024-12-31 10:00:00", std::nullopt},
      {"12/31/202", std::nullopt},
      {"12/31/20245", std::nullopt},
      {"12/31/0000", std::nullopt},
      {"123/1/2024", std::nullopt},
      {"1/123/2024", std::nullopt},
      {"12/31/2024 10:00 PM", std::nullopt},
      {"12/31", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The streamed text names the failing row, since one test body runs every row.
  for (const auto& c : cases) EXPECT_EQ(DateTimeText(c.text), c.want) << "'" << c.text << "'";
}

TEST(StrToDate, ReadsADateWithoutTime) {
  EXPECT_EQ(DateText("12/31/2024"), "2024-12-31 00:00:00");
  // The blanks are trimmed, and the year 76 falls in the 50-99 window, giving 1976.
  EXPECT_EQ(DateText(" 7/4/76 "), "1976-07-04 00:00:00");
  EXPECT_EQ(DateText("12/31/2024 10:00"), std::nullopt);
  EXPECT_EQ(DateText("31/12/2024"), std::nullopt);
}

TEST(StrToDateTime, ThrowingFormsNameTheText) {
  // The throwing forms return a date value rather than text, so FormatDatePattern renders it for
  // comparison.
  EXPECT_EQ(FormatDatePattern(StrToDateTime("12/31/2024 14:05:00"), "yyyy-mm-dd hh:nn:ss"),
            "2024-12-31 14:05:00");
  EXPECT_EQ(FormatDatePattern(StrToDate("12/31/2024"), "yyyy-mm-dd"), "2024-12-31");
  try {
    StrToDateTime("31/12/2024 14:05:00");
    // Reached only when nothing is thrown; FAIL() then ends the test.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    // The message quotes the input in single quotes and says "date and time" or just "date",
    // according to the form that was called.
    EXPECT_STREQ(e.what(), "'31/12/2024 14:05:00' is not a valid date and time");
  }
  try {
    StrToDate("12/31/2024 10:00");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'12/31/2024 10:00' is not a valid date");
  }
}

TEST(StrToDateYearFirst, ReadsYearMonthDay) {
  struct Case {
    std::string_view text;
    // withTime varies per row: "2024-12-31 13:45" reads with true and is refused with false. Month
    // and day may take one digit, but the year needs four, and only dashes separate the date.
    bool withTime;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"2024-12-31", false, "2024-12-31 00:00:00"},
      {" 2024-1-5 ", false, "2024-01-05 00:00:00"},
      {"2024-02-29", false, "2024-02-29 00:00:00"},
      {"2024-12-31 13:45", true, "2024-12-31 13:45:00"},
      {"2024-12-31 13:45:07", true, "2024-12-31 13:45:07"},
      {"2024-12-31 13:45", false, std::nullopt},
      {"2023-02-29", false, std::nullopt},
      {"2024-13-01", false, std::nullopt},
      {"2024-00-10", false, std::nullopt},
      {"24-12-31", false, std::nullopt},
      {"2024/12/31", false, std::nullopt},
      {"12/31/2024", false, std::nullopt},
      {"2024-12-31x", false, std::nullopt},
      {"2024-12-31 25:00", true, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadDate(c.text, {DateDialect::YearFirst}, c.withTime, kStored), c.want) << "'" << c.text << "'";
}

// The database's own text, as the dashboard inserts take it: every part at
// its full width, the time with its seconds after one blank.
TEST(StrToDatabaseDateTime, ReadsOnlyTheDatabasesOwnText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // Blanks around the whole text are trimmed, a trailing tab included, but between the date and
  // the time only a single space is accepted.
  const Case cases[] = {
      {"2024-12-31", "2024-12-31 00:00:00"},
      {"2024-12-31 13:05:09", "2024-12-31 13:05:09"},
      {" 2024-12-31 13:05:09\t", "2024-12-31 13:05:09"},
      {"2024-02-29 00:00:00", "2024-02-29 00:00:00"},
      {"2024-1-5", std::nullopt},  // the looser year-first reader takes these
      {"2024-12-31 13:05", std::nullopt},
      {"2024-12-31 9:05:09", std::nullopt},
      {"2024-12-31  13:05:09", std::nullopt},
      {"2024-12-31\t13:05:09", std::nullopt},
      {"2024-12-31T13:05:09", std::nullopt},
      {"2024-12-31 13:05:09.5", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-12-31 24:00:00", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"12/31/2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseText(c.text), c.want) << "'" << c.text << "'";
}

// The virtual-account channel's bill time: day first, its parts rearranged
// as sent for the database to read.
TEST(ReadDate, DayFirstAsSentRearrangesTheParts) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // The rows show that only the shape is checked: three slash-separated parts, one space, then the
  // time text. "x/y/z t" becomes "z-y-x t", with the parts moved but not read or padded. A missing
  // time, a second or leading blank, an extra slash or a space inside the time refuses the text.
  const Case cases[] = {
      {"31/12/2024 23:59:59", "2024-12-31 23:59:59"},
      // The parts go through as they are.
      {"5/1/2024 9:00", "2024-1-5 9:00"},
      {"x/y/z t", "z-y-x t"},
      {"//2024 10:00", "2024-- 10:00"},
      {"31/12/2024", std::nullopt},
      {"31-12-2024 10:00", std::nullopt},
      {"31/12/2024  10:00", std::nullopt},
      {"31/12/2024 10:00 PM", std::nullopt},
      {" 31/12/2024 10:00", std::nullopt},
      {"31/12/2024/ 10:00", std::nullopt},
      {"12/2024 10:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadDate(c.text, {DateDialect::DayFirstAsSent}, true, kStored), c.want) << "'" << c.text << "'";
}

// Several dialects: the first that reads gives the value, in the pattern asked for.
TEST(ReadDate, FirstDialectThatReadsWins) {
  const std::vector<DateDialect> both = {DateDialect::MonthFirst, DateDialect::YearFirst};
  // The month-first dialect reads first, and the output pattern asked for drops the time it read.
  EXPECT_EQ(ReadDate("12/31/2024 13:05", both, true, "yyyy-mm-dd"), "2024-12-31");
  EXPECT_EQ(ReadDate("2024-12-31 13:05", both, true, kStored), "2024-12-31 13:05:00");
  EXPECT_EQ(ReadDate("31/12/2024 13:05", both, true, kStored), std::nullopt);
  // An empty dialect list reads nothing.
  EXPECT_EQ(ReadDate("12/31/2024", {}, true, kStored), std::nullopt);
}

}  // namespace
}  // namespace lumora
