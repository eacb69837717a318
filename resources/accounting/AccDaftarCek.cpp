// The cheque register.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// Rows can be narrowed by cheque number and the sync filter; every query field is sent.
LUMORA_READ(GetAccDaftarCek) {
  return {
      .query = "MyQacc_daftar_cek",
      .filters = {Filter("no_cek"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_daftar_cek"),
  };
}

}  // namespace lumora
