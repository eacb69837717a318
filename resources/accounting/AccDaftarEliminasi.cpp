// The accounts eliminated when the offices' ledgers are consolidated.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDaftarEliminasi) {
  return {
      .query = "MyQacc_daftar_eliminasi",
      .filters = {Filter("kode_perk")},
      .keys = RowKeys::AllFields("MyQacc_daftar_eliminasi"),
  };
}

}  // namespace lumora
