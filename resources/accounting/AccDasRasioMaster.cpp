// The financial dashboard's ratio kinds, each with its name and two lists of
// account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasRasioMaster) {
  return {
      .query = "MyQacc_das_rasio_master",
      .filters = {Filter("no_urut", "no_urut", "cNo_urut"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rasio_master").AsDate("yyyy-mm-dd", {"create_date", "last_update"}),
  };
}

LUMORA_WRITE(UpdateAccDasRasioMaster) {
  // The kind itself cannot be changed here.
  return Update("acc_das_rasio_master", {Col("no_urut", "nNoUrut")},
                {Col("nama", "cNama"), Col("kode_perk1", "cKodePerk1"), Col("kode_perk2", "cKodePerk2"),
                 Col("flag_mutasi", "cFlagMutasi"), Col("update_by", "cUpdateBy")})
      .Style(kSpaced)
      .RefuseNotObject();
}

// No key sweep: blank values are stored as sent. The database numbers the kind.
LUMORA_WRITE(CreateAccDasRasioMaster) {
  return Insert("acc_das_rasio_master",
                {Col("jenis", "cJenis"), Col("nama", "cNama"), Col("kode_perk1", "cKodePerk1"),
                 Col("kode_perk2", "cKodePerk2"), Col("flag_mutasi", "nFlagMutasi"), Col("create_date", "dCreateDate"),
                 Col("create_by", "nCreateBy"), Col("update_by", "nUpdateBy")})
      .Style(kSpaced)
      .NoSweep()
      .FlagBracket()
      .RefuseNotObject();
}

}  // namespace lumora
