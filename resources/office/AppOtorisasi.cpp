// Authorisation records, every matching row: tgl_otorisator as year-month-day
// and a lower bound; the authoriser's password never leaves the database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppOtorisasi) {
  return Read("MyQapp_otorisasi", {Filter("id_otorisasi"), AtLeast("tgl_otorisator")},
         RowKeys::AllFields("MyQapp_otorisasi").With("tgl_otorisator (D)").Secret({"password"}));
}

}  // namespace lumora
