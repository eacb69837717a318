// The dashboard's plan against realisation: plan, realised amount and ratio of
// a kind for an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasRencanaRealisasi) {
  // Unlike the ratio table, the amounts go out as text.
  return {
      .query = "MyQacc_das_rencana_realisasi",
      .filters = {Filter("tgl_laporan"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rencana_realisasi").With("create_date (D), last_update (D)"),
  };
}

// A plan is one row of a date, office and kind: all three identify it and
// must be sent, so an update never overwrites other offices' figures.
LUMORA_WRITE(UpdateAccDasRencanaRealisasi) {
  return Update("acc_das_rencana_realisasi",
                {Col("tgl_laporan"), Col("kode_kantor"), Col("jenis")},
                {Col("rencana"), Col("realisasi"), Col("rasio")})
      .RequireKeys();
}

// No key may be blank, "initial" included; the database stamps the creation.
LUMORA_WRITE(CreateAccDasRencanaRealisasi) {
  return Insert("acc_das_rencana_realisasi",
                {Col("tgl_laporan"), Col("kode_kantor"), Col("jenis"), Col("rencana"), Col("realisasi"),
                 Col("rasio"), Sql("create_date", "NOW()"), Col("create_by"), Col("update_by")})
      .NoExempt()
      .FlagBracket();
}

}  // namespace lumora
