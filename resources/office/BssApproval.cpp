// The card approval queue, every matching row; value_date is a lower bound.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssApproval) {
  return Read("MyQbss_approval", {Filter("kartu_number"), AtLeast("value_date")});
}

}  // namespace lumora
