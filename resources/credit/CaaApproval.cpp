// The approvers' steps on a credit approval file.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetCaaApproval) {
  // Every step of a file comes back (the query has no row limit); the step's
  // status is not sent.
  return {
      .query = "MyQcaa_approval",
      .filters = {Filter("id")},
      .keys = RowKeys::AllFields("MyQcaa_approval").Without({"status_app"}),
  };
}

}  // namespace lumora
