// The three ways a route reads a client's date: what each gives for a date
// that reads, and what it does with one that does not.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "framework/shapes/RequestDate.h"
#include "framework/util/Failure.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

using namespace std::string_literals;

TEST(RequestDate, ReadDatesInEveryStyle) {
  const DateRule rules[] = {UnguardedDate(), GuardedDate("Invalid create_date format! ").WithReason(), UnreadableDateIsNow()};
  for (const auto& rule : rules) {
    EXPECT_EQ(rule.Read("12/31/2024"), "2024-12-31 00:00:00");
    EXPECT_EQ(rule.Read("1/5/2024 9:07"), "2024-01-05 09:07:00");
  }
  DateRule dateOnly = GuardedDate("Invalid date format for tgl_mulai! Expected YYYY-MM-DD.");
  dateOnly.DateOnly().YearFirstToo();
  EXPECT_EQ(dateOnly.Read("12/31/2024"), "2024-12-31");
  EXPECT_EQ(dateOnly.Read("2024-12-31"), "2024-12-31");
  EXPECT_EQ(UnguardedDate().DateOnly().Read("2/3/2024"), "2024-02-03");
}

// The dialects a rule reads, and the pattern a date is bound in.
TEST(RequestDate, DialectsAndStoredPattern) {
  struct Case {
    DateRule rule;
    std::string text;
    std::string want;  // "!" + the error's text when it does not read
  };
  const Case cases[] = {
      {UnguardedDate(), "12/31/2024 13:45", "2024-12-31 13:45:00"},
      {UnguardedDate(), "2024-12-31", "!'2024-12-31' is not a valid date and time"},
      {UnguardedDate().DateOnly(), "2/3/2024 10:00", "!'2/3/2024 10:00' is not a valid date"},
      {UnguardedDate().DatabaseTextFirst().StoredAs("yyyy-mm-dd"), "2024-12-31 13:05:09", "2024-12-31"},
      {UnguardedDate().DatabaseTextFirst(), "12/31/2024 13:05", "2024-12-31 13:05:00"},
      {UnguardedDate().DatabaseTextFirst(), "2024-1-5", "!'2024-1-5' is not a valid date and time"},
      {UnguardedDate().YearFirstToo(), "2024-1-5 9:00", "2024-01-05 09:00:00"},
      // The channel's bill time: day first, as sent, and nothing else.
      {GuardedDate("Invalid Date Format!").DayFirstAsSent(), "31/12/2024 23:59:59", "2024-12-31 23:59:59"},
      {GuardedDate("Invalid Date Format!").DayFirstAsSent(), "12/31/2024", "!Invalid Date Format!"},
      // The text is quoted whole, a NUL byte and what follows it too.
      {UnguardedDate(), "12/31/2024\0x"s, "!'12/31/2024\0x' is not a valid date and time"s},
      {GuardedDate("Invalid last_update format! ").WithReason(), "12/31/2024\0x"s,
       "!Invalid last_update format! '12/31/2024\0x' is not a valid date and time"s},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = c.rule.Read(c.text);
    } catch (const std::exception& e) {
      got = "!" + MessageOf(e);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// A guarded rule that names its key answers with the field-required object.
TEST(RequestDate, RefusalNamesTheKeyWhenAsked) {
  try {
    GuardedDate("Invalid DateTime Format!").NamingKey().Read("31/12/2024 23:59:59", "vi_trndate");
    FAIL() << "no error";
  } catch (const Refusal& r) {
    EXPECT_STREQ(r.what(), "Invalid DateTime Format!");
    EXPECT_EQ(r.field(), "vi_trndate");
  }
  try {
    GuardedDate("Invalid DateTime Format!").Read("31/12/2024 23:59:59", "vi_trndate");
    FAIL() << "no error";
  } catch (const Refusal& r) {
    EXPECT_EQ(r.field(), "");
  }
}

TEST(RequestDate, DatesThatDoNotRead) {
  try {
    UnguardedDate().Read("2024-12-31");
    FAIL() << "no error";
  } catch (const Refusal&) {
    FAIL() << "an unguarded date is no refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'2024-12-31' is not a valid date and time");
  }
  try {
    GuardedDate("Invalid last_update format! ").WithReason().Read("13/01/2024");
    FAIL() << "no error";
  } catch (const Refusal& r) {
    EXPECT_STREQ(r.what(), "Invalid last_update format! '13/01/2024' is not a valid date and time");
  }
  DateRule fixed = GuardedDate("Invalid date format for tgl_akhir! Expected YYYY-MM-DD.");
  fixed.DateOnly().YearFirstToo();
  for (const char* text : {"31/12/2024", "2024-12-32", "abc", "12/31/2024 10:00"}) {
    try {
      fixed.Read(text);
      FAIL() << text;
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), "Invalid date format for tgl_akhir! Expected YYYY-MM-DD.") << text;
    }
  }
  // What stands in for a text that does not read is the current date-time.
  const std::string before = FormatDatePattern(Now(), "yyyy-mm-dd hh:nn:ss");
  const std::string got = UnreadableDateIsNow().Read("letters");
  const std::string after = FormatDatePattern(Now(), "yyyy-mm-dd hh:nn:ss");
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

}  // namespace
}  // namespace lumora
