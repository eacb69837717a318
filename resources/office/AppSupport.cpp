// Database connection profiles, every matching row; the stored password
// never leaves the database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppSupport) {
  return Read("MyQapp_support", {Filter("id"), Filter("flg_aktif")},
         RowKeys::AllFields("MyQapp_support").Secret({"con_pass"}));
}

}  // namespace lumora
