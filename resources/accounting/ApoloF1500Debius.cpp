// The regulator's form of written-off loans with their collateral (F1500).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetApoloF1500Debius) {
  return {
      .query = "MyQapolo_f1500_debius",
      .filters = {Filter("nasabah_id")},
      .keys = RowKeys::AllFields("MyQapolo_f1500_debius"),
  };
}

}  // namespace lumora
