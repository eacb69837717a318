// The copy of the connection profiles, read like the profiles themselves.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppSupportCopy) {
  return Read("MyQapp_support_copy", {Filter("id"), Filter("flg_aktif")},
         RowKeys::AllFields("MyQapp_support_copy").Secret({"con_pass"}));
}

}  // namespace lumora
