// The server's parameter store (GET /getparameter) and the mobile
// application's parameters (GET /Singkrontabel). Every matching row is sent.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetParameter) {
  return {
      .query = "MyQParameter",
      .filters = {Filter("id"), SyncFilter()},
      // The change time goes out as its date alone.
      .keys = RowKeys::AllFields("MyQParameter").With("last_update (D)"),
  };
}

LUMORA_READ(GetDazUdazeParameter) {
  return {
      .query = "MyQDazUdazeParameter",
      .filters = {Filter("id"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQDazUdazeParameter"),
  };
}

}  // namespace lumora
