// Notifications of card number ranges sent to a receiving office, every
// matching row. The notifications of a range's first or last card are a few.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssNotif) {
  return Read("MyQbss_notif", {Filter("id"), Filter("kartu_number_awal").NamesAFew(),
         Filter("kartu_number_akhir").NamesAFew()});
}

}  // namespace lumora
