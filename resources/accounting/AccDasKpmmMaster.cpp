// The capital-adequacy components with their level, risk weight and account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasKpmmMaster) {
  return {
      .query = "MyQacc_das_kpmm_master",
      .filters = {Filter("id"), Filter("no_id"), SyncFilter()},
      .keys = RowKeys::ByType("MyQacc_das_kpmm_master").With("id, level, create_by, update_by"),
  };
}

}  // namespace lumora
