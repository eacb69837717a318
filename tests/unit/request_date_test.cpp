// The three ways a route reads a client's date: what each gives for a date
// that reads, and what it does with one that does not.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "framework/shapes/RequestDate.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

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
