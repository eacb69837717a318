// The instalment schedules of borrowings from other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbpJadwalAngsuran) {
  return {
      .query = "MyQabp_jadwal_angsuran",
      .filters = {Filter("trans_id")},
      .keys = RowKeys::AllFields("MyQabp_jadwal_angsuran"),
  };
}

}  // namespace lumora
