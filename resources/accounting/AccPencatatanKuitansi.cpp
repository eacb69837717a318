// Receipt records. The columns keep their own letter case in the body keys
// and the row keys (Id, UserId, Tanggal ...).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccPencatatanKuitansi) {
  return {
      .query = "MyQacc_pencatatan_kuitansi",
      .filters = {Filter("Id"), Filter("UserId")},
      .keys = RowKeys::AllFields("MyQacc_pencatatan_kuitansi").With("Tanggal (D)"),
  };
}

}  // namespace lumora
