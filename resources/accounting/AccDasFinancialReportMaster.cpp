// The financial dashboard's report lines.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetAccDasFinancialReportMaster) {
  return {
      .query = "MyQacc_das_financial_report_master",
      .filters = {Filter("id"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report_master"),
  };
}

LUMORA_WRITE(UpdateAccDasFinancialReportMaster) {
  return Update("acc_das_financial_report_master", {Col("id")},
                {Col("jenis"), Col("no_urut"), Col("keterangan"), Col("kode_perk")})
      .NoKeyGuard();
}

// The database numbers the line; a creation time left out is the server's
// clock, and the server stamps the last change.
LUMORA_WRITE(CreateAccDasFinancialReportMaster) {
  return Insert("acc_das_financial_report_master",
                {Col("jenis"), Col("no_urut"), Col("keterangan"), Col("kode_perk"), Col("flag_mutasi"),
                 Col("type_perk"), Col("kategory_perk"), DateOrNowWhenAbsentCol("create_date", "yyyy-mm-dd hh:nn:ss"),
                 Col("create_by"), Stamped("last_update", "yyyy-mm-dd hh:nn:ss"), Col("update_by")})
      .FlagBracket();
}

}  // namespace lumora
