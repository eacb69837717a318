// Accounts left out of the automatic debit, tab_non_auto_debet: GET lists
// them, POST adds one. The database numbers the rows; the server stamps the
// day it was added and leaves it unauthorised (OTORISASI 0). Nothing here
// changes, authorises or deletes a row. The SMS list (TabNonSms.cpp) is its
// sibling.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {

LUMORA_HANDLER(GetTabNonAutoDebet) {
  static const ReadRoute route{
      .query = "MyQtab_non_auto_debet",
      .filters = {Filter("id", "id", "cID"), Filter("no_rekening_kredit", "no_rekening_kredit", "cRekeningKredit"),
                  Filter("nasabah_id", "nasabah_id", "nNasabahID"), Filter("tgl_add", "tgl_add", "dTglAdd")},
      .keys = RowKeys::AllFields("MyQtab_non_auto_debet")
                  .As(Form::IntNumber, {"id", "userid"})
                  .AsDate("yyyy-mm-dd", {"tgl_add"})
                  .Custom("nasabah_id", IntegerTextNumber),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(CreateTabNonAutoDebet) {
  // A blank id, tgl_add or OTORISASI is refused by the sweep, though none is stored.
  static const WholeRowInsert insert{
      .lines = {"INSERT INTO tab_non_auto_debet SET ", "userid=:nUserID", ",no_rekening_kredit=:cNoRekeningKredit",
                ",nasabah_id=:nNasabahID", ",tgl_add=:dTglAdd", ",tipe=:cTipe", ",keterangan=:cKeterangan",
                ",OTORISASI=:nOtorisasi"},
      .params = {FromBody("nUserID", "userid"), FromBody("cNoRekeningKredit", "no_rekening_kredit"),
                 FromBody("nNasabahID", "nasabah_id"), Stamped("dTglAdd", "yyyy-mm-dd"),
                 FromBody("cTipe", "tipe"), FromBody("cKeterangan", "keterangan"), Fixed("nOtorisasi", "0")},
      .refuseNotJson = true,
  };
  WholeRowInsertShape(ctx, insert);
}

}  // namespace lumora
