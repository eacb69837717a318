#pragma once
// Request dates as the process format settings read them: month first, "/"
// between the date parts, ":" between the time parts (08/31/2024 13:05:00).
//
//   M/D/Y          month and day of one or two digits; the year of four
//                  digits, or of two (00-49 -> 20xx, 50-99 -> 19xx)
//   M/D/Y H:N      a time after one or more blanks: hour (0-23) and minute of
//   M/D/Y H:N:S    one or two digits, seconds optional
//
// Blanks around the text are ignored; anything else (a day-first date, a
// month 13, 30 February, a trailing word) does not read.
#include <string_view>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

// A date alone; the time of the result is 00:00:00.
bool TryStrToDate(std::string_view text, DateTime& out);
// A date with an optional time (a missing time reads 00:00:00).
bool TryStrToDateTime(std::string_view text, DateTime& out);

// A date written year first, Y-M-D with a four-digit year and "-" between
// the parts (2024-12-31), followed, withTime, by an optional time as above.
bool TryStrToDateYearFirst(std::string_view text, bool withTime, DateTime& out);
// A date-time as the database writes it, every part at its full width:
// "2024-12-31", or "2024-12-31 13:05:09" with one blank before the time.
bool TryStrToDatabaseDateTime(std::string_view text, DateTime& out);

// The same, throwing std::invalid_argument with the conversion error's text:
// "'31/12/2024' is not a valid date", "'abc' is not a valid date and time".
DateTime StrToDate(std::string_view text);
DateTime StrToDateTime(std::string_view text);

}  // namespace lumora
