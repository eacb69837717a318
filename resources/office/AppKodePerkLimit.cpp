// Account codes with their limits, per module.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppKodePerkLimit) {
  return Read("MyQapp_kode_perk_limit", {Filter("id"), SyncFilter()});
}

}  // namespace lumora
