// The collection actions taken on loan accounts.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetCollAction) {
  return {
      .query = "MyQcoll_action",
      .filters = {Filter("id_coll")},
      .keys = RowKeys::AllFields("MyQcoll_action"),
  };
}

}  // namespace lumora
