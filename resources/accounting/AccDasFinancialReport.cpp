// The financial dashboard's report table: plan, realisation and ratio of a
// report line of an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetAccDasFinancialReport) {
  return {
      .query = "MyQacc_das_financial_report",
      .filters = {Filter("report_id", "report_id", "cReportID"), SyncFilter(),
                  Filter("kode_kantor", "kode_kantor", "cKode_kantor"),
                  Filter("tgl_laporan", "tgl_laporan", "cTgl_laporan")},
      .keys = RowKeys::AllFields("MyQacc_das_financial_report"),
  };
}

// The three row keys are taken as sent, blank or not; blank figures are
// written as sent; each separator is a line of its own; and, unlike its
// siblings, "no column given" sends an empty result.
LUMORA_WRITE(UpdateAccDasFinancialReport) {
  return Update("acc_das_financial_report",
                {Col("tgl_laporan", "cTglLaporan"), Col("kode_kantor", "cKodeKantor"), Col("report_id", "cReportID")},
                {Col("rencana", "cRencana"), Col("realisasi", "cRealisasi"), Col("realisasi_ytd", "cRealisasiYTD"),
                 Col("rasio", "cRasio"), Col("update_by", "cUpdateBy")})
      .Style({.column = "{c} = {v}", .separator = ", ", .comma = Lines::Comma::OwnLine})
      .NoKeyGuard()
      .BlankAllowed()
      .NoUpdate("There is no Updated Data!", false)
      .RefuseNotObject();
}

// The report date and the creation time, left out, are the server's clock;
// the server stamps the last change.
LUMORA_WRITE(CreateAccDasFinancialReportt) {
  return Insert("acc_das_financial_report",
                {DateOrNowWhenAbsentCol("tgl_laporan", "dTglLaporan", "yyyy-mm-dd"),
                 Col("kode_kantor", "cKodeKantor"),
                 Col("report_id", "nReportID"), Col("rencana", "nRencana"), Col("realisasi", "nRealisasi"),
                 Col("realisasi_ytd", "nRealisasiYTD"), Col("rasio", "nRasio"),
                 DateOrNowWhenAbsentCol("create_date", "dCreateDate", "yyyy-mm-dd hh:nn:ss"),
                 Col("create_by", "nCreateBy"),
                 Stamped("last_update", "dLastUpdate", "yyyy-mm-dd hh:nn:ss"), Col("update_by", "nUpdateBy")})
      .Style({.column = "{c} = {v}", .separator = ",", .comma = Lines::Comma::After})
      .FlagBracket()
      .RefuseNotObject();
}

}  // namespace lumora
