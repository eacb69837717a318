// The dashboard's plan against realisation: plan, realised amount and ratio of
// a kind for an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDasRencanaRealisasi) {
  // Unlike the ratio table, the amounts go out as text.
  static const ReadRoute route{
      .query = "MyQacc_das_rencana_realisasi",
      .filters = {Filter("tgl_laporan", "tgl_laporan", "cTgl_laporan"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rencana_realisasi")
                  .AsDate("yyyy-mm-dd", {"create_date", "last_update"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
