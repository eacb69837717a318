// The office units, every matching row. Stored passwords never leave the database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppKodeUnit) {
  return Read("MyQapp_kode_unit", {Filter("kode_unit")},
         RowKeys::AllFields("MyQapp_kode_unit")
             .Secret({"password", "nama_password_database", "PASSWORD_SYNC", "password_ftp_report"}));
}

}  // namespace lumora
