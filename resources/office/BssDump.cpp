// The dump of card records, every matching row; value_date is compared for
// equality here.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssDump) {
  return Read("MyQbss_dump", {Filter("kartu_number"), Filter("value_date"), SyncFilter()});
}

}  // namespace lumora
