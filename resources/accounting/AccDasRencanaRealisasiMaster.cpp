// The kinds of the plan-against-realisation table with their account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// The handler's name lacks the t of Get; the route table calls it so.
LUMORA_READ(GeAccDasRencanaRealisasiMaster) {
  return {
      .query = "MyQacc_das_rencana_realisasi_master",
      .filters = {Filter("jenis", "jenis", "cJenis"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rencana_realisasi_master")
                  .AsDate("yyyy-mm-dd", {"create_date", "last_update"}),
  };
}

LUMORA_WRITE(UpdateAccDasRencanaRealisasiMaster) {
  return Update("acc_das_rencana_realisasi_master", {Col("jenis", "cJenis")},
                {Col("kode_perk", "cKodePerk"), Col("flag_mutasi", "cFlagMutasi"), Col("create_date", "dCreateDate"),
                 Col("create_by", "nCreateBy"), Col("update_by", "nUpdateBy")})
      .Head("UPDATE acc_das_rencana_realisasi_master SET")
      .Style({.column = " {c} = {v}", .separator = ","})
      .RefuseNotObject();
}

// The database stamps the last change; the creation time is stored as sent.
LUMORA_WRITE(CreateAccDasRencanaRealisasiMaster) {
  return Insert("acc_das_rencana_realisasi_master",
                {Col("jenis", "cJenis"), Col("kode_perk", "cKodePerk"), Col("flag_mutasi", "nFlagMutasi"),
                 Col("create_date", "dCreateDate"), Col("create_by", "nCreateBy"),
                 Sql("last_update", "CURRENT_TIMESTAMP"), Col("update_by", "nUpdateBy")})
      .Style(kFirstQuoted)
      .FlagBracket()
      .RefuseNotObject();
}

}  // namespace lumora
