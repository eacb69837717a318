// The ledger accounts of each borrowing product. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbpIntegrasi) {
  return {
      .query = "MyQabp_integrasi",
      .filters = {Filter("kode_integrasi")},
      .keys = RowKeys::AllFields("MyQabp_integrasi"),
  };
}

}  // namespace lumora
