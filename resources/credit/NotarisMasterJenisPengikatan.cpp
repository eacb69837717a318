// The kinds of collateral binding the notary office handles, with the
// overdue day range each applies to.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetNotarisMasterJenisPengikatan) {
  // overdue_minday finds the kinds whose range starts at that day exactly.
  return {
      .query = "MyQnotaris_master_jenis_pengikatan",
      .filters = {Filter("id"), Filter("jenis"),
                  Filter("overdue_minday")},
      .keys = RowKeys::AllFields("MyQnotaris_master_jenis_pengikatan"),
  };
}

}  // namespace lumora
