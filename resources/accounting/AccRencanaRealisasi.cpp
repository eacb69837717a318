// The yearly plan of a consolidation code and office, one amount per month.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccRencanaRealisasi) {
  return {
      .query = "MyQacc_rencana_realisasi",
      .filters = {Filter("kode_konsolidasi"),
                  Filter("tahun")},
      .keys = RowKeys::AllFields("MyQacc_rencana_realisasi"),
  };
}

}  // namespace lumora
