// The amortisation of the costs of borrowings from other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbpAmortisasi) {
  return {
      .query = "MyQabp_amortisasi",
      .filters = {Filter("id_amortisasi")},
      .keys = RowKeys::AllFields("MyQabp_amortisasi"),
  };
}

}  // namespace lumora
