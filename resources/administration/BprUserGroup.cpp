// The user groups (bpr_user_group): listed, created and updated.
//
// The read's date bounds are read month first and a date that does not read
// fails the request (the error page); the writes take the current date-time
// for a date the request leaves out and refuse one that does not read.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetBprUserGroup) {
  // create_date is a lower bound, last_update an upper one.
  static const ReadRoute route{
      .query = "MyQbpr_user_group",
      .filters = {Filter("group_id", "group_id", "cGroupId"),
                  DateFilter(Filter("create_date", "create_date", "cCreateDate", ">=")
                                 .Texts("WHERE `create_date` >= :cCreateDate ",
                                        " AND `create_date` >= :cCreateDate "),
                             UnguardedDate()),
                  DateFilter(Filter("last_update", "last_update", "cLastUpdate", "<=")
                                 .Texts("WHERE `last_update` <= :cLastUpdate ",
                                        " AND `last_update` <= :cLastUpdate "),
                             UnguardedDate())},
      .keys = RowKeys::AllFields("MyQbpr_user_group"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
