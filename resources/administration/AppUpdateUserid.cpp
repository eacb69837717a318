// The register of user-id columns (app_update_userid): table and column
// names keyed by table_id; listed, created and updated.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAppUpdateUserid) {
  static const ReadRoute route{
      .query = "MyQapp_update_userid",
      .filters = {Filter("table_id", "table_id", "cTableId")},
      .keys = RowKeys::AllFields("MyQapp_update_userid"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
