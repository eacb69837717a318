// Notifications of card number ranges sent to a receiving office, every
// matching row.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssNotif) {
  return Read("MyQbss_notif", {Filter("id"), Filter("kartu_number_awal"), Filter("kartu_number_akhir")});
}

}  // namespace lumora
