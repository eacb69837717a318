// Daily activity of the staff. Keys and filters are upper case, as the
// columns are; last_update is read but not sent.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetDailyActivity) {
  return Read("MyQdaily_activity", {Filter("PIC"), Filter("DATE")},
         RowKeys::AllFields("MyQdaily_activity").Without({"last_update"}));
}

}  // namespace lumora
