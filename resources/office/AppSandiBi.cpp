// Institution codes, every matching row; nama_lembaga is a lower bound. The
// stored password never leaves the database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppSandiBi) {
  return Read("MyQapp_sandi_bi", {Filter("sandi_bi"), AtLeast("nama_lembaga")},
         RowKeys::AllFields("MyQapp_sandi_bi").Secret({"password"}));
}

}  // namespace lumora
