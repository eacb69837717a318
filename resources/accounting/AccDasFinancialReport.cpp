// The financial dashboard's report table: plan, realisation and ratio of a
// report line of an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDasFinancialReport) {
  static const ReadRoute route{
      .query = "MyQacc_das_financial_report",
      .filters = {Filter("report_id", "report_id", "cReportID"), SyncFilter(),
                  Filter("kode_kantor", "kode_kantor", "cKode_kantor"),
                  Filter("tgl_laporan", "tgl_laporan", "cTgl_laporan")},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
