// Reserve and amortisation schedules: what is booked from which account to
// which, over which period.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccCadanganAmortisasi) {
  return {
      .query = "MyQacc_cadangan_amortisasi",
      .filters = {Filter("id")},
      .keys = RowKeys::AllFields("MyQacc_cadangan_amortisasi"),
  };
}

}  // namespace lumora
