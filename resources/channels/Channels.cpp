/*
 * Shared channel conversions: ReadsAsNumber checks decimal text for ReadBoolean, which BooleanBind
 * turns into the bound "1" or "0". IntegerTextNumber and FlgBayarBind rebuild integer text through
 * ReadInteger and throw NotAnInteger when it yields nothing.
 */
#include "resources/channels/Channels.h"
#include "framework/util/TemolabsVAR.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "framework/util/Failure.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text reads as a decimal number ("2.5", "-0", ".5", "1E3", with
// blanks around it); `zero` tells whether its value is zero.
bool ReadsAsNumber(std::string_view s, bool& zero) {
  const std::string_view t = TrimView(s);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  zero = true;
  while (i < t.size() && IsDigit(t[i])) {
    zero = zero && t[i] == '0';
    ++digits;
    ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) {
      zero = zero && t[i] == '0';
      ++digits;
      ++i;
    }
  }
  // At least one digit must appear before or after the point, so ".", "+" and "" are not numbers,
  // while ".5" and "5." are.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    // Exponent digits leave `zero` as it is, so "0E5" reads as zero and "1E-9" does not.
    while (i < t.size() && IsDigit(t[i])) {
      ++exponent;
      ++i;
    }
    // A bare marker such as "5e" or "5e+" is refused.
    if (exponent == 0) return false;
  }
  // Any trailing text, such as "12A", makes the whole text no number.
  return i == t.size();
}

}  // namespace

// A blank virtual account or savings account is no filter.
FilterKey VirtualAccountFilter() { return Filter("vi_vanumber").IgnoreBlank(); }

FilterKey SavingsAccountFilter() { return Filter("no_rekening").IgnoreBlank(); }

void IntegerTextNumber(std::string& out, const char* raw, std::size_t len) {
  const std::string_view text = raw ? std::string_view(raw, len) : std::string_view();
  const auto n = ReadInteger(text);
  if (!n) throw NotAnInteger(text);
  out += std::to_string(*n);
}

bool ReadBoolean(std::string_view text) {
  bool zero = false;
  // Numeric text is tried before the words: "2.5" gives true, "-0.00" false, and "yes" reaches the
  // throw.
  if (ReadsAsNumber(text, zero)) return !zero;
  if (IEquals(text, "True")) return true;
  if (IEquals(text, "False")) return false;
  throw Whole<std::invalid_argument>("'" + std::string(text) + "' is not a valid boolean value");
}

bool ReadBoolean(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::True: return true;
    case JsonKind::False: return false;
    case JsonKind::String:
    // A JSON number is judged by its text, exactly like a string.
    case JsonKind::Number: return ReadBoolean(v.text);
    default: break;
  }
  throw Whole<std::invalid_argument>("'" + BindText(v) + "' is not a valid boolean value");
}

std::string BooleanBind(const JsonValue& v) { return ReadBoolean(v) ? "1" : "0"; }
std::string BooleanBind(std::string_view text) { return ReadBoolean(text) ? "1" : "0"; }

std::string FlgBayarBind(const JsonValue& v) {
  const std::string text = BindText(v);
  if (IEquals(text, "True")) return "1";
  if (IEquals(text, "False")) return "0";
  // An integer here is a 32-bit one: a flag beyond it is refused as no integer.
  if (const auto n = ReadInteger(text, INT32_MIN, INT32_MAX)) return std::to_string(*n);
  throw NotAnInteger(text);
}
}  // namespace lumora
