// The card approval queue, every matching row; value_date is a lower bound.
// A card's requests are a few.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetBssApproval) {
  return Read("MyQbss_approval", {Filter("kartu_number").NamesAFew(), AtLeast("value_date")});
}

}  // namespace lumora
