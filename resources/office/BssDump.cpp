// The dump of card records, every matching row; value_date is compared for
// equality here. A card's records are a few, a day's many.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssDump) {
  return Read("MyQbss_dump", {Filter("kartu_number").NamesAFew(), Filter("value_date"), SyncFilter()});
}

}  // namespace lumora
