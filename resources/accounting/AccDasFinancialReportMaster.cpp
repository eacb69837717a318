// The financial dashboard's report lines.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetAccDasFinancialReportMaster) {
  return {
      .query = "MyQacc_das_financial_report_master",
      .filters = {Filter("id", "id", "cID"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report_master"),
  };
}

LUMORA_WRITE(UpdateAccDasFinancialReportMaster) {
  return Update("acc_das_financial_report_master", {Col("id", "nID")},
                {Col("jenis", "cJenis"), Col("no_urut", "nNoUrut"), Col("keterangan", "cKeterangan"),
                 Col("kode_perk", "cKodePerk")})
      .Style({.column = "{c}={v}", .separator = ", "})
      .NoKeyGuard()
      .RefuseNotObject();
}

// The database numbers the line; a creation time left out is the server's
// clock, and the server stamps the last change.
LUMORA_WRITE(CreateAccDasFinancialReportMaster) {
  return Insert("acc_das_financial_report_master",
                {Col("jenis", "cJenis"), Col("no_urut", "nNoUrut"), Col("keterangan", "cKeterangan"),
                 Col("kode_perk", "cKodePerk"), Col("flag_mutasi", "nFlagMutasi"), Col("type_perk", "cTypePerk"),
                 Col("kategory_perk", "cKategoryPerk"),
                 DateOrNowWhenAbsentCol("create_date", "dCreateDate", "yyyy-mm-dd hh:nn:ss"),
                 Col("create_by", "nCreateBy"),
                 Stamped("last_update", "dLastUpdate", "yyyy-mm-dd hh:nn:ss"), Col("update_by", "nUpdateBy")})
      .Style({.column = "{c} = {v}", .separator = ",", .comma = Lines::Comma::After})
      .FlagBracket()
      .RefuseNotObject();
}

}  // namespace lumora
