// The financial dashboard's report table: plan, realisation and ratio of a
// report line of an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetAccDasFinancialReport) {
  return {
      .query = "MyQacc_das_financial_report",
      .filters = {Filter("report_id"), SyncFilter(),
                  Filter("kode_kantor"),
                  Filter("tgl_laporan")},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report"),
  };
}

// The three row keys are taken as sent, blank or not; blank figures are
// written as sent; each separator is a line of its own; and, unlike its
// siblings, "no column given" sends an empty result.
LUMORA_WRITE(UpdateAccDasFinancialReport) {
  return Update("acc_das_financial_report",
                {Col("tgl_laporan"), Col("kode_kantor"), Col("report_id")},
                {Col("rencana"), Col("realisasi"), Col("realisasi_ytd"), Col("rasio"), Col("update_by")})
      .NoKeyGuard()
      .BlankAllowed()
      .NoUpdate("There is no Updated Data!", Echo::None);
}

// The report date and the creation time, left out, are the server's clock;
// the server stamps the last change.
LUMORA_WRITE(CreateAccDasFinancialReportt) {
  return Insert("acc_das_financial_report",
                {DateOrNowWhenAbsentCol("tgl_laporan", "yyyy-mm-dd"), Col("kode_kantor"), Col("report_id"), Col("rencana"),
                 Col("realisasi"), Col("realisasi_ytd"), Col("rasio"),
                 DateOrNowWhenAbsentCol("create_date", "yyyy-mm-dd hh:nn:ss"), Col("create_by"),
                 Stamped("last_update", "yyyy-mm-dd hh:nn:ss"), Col("update_by")})
      .FlagBracket();
}

}  // namespace lumora
