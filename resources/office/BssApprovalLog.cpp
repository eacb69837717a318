// The log of the card approval queue, every matching row. Unlike the other
// queue tables its values are typed: amounts and user ids as JSON numbers,
// dates as year-month-day, and the collector's code as the number it spells.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

namespace {

// The collector's code read as a decimal integer (leading zeros drop out). A
// code that spells no number (NULL and blank included) fails the whole read:
// a row the client cannot take must not be passed off as another number.
void CollectorNumber(std::string& out, const char* raw, std::size_t len) {
  const std::string text = raw ? std::string(raw, len) : std::string();
  std::size_t i = 0, end = text.size();
  while (i < end && text[i] == ' ') ++i;
  while (end > i && text[end - 1] == ' ') --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) throw std::runtime_error("'" + text + "' is not a valid integer value");
  std::int64_t value = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      throw std::runtime_error("'" + text + "' is not a valid integer value");
    value = value * 10 + (text[i] - '0');
  }
  out += std::to_string(negative ? -value : value);
}

}  // namespace

LUMORA_READ(GetBssApprovalLog) {
  return Read("MyQbss_approval_log",
              {Eq("kartu_number", "cKartuNumber"), Eq("user_id", "cUserID").NoLeadingBlank(),
               Eq("status_kartu", "cStatusKartu").NoLeadingBlank(),
               Eq("kolektor_id", "cKolektorID").NoLeadingBlank()},
              RowKeys::AllFields("MyQbss_approval_log")
                  .As(Form::IntNumber, {"user_id", "user_request"})
                  .As(Form::FloatNumber, {"nominal"})
                  .AsDate("yyyy-mm-dd", {"value_date", "tanggal_buat"})
                  .Custom("kolektor_id", CollectorNumber));
}

}  // namespace lumora
