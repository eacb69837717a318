#pragma once
// What the partner channels' units share: the conversions their writes apply
// to body values before binding them (with the texts of their errors), the
// filter keys of the virtual-account reads and the value form of a number
// held as text. The channels send flags in their own ways; these routines
// are the one place that reads them. Their dates are read by the date rules
// (framework/shapes/RequestDate.h), day first where the channel sends so.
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

}  // namespace lumora
