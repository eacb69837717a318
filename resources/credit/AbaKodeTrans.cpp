// The transaction codes of placements with other banks. Every column travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAbaKodeTrans) {
  return {
      .query = "MyQaba_kode_trans",
      .filters = {Filter("kode_trans")},
      .keys = RowKeys::AllFields("MyQaba_kode_trans"),
  };
}

}  // namespace lumora
