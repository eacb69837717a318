// The credit approval files.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// Clients can narrow MyQcaa rows by id and by id_calon_debitur; each row carries all the fields
// the query lists.
LUMORA_READ(GetCaa) {
  return {
      .query = "MyQcaa",
      .filters = {Filter("id"),
                  Filter("id_calon_debitur")},
      .keys = RowKeys::AllFields("MyQcaa"),
  };
}

}  // namespace lumora
