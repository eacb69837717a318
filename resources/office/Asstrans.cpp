// Loan-insurance transactions: every matching row, no limit.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAsstrans) {
  return Read("MyQasstrans", {Filter("kreass_id"), SyncFilter()});
}

}  // namespace lumora
