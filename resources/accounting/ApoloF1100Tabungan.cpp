// The regulator's savings form (F1100), one row per account; the only one of
// the read-only forms that filters by office.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetApoloF1100Tabungan) {
  return {
      .query = "MyQapolo_f1100_tabungan",
      .filters = {Filter("nasabah_id"),
                  Filter("kode_kantor")},
      .keys = RowKeys::AllFields("MyQapolo_f1100_tabungan"),
  };
}

}  // namespace lumora
