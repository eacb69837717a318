// The financial dashboard's ratio kinds, each with its name and two lists of
// account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDasRasioMaster) {
  static const ReadRoute route{
      .query = "MyQacc_das_rasio_master",
      .filters = {Filter("no_urut", "no_urut", "cNo_urut"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rasio_master")
                  .AsDate("yyyy-mm-dd", {"create_date", "last_update"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
