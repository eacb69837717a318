// The financial dashboard's ratio kinds, each with its name and two lists of
// account codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasRasioMaster) {
  return {
      .query = "MyQacc_das_rasio_master",
      .filters = {Filter("no_urut"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_das_rasio_master").With("create_date (D), last_update (D)"),
  };
}

LUMORA_WRITE(UpdateAccDasRasioMaster) {
  // The kind itself cannot be changed here.
  return Update("acc_das_rasio_master", {Col("no_urut")},
                {Col("nama"), Col("kode_perk1"), Col("kode_perk2"), Col("flag_mutasi"), Col("update_by")});
}

// No key sweep: blank values are stored as sent. The database numbers the kind.
LUMORA_WRITE(CreateAccDasRasioMaster) {
  return Insert("acc_das_rasio_master",
                {Col("jenis"), Col("nama"), Col("kode_perk1"), Col("kode_perk2"), Col("flag_mutasi"),
                 Col("create_date"), Col("create_by"), Col("update_by")})
      .NoSweep()
      .FlagBracket();
}

}  // namespace lumora
