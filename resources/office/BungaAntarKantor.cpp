// Inter-office interest per office and report date; tgl_laporan is a lower bound.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBungaAntarKantor) {
  return Read("MyQbunga_antar_kantor", {Filter("id"), AtLeast("tgl_laporan"), SyncFilter()});
}

}  // namespace lumora
