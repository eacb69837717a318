// The transaction codes of borrowings from other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbpKodeTrans) {
  return {
      .query = "MyQabp_kode_trans",
      .filters = {Filter("kode_trans")},
      .keys = RowKeys::AllFields("MyQabp_kode_trans"),
  };
}

}  // namespace lumora
