// Partner incentive applications, the three kinds of incentive requests and
// the incentive transactions. The applications are filtered on a last_update
// they do not send.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetInsentifAplikasiMitra) {
  return Read("MyQinsentif_aplikasi_mitra", {Filter("id_aplikasi"), SyncFilter()});
}

LUMORA_READ(GetInsentifRequestMap) {
  return Read("MyQinsentif_request_map", {Filter("id_aplikasi")});
}

LUMORA_READ(GetInsentifRequestOperasional) {
  return Read("MyQinsentif_request_operasional", {Filter("id_aplikasi")});
}

LUMORA_READ(GetInsentifRequestProgresif) {
  return Read("MyQinsentif_request_progresif", {Filter("id_aplikasi")});
}

LUMORA_READ(GetInsentiftrans) {
  return Read("MyQinsentiftrans", {Filter("insentiftrans_id")});
}

}  // namespace lumora
