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
      .filters = {Filter("group_id"),
                  DateFilter(AtLeast("create_date"),
                             UnguardedDate()),
                  DateFilter(AtMost("last_update"),
                             UnguardedDate())},
      .keys = RowKeys::AllFields("MyQbpr_user_group"),
  };
}

namespace {

DateRule GroupDate(const char* key) {
  return GuardedDate(std::string("Invalid ") + key + " format! ").WithReason();
}

}  // namespace

LUMORA_WRITE(CreateBprUserGroup) {
  return Insert("bpr_user_group",
                {Col("group_id"), Col("group_name"),
                 DateCol(Col("create_date"), GroupDate("create_date").AbsentIsNow()),
                 Col("create_by"),
                 DateCol(Col("last_update"), GroupDate("last_update").AbsentIsNow()),
                 Col("update_by"), Col("flg_aktif")})
      .Exempt("flg_reversal");
}

LUMORA_WRITE(UpdateBprUserGroup) {
  return Update("bpr_user_group", {Col("group_id")},
                {Col("group_name"),
                 DateCol(Col("create_date"), GroupDate("create_date")),
                 Col("create_by"),
                 DateCol(Col("last_update"), GroupDate("last_update")),
                 Col("update_by"), Col("flg_aktif")})
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
