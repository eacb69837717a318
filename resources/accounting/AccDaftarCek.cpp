// The cheque register.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDaftarCek) {
  static const ReadRoute route{
      .query = "MyQacc_daftar_cek",
      .filters = {Filter("no_cek", "no_cek", "cNoCek"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQacc_daftar_cek"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
