// Daily activity of the staff. Keys and filters are upper case, as the
// columns are; last_update is read but not sent.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetDailyActivity) {
  return Read("MyQdaily_activity", {Eq("PIC"), Eq("DATE")},
         RowKeys::AllFields("MyQdaily_activity").Without({"last_update"}));
}

}  // namespace lumora
