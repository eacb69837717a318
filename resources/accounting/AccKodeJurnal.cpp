// The journal codes.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// Journal codes are filtered by the upper-case keys KODE_JURNAL and TYPE_JURNAL, and every field
// of the query is sent.
LUMORA_READ(GetAccKodeJurnal) {
  return {
      .query = "MyQacc_kode_jurnal",
      .filters = {Filter("KODE_JURNAL"),
                  Filter("TYPE_JURNAL")},
      .keys = RowKeys::AllFields("MyQacc_kode_jurnal"),
  };
}

}  // namespace lumora
