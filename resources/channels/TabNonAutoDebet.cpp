// Accounts left out of the automatic debit, tab_non_auto_debet: GET lists
// them, POST adds one. The database numbers the rows; the server stamps the
// day it was added and leaves it unauthorised (OTORISASI 0). Nothing here
// changes, authorises or deletes a row. The SMS list (TabNonSms.cpp) is its
// sibling.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {

LUMORA_READ(GetTabNonAutoDebet) {
  return {
      .query = "MyQtab_non_auto_debet",
      .filters = {Filter("id"), Filter("no_rekening_kredit"),
                  Filter("nasabah_id"), Filter("tgl_add")},
      .keys = RowKeys::AllFields("MyQtab_non_auto_debet")
                  .With("id (I), userid (I), tgl_add (D)")
                  .Custom("nasabah_id", IntegerTextNumber),
  };
}

LUMORA_WRITE(CreateTabNonAutoDebet) {
  // A blank id, tgl_add or OTORISASI is refused by the sweep, though none is stored.
  return StrictInsert("tab_non_auto_debet",
                      {Col("userid"), Col("no_rekening_kredit"), Col("nasabah_id"),
                       Stamped("tgl_add", "yyyy-mm-dd"), Col("tipe"), Col("keterangan"), Fixed("OTORISASI", "0")})
      .NoExempt();
}

}  // namespace lumora
