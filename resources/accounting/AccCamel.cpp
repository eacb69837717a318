// The risk-weight items of the bank's soundness rating with their balances.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccCamel) {
  static const ReadRoute route{
      .query = "MyQacc_camel",
      .filters = {Filter("id", "id", "cID")},
      .keys = RowKeys::AllFields("MyQacc_camel"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
