// The kinds of the plan-against-realisation table with their account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// The handler's name lacks the t of Get; the route table calls it so.
LUMORA_READ(GeAccDasRencanaRealisasiMaster) {
  return {
      .query = "MyQacc_das_rencana_realisasi_master",
      .filters = {Filter("jenis"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rencana_realisasi_master")
                  .With("create_date (D), last_update (D)"),
  };
}

LUMORA_WRITE(UpdateAccDasRencanaRealisasiMaster) {
  return Update("acc_das_rencana_realisasi_master", {Col("jenis")},
                {Col("kode_perk"), Col("flag_mutasi"), Col("create_date"), Col("create_by"), Col("update_by")});
}

// The database stamps the last change; the creation time is stored as sent.
LUMORA_WRITE(CreateAccDasRencanaRealisasiMaster) {
  return Insert("acc_das_rencana_realisasi_master",
                {Col("jenis"), Col("kode_perk"), Col("flag_mutasi"), Col("create_date"), Col("create_by"),
                 Sql("last_update", "CURRENT_TIMESTAMP"), Col("update_by")})
      .FlagBracket();
}

}  // namespace lumora
