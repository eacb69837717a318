// The capital-adequacy figures of an office on a report date: per
// collectibility grade the nominal amount and the loss allowance, the total
// and the risk-weighted assets.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasKpmm) {
  // The amounts go out as numbers and the audit dates without their time; the
  // report date and the ids stay field text.
  return {
      .query = "MyQacc_das_kpmm",
      .filters = {Filter("id"), Filter("tgl_laporan"), SyncFilter()},
      .keys = RowKeys::ByType("MyQacc_das_kpmm").With("tgl_laporan, id, create_by, update_by"),
  };
}

}  // namespace lumora
