// The bank's offices (GET /kantor, with their coordinates and radius) and
// office units (GET /kantorunit). Every matching row is sent.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetKantor) {
  return {
      .query = "MyQKantor",
      .filters = {Filter("kode_kantor"), Filter("kode_cabang"), Filter("kode_cabang_bisnis"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQKantor").With("latitude (F), longitude (F), radius (F)"),
  };
}

LUMORA_READ(GetKantorUnit) {
  return {
      .query = "MyKantorUnit",
      .filters = {Filter("kode_unit"), Filter("kode_cabang"), SyncFilter()},
      .keys = RowKeys::AllFields("MyKantorUnit"),
  };
}

}  // namespace lumora
