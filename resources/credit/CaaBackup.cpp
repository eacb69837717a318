// Saved copies of credit approval files.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetCaaBackup) {
  // A copy is found by its debtor and the time it was saved; the copy's own
  // id is not sent.
  return {
      .query = "MyQcaa_backup",
      .filters = {Filter("id_calon_debitur"),
                  AtLeast("tgl_buat")},
      .keys = RowKeys::AllFields("MyQcaa_backup").Without({"id"}),
  };
}

}  // namespace lumora
