// The server's parameter store (GET /getparameter) and the mobile
// application's parameters (GET /Singkrontabel). Every matching row is sent.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetParameter) {
  static const ReadRoute route{
      .query = "MyQParameter",
      .filters = {Filter("id", "id", "cID"), SyncFilter()},
      // The change time goes out as its date alone.
      .keys = RowKeys::AllFields("MyQParameter").AsDate("yyyy-mm-dd", {"last_update"}),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDazUdazeParameter) {
  static const ReadRoute route{
      .query = "MyQDazUdazeParameter",
      .filters = {Filter("id", "id", "cID"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQDazUdazeParameter"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
