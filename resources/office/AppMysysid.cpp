// System key/value settings per group and office, every matching row.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppMysysid) {
  return Read("MyQapp_mysysid", {Filter("GROUP_ID")});
}

}  // namespace lumora
