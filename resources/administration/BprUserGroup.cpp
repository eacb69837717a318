// The user groups (bpr_user_group): listed, created and updated.
//
// The read's date bounds are read month first and a date that does not read
// fails the request (the error page); the writes take the current date-time
// for a date the request leaves out and refuse one that does not read.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetBprUserGroup) {
  // create_date is a lower bound, last_update an upper one.
  return {
      .query = "MyQbpr_user_group",
      .filters = {Filter("group_id", "group_id"),
                  DateFilter(Filter("create_date", "create_date", ">="),
                             UnguardedDate()),
                  DateFilter(Filter("last_update", "last_update", "<="),
                             UnguardedDate())},
      .keys = RowKeys::AllFields("MyQbpr_user_group"),
  };
}

namespace {

// "`group_id` = :cGroupId", ",group_name = :cGroupName", ...

DateRule GroupDate(const char* key, bool absentIsNow) {
  DateRule r = GuardedDate(std::string("Invalid ") + key + " format! ", true);
  if (absentIsNow) r.AbsentIsNow();
  return r;
}

}  // namespace

LUMORA_WRITE(CreateBprUserGroup) {
  return Insert("bpr_user_group",
                {Col("group_id"), Col("group_name"),
                 DateCol(Col("create_date"), GroupDate("create_date", true)),
                 Col("create_by"),
                 DateCol(Col("last_update"), GroupDate("last_update", true)),
                 Col("update_by"), Col("flg_aktif")})
      .Exempt("flg_reversal");
}

LUMORA_WRITE(UpdateBprUserGroup) {
  return Update("bpr_user_group", {Col("group_id")},
                {Col("group_name"),
                 DateCol(Col("create_date"), GroupDate("create_date", false)),
                 Col("create_by"),
                 DateCol(Col("last_update"), GroupDate("last_update", false)),
                 Col("update_by"), Col("flg_aktif")})
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
