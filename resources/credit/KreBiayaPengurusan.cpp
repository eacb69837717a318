// The handling-fee postings of loans, under both of their paths.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetKreBiayaPengurusan) {
  // The amount as a number; the change date as a day (clients compare days).
  return {
      .query = "MyQkre_biaya_pengurusan",
      .filters = {Filter("krebiaya_id"),
                  Filter("tgl_trans"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQkre_biaya_pengurusan")
                  .With("pokok (F), last_update (D)"),
  };
}

}  // namespace lumora
