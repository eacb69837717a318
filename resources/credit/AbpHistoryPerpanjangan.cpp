// The renewal history of borrowings from other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbpHistoryPerpanjangan) {
  return {
      .query = "MyQabp_history_perpanjangan",
      .filters = {Filter("history_id")},
      .keys = RowKeys::AllFields("MyQabp_history_perpanjangan"),
  };
}

}  // namespace lumora
