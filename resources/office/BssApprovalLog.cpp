// The log of the card approval queue, every matching row. Unlike the other
// queue tables its values are typed: amounts and user ids as JSON numbers,
// dates as year-month-day, and the collector's code as the number it spells.
#include <string>

#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssApprovalLog) {
  return Read("MyQbss_approval_log",
              {Filter("kartu_number"), Filter("user_id"), Filter("status_kartu"), Filter("kolektor_id")},
              RowKeys::AllFields("MyQbss_approval_log")
                  .With("user_id (I), user_request (I), nominal (F), value_date (D), tanggal_buat (D)")
                  // The collector's code as the number it spells; a code that spells
                  // none fails the whole read rather than pass for another number.
                  .With("kolektor_id (N)"));
}

}  // namespace lumora
