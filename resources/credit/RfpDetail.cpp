// The lines of payment requests.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetRfpDetail) {
  // Amounts travel as text like every other column.
  return {
      .query = "MyQrfp_detail",
      .filters = {Filter("id"), Filter("rfp_id")},
      .keys = RowKeys::AllFields("MyQrfp_detail"),
  };
}

}  // namespace lumora
