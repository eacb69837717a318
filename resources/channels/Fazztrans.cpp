// The payment gateway's virtual-account transactions, fazztrans: GET
// /fazztrans only; nothing in this system writes them. Unlike the partner
// bank's reads, a blank vi_vanumber is refused, not ignored.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetFazztrans) {
  return {
      .query = "MyQfazztrans",
      .filters = {Filter("id"), Filter("vi_vanumber"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQfazztrans").Without({"last_created"}),
  };
}

}  // namespace lumora
