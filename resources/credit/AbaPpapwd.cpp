// The loss provisions required per placement and processing date. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbaPpapwd) {
  return {
      .query = "MyQaba_ppapwd",
      .filters = {Filter("tgl_proses")},
      .keys = RowKeys::AllFields("MyQaba_ppapwd"),
  };
}

}  // namespace lumora
