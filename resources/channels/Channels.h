#pragma once
// What the partner channels' units share: the conversions their writes apply
// to body values before binding them (with the texts of their errors), the
// filter keys of the virtual-account reads and the value form of a number
// held as text. The channels send flags and times in their own ways; these
// routines are the one place that reads them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json/Json.h"
#include "framework/shapes/Shapes.h"

namespace lumora {

// The virtual-account reads' filter keys on the virtual account number and
// on the savings account: a blank one is no filter.
FilterKey VirtualAccountFilter();
FilterKey SavingsAccountFilter();

// A row key whose column holds an integer as text, sent as a JSON number
// ("000123" gives 123, read by ReadInteger). A NULL or a text that is no
// integer throws NotAnInteger, which fails the read: "'12A' is not a valid
// integer value".
void IntegerTextNumber(std::string& out, const char* raw, std::size_t len);

// A flag of the virtual-account customer details: a JSON true or false as it
// is; a string or number true when its text reads as a number other than zero
// (decimal point "."), false when it reads as zero, else "True" or "False" in
// any letter case. Anything else, null included, throws std::invalid_argument
// "'yes' is not a valid boolean value".
bool ReadBoolean(const JsonValue& v);
bool ReadBoolean(std::string_view text);
// The same, as the statement binds it: "1" or "0".
std::string BooleanBind(const JsonValue& v);
std::string BooleanBind(std::string_view text);

// The paid flag of a bill payment request: "1" for "True", "0" for "False"
// (any letter case; a JSON true or false gives those texts), otherwise the
// text read as a signed 32-bit integer (ReadInteger). Throws NotAnInteger:
// "'yes' is not a valid integer value".
std::string FlgBayarBind(const JsonValue& v);

// A bill's transaction time as the channel sends it, day first:
// "31/12/2024 23:59:59" becomes "2024-12-31 23:59:59". The text must split at
// its blanks into exactly a date and a time, and the date at its "/" into
// exactly three parts (empty parts count); the parts are taken as they are and
// the database reads the result. nullopt when the text does not split so.
std::optional<std::string> DayFirstDateTime(std::string_view text);

// A month-first request date (framework/util/DateParse.h) in the database's
// form: "12/31/2024 13:45" gives "2024-12-31 13:45:00", and "12/31/2024"
// "2024-12-31" as a date. Throws std::invalid_argument as StrToDateTime and
// StrToDate do.
std::string MonthFirstDateTimeSQL(std::string_view text);
std::string MonthFirstDateSQL(std::string_view text);

}  // namespace lumora
