// The ledger accounts of each placement product. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbaIntegrasi) {
  return {
      .query = "MyQaba_integrasi",
      .filters = {Filter("kode_aba")},
      .keys = RowKeys::AllFields("MyQaba_integrasi"),
  };
}

}  // namespace lumora
