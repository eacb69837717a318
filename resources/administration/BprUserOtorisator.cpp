// The authorisers (bpr_user_otorisator): listed, created and updated. Every
// date is read month first, and one that does not read is refused with a
// message naming the key, before anything runs.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

const DateRule& CreateDateRule() {
  static const DateRule rule = GuardedDate("Invalid create_date format! ", true);
  return rule;
}

const DateRule& LastUpdateRule() {
  static const DateRule rule = GuardedDate("Invalid last_update format! ", true);
  return rule;
}

}  // namespace

LUMORA_HANDLER(GetBprUserOtorisator) {
  static const ReadRoute route{
      .query = "MyQbpr_user_otorisator",
      .filters = {Filter("otorisator_id", "otorisator_id", "cOtorisatorId"),
                  DateFilter(Filter("last_update", "last_update", "cLastUpdate", ">=")
                                 .Texts("WHERE `last_update` >= :cLastUpdate ",
                                        " AND `last_update` >= :cLastUpdate "),
                             LastUpdateRule()),
                  DateFilter(Filter("create_date", "create_date", "cCreateDate", ">=")
                                 .Texts("WHERE `create_date` >= :cCreateDate ",
                                        " AND `create_date` >= :cCreateDate "),
                             CreateDateRule())},
      .keys = RowKeys::AllFields("MyQbpr_user_otorisator"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
