// The financial dashboard's report lines.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDasFinancialReportMaster) {
  static const ReadRoute route{
      .query = "MyQacc_das_financial_report_master",
      .filters = {Filter("id", "id", "cID"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report_master"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
