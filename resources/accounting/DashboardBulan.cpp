// The month labels of the dashboard, one row per month number.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetDashboardBulan) {
  // The table has no last_update: a watermark in the body is no filter here.
  static const ReadRoute route{
      .query = "MyQdashboard_bulan",
      .filters = {Filter("bulan", "bulan", "cBulan"), Filter("nama_bulan", "nama_bulan", "cNamaBulan")},
      .keys = RowKeys::AllFields("MyQdashboard_bulan"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
