// The audit trail of cancelled transactions: every matching row. The
// watermark bounds a last_update the rows do not carry.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAuditTrans) {
  return Read("MyQaudit_trans", {Filter("trans_id"), SyncFilter()});
}

}  // namespace lumora
