// Holidays.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

// Only no_id filters this read; no watermark filter is added.
LUMORA_READ(GetAappHariLibur) {
  return Read("MyQapp_hari_libur", {Filter("no_id")});
}

}  // namespace lumora
