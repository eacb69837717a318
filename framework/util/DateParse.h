#pragma once
// The one reader of the dates clients send, in the dialects they write:
//
//   MonthFirst      the process format settings: month and day of one or two
//                   digits, "/" between them, a year of four digits or of two
//                   (00-49 -> 20xx, 50-99 -> 19xx): 12/31/2024, 1/5/24
//   YearFirst       a four-digit year first, "-" between the parts, month and
//                   day of one or two digits: 2024-12-31, 2024-1-5
//   DatabaseText    as the database writes it, every part at its full width:
//                   2024-12-31, or 2024-12-31 13:05:09 with one blank before
//                   the time
//   DayFirstAsSent  the virtual-account channel's bill time, day first:
//                   31/12/2024 23:59:59. Not read but rearranged: the text
//                   must split at its blanks into exactly a date and a time,
//                   and the date at its "/" into exactly three parts (empty
//                   parts count); the parts go to the database as sent
//                   ("5/1/2024 9:00" gives "2024-1-5 9:00"), which reads them.
//
// A time, where one is allowed, follows the date after one or more blanks:
// hour (0-23) and minute of one or two digits, seconds optional (H:N or
// H:N:S; in DatabaseText one blank and HH:NN:SS only). Blanks around the text
// are ignored; anything else (another dialect, a month 13, 30 February, a
// trailing word) does not read. Which dialects a route accepts, and what it
// does with a date that does not read, is its date rule
// (framework/shapes/RequestDate.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

enum class DateDialect { MonthFirst, YearFirst, DatabaseText, DayFirstAsSent };

// The text in the first of the dialects it reads in, formatted with
// `pattern` ("yyyy-mm-dd hh:nn:ss"; DayFirstAsSent keeps its parts as sent);
// a time only `withTime`. nullopt when it reads in none of them.
std::optional<std::string> ReadDate(std::string_view text, const std::vector<DateDialect>& dialects,
                                    bool withTime, std::string_view pattern);

// Month first, as a date-time value, throwing std::invalid_argument with the
// conversion error clients are told: "'31/12/2024' is not a valid date",
// "'abc' is not a valid date and time".
DateTime StrToDate(std::string_view text);
DateTime StrToDateTime(std::string_view text);

}  // namespace lumora
