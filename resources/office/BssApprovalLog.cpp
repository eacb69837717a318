// The log of the card approval queue, every matching row. Unlike the other
// queue tables its values are typed: amounts and user ids as JSON numbers,
// dates as year-month-day, and the collector's code as the number it spells.
#include <string>

#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssApprovalLog) {
  return Read("MyQbss_approval_log",
              {Filter("kartu_number"), Filter("user_id"),
               Filter("status_kartu"),
               Filter("kolektor_id")},
              RowKeys::AllFields("MyQbss_approval_log")
                  .As(Form::IntNumber, {"user_id", "user_request"})
                  .As(Form::FloatNumber, {"nominal"})
                  .AsDate("yyyy-mm-dd", {"value_date", "tanggal_buat"})
                  // The collector's code as the number it spells; a code that spells
                  // none fails the whole read rather than pass for another number.
                  .As(Form::TextToInt, {"kolektor_id"}));
}

}  // namespace lumora
