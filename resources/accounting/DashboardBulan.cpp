// The month labels of the dashboard, one row per month number.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetDashboardBulan) {
  // The table has no last_update: a watermark in the body is no filter here.
  return {
      .query = "MyQdashboard_bulan",
      .filters = {Filter("bulan"), Filter("nama_bulan")},
      .keys = RowKeys::AllFields("MyQdashboard_bulan"),
  };
}

LUMORA_WRITE(UpdateDashboardBulan) {
  return Update("dashboard_bulan", {Col("bulan")},
                {Col("nama_bulan"), Col("fullname")});
}

// A month is written whole, blank labels as sent. The count and the write
// hold the month locked, so two posts of a new month never leave it twice;
// nothing is caught (a missing key or a failure is the error page).
LUMORA_WRITE(CreateDashboardBulan) {
  return Upsert("dashboard_bulan", {Col("bulan")},
                {Col("nama_bulan"), Col("fullname")})
      .Uncaught();
}

}  // namespace lumora
