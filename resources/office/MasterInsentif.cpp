// Partner incentive applications, the three kinds of incentive requests and
// the incentive transactions. The applications are filtered on a last_update
// they do not send.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetInsentifAplikasiMitra) {
  return Read("MyQinsentif_aplikasi_mitra", {Eq("id_aplikasi"), SyncFilter()});
}

LUMORA_READ(GetInsentifRequestMap) {
  return Read("MyQinsentif_request_map", {Eq("id_aplikasi")});
}

LUMORA_READ(GetInsentifRequestOperasional) {
  return Read("MyQinsentif_request_operasional", {Eq("id_aplikasi")});
}

LUMORA_READ(GetInsentifRequestProgresif) {
  return Read("MyQinsentif_request_progresif", {Eq("id_aplikasi")});
}

LUMORA_READ(GetInsentiftrans) {
  return Read("MyQinsentiftrans", {Eq("insentiftrans_id")});
}

}  // namespace lumora
