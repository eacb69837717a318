// The register of user-id columns (app_update_userid): table and column
// names keyed by table_id; listed, created and updated.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAppUpdateUserid) {
  return {
      .query = "MyQapp_update_userid",
      .filters = {Filter("table_id")},
      .keys = RowKeys::AllFields("MyQapp_update_userid"),
  };
}

LUMORA_WRITE(CreateAppUpdateUserid) {
  return Insert("app_update_userid",
                {Col("table_id"), Col("table_name"), Col("field_name")})
      .Exempt("flg_reversal");
}

// Without a column to set the answer is the 400, row key or not.
LUMORA_WRITE(UpdateAppUpdateUserid) {
  return Update("app_update_userid", {Col("table_id")},
                {Col("table_name"), Col("field_name")})
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
