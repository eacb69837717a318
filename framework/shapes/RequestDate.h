#pragma once
// How a route reads a date that the client sends: in which dialects
// (framework/util/DateParse.h) and what a text that reads in none of them
// gets. Most routes read month first under the process format settings
// ("12/31/2024", with or without a time); a few also year first
// ("2024-12-31") or the database's own text; the virtual-account channel's
// bill time comes day first ("31/12/2024 23:59:59") and goes to the database
// as sent. The routes differ in what a text that does not read gets:
//
//   Unguarded          the conversion error leaves the handler: the error page
//   Guarded            422 with the route's message (and, withReason, the
//                      conversion error's text after it); nothing runs
//   UnreadableIsNow    the server's current date-time stands in for it
//
// A write's date whose key the body lacks follows the rule's `absent`: it
// fails as any missing key does (the shape's answer), it is the current
// date-time, or it is refused with the rule's own message.
//
// A route names its rule in its description; the shapes apply it where the
// value is converted (a filter key, a written column).
#include <string>
#include <string_view>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/util/DateParse.h"

namespace lumora {

enum class DateStyle { Unguarded, Guarded, UnreadableIsNow };

struct DateRule {
  DateStyle style = DateStyle::Unguarded;
  std::string refusal;        // Guarded: the message of the 422
  bool withReason = false;    // Guarded: the conversion error's text follows it
  bool namesKey = false;      // Guarded: the 422 carries the field-required object for the key
  // The dialects a text may be written in, tried in this order.
  std::vector<DateDialect> dialects = {DateDialect::MonthFirst};
  bool dateOnly = false;      // a date without time
  // The pattern of the value as bound; "" = "yyyy-mm-dd" for a date,
  // "yyyy-mm-dd hh:nn:ss" for a date-time.
  std::string stored;
  enum class Absent { Fails, Now, Refused };
  Absent absent = Absent::Fails;
  // Refused: the 422's message; "" = `refusal` followed by the missing key's error.
  std::string absentRefusal;

  DateRule& WithReason() {
    withReason = true;
    return *this;
  }
  DateRule& NamingKey() {
    namesKey = true;
    return *this;
  }
  DateRule& YearFirstToo() {
    dialects.push_back(DateDialect::YearFirst);
    return *this;
  }
  // The database's own text is read first ("2024-12-31 13:05:09").
  DateRule& DatabaseTextFirst() {
    dialects.insert(dialects.begin(), DateDialect::DatabaseText);
    return *this;
  }
  // The channel's day-first bill time, and nothing else.
  DateRule& DayFirstAsSent() {
    dialects = {DateDialect::DayFirstAsSent};
    return *this;
  }
  DateRule& DateOnly() {
    dateOnly = true;
    return *this;
  }
  DateRule& StoredAs(std::string pattern) {
    stored = std::move(pattern);
    return *this;
  }
  DateRule& AbsentIsNow() {
    absent = Absent::Now;
    return *this;
  }
  DateRule& AbsentRefused(std::string message = {}) {
    absent = Absent::Refused;
    absentRefusal = std::move(message);
    return *this;
  }

  // The text as the database reads it ("2024-12-31 13:05:00", or "2024-12-31"
  // for a date). Unguarded throws std::invalid_argument, Guarded a Refusal
  // (naming `key` when the rule says so); UnreadableIsNow never throws.
  std::string Read(std::string_view text, const std::string& key = {}) const;
  // The server's clock in the stored pattern.
  std::string NowText() const;
};

DateRule UnguardedDate();
// message: a whole fixed text, or with WithReason() a head the conversion
// error's text follows ("Invalid create_date format! ").
DateRule GuardedDate(std::string message);
// A text that does not read is the server's current date-time.
DateRule UnreadableDateIsNow();

// A filter key whose value is read as a date under the rule before it is bound.
FilterKey DateFilter(FilterKey key, const DateRule& rule);

// A written column whose body value is read as a date under the rule. In a
// partial update the column is given only when the body holds its key; in an
// insert the rule's `absent` decides.
WriteCol DateCol(WriteCol col, const DateRule& rule);

}  // namespace lumora
