// The journal of the ca transactions.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCatrans) {
  return Read("MyQcatrans", {Filter("catrans_id"), SyncFilter()});
}

}  // namespace lumora
