// The risk-weight items of the bank's soundness rating with their balances.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccCamel) {
  return {
      .query = "MyQacc_camel",
      .filters = {Filter("id")},
      .keys = RowKeys::AllFields("MyQacc_camel"),
  };
}

}  // namespace lumora
