// The wider office table, every matching row and every column; stored
// passwords never leave the database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppTest) {
  return Read("MyQapp_test", {Filter("kode_kantor")},
         RowKeys::AllFields("MyQapp_test")
             .Secret({"password", "nama_password_database", "PASSWORD_SYNC", "password_ftp_report"}));
}

}  // namespace lumora
