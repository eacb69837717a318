// The kinds of the plan-against-realisation table with their account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// The handler's name lacks the t of Get; the route table calls it so.
LUMORA_HANDLER(GeAccDasRencanaRealisasiMaster) {
  static const ReadRoute route{
      .query = "MyQacc_das_rencana_realisasi_master",
      .filters = {Filter("jenis", "jenis", "cJenis"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rencana_realisasi_master")
                  .AsDate("yyyy-mm-dd", {"create_date", "last_update"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
