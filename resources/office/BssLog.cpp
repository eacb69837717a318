// The per-card status log, at most 1000 rows.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssLog) {
  return Read("MyQbss_log", {Filter("kartu_number")});
}

}  // namespace lumora
