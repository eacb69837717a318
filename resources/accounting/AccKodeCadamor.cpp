// The transaction codes of the reserve and amortisation schedules.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccKodeCadamor) {
  return {
      .query = "MyQacc_kode_cadamor",
      .filters = {Filter("kode_trans"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_kode_cadamor").With("create_date (D), last_update (D)"),
  };
}

}  // namespace lumora
