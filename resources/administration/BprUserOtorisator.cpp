// The authorisers (bpr_user_otorisator): listed, created and updated. Every
// date is read month first, and one that does not read is refused with a
// message naming the key, before anything runs.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

const DateRule& CreateDateRule() {
  static const DateRule rule = GuardedDate("Invalid create_date format! ").WithReason();
  return rule;
}

const DateRule& LastUpdateRule() {
  static const DateRule rule = GuardedDate("Invalid last_update format! ").WithReason();
  return rule;
}

}  // namespace

LUMORA_READ(GetBprUserOtorisator) {
  return {
      .query = "MyQbpr_user_otorisator",
      .filters = {Filter("otorisator_id"),
                  DateFilter(AtLeast("last_update"),
                             LastUpdateRule()),
                  DateFilter(AtLeast("create_date"),
                             CreateDateRule())},
      .keys = RowKeys::AllFields("MyQbpr_user_otorisator"),
  };
}

// Both dates are required on a create: a missing one is refused like one
// that does not read.
LUMORA_WRITE(CreateBprUserOtorisator) {
  return Insert("bpr_user_otorisator",
                {Col("otorisator_id"), Col("otorisator_name"),
                 DateCol(Col("create_date"), DateRule(CreateDateRule()).AbsentRefused()),
                 Col("create_by"),
                 DateCol(Col("last_update"), DateRule(LastUpdateRule()).AbsentRefused()),
                 Col("update_by"), Col("flg_aktif")})
      .Exempt("flg_reversal");
}

LUMORA_WRITE(UpdateBprUserOtorisator) {
  return Update("bpr_user_otorisator", {Col("otorisator_id")},
                {Col("otorisator_name"),
                 DateCol(Col("create_date"), CreateDateRule()), Col("create_by"),
                 DateCol(Col("last_update"), LastUpdateRule()), Col("update_by"),
                 Col("flg_aktif")})
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
