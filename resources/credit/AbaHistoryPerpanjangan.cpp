// The renewal history of placements with other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbaHistoryPerpanjangan) {
  return {
      .query = "MyQaba_history_perpanjangan",
      .filters = {Filter("history_id")},
      .keys = RowKeys::AllFields("MyQaba_history_perpanjangan"),
  };
}

}  // namespace lumora
