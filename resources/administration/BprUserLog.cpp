// The log of user activity (bpr_user_log), read only. Every matching row is
// sent.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetBprUserLog) {
  return {
      .query = "MyQbpr_user_log",
      // The time is compared as sent: the database reads it.
      .filters = {Filter("id"), AtLeast("waktu"),
                  Filter("user_id")},
      .keys = RowKeys::AllFields("MyQbpr_user_log"),
  };
}

}  // namespace lumora
