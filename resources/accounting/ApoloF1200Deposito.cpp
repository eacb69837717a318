// The regulator's time-deposit form (F1200), one row per account.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetApoloF1200Deposito) {
  return {
      .query = "MyQapolo_f1200_deposito",
      .filters = {Filter("nasabah_id")},
      .keys = RowKeys::AllFields("MyQapolo_f1200_deposito"),
  };
}

}  // namespace lumora
