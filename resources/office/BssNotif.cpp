// Notifications of card number ranges sent to a receiving office, every
// matching row.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssNotif) {
  return Read("MyQbss_notif", {Eq("id"), Eq("kartu_number_awal"),
         Eq("kartu_number_akhir")});
}

}  // namespace lumora
