// Accounts left out of the SMS notices, tab_non_sms: the sibling of the
// automatic-debit list (TabNonAutoDebet.cpp), with a savings account besides
// the loan account and no type.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {

LUMORA_HANDLER(GetTabNonSms) {
  static const ReadRoute route{
      .query = "MyQtab_non_sms",
      .filters = {Filter("id", "id", "cID"), Filter("no_rekening_kredit", "no_rekening_kredit", "cRekeningKredit"),
                  Filter("no_rekening_tab", "no_rekening_tab", "cRekeningTab"),
                  Filter("nasabah_id", "nasabah_id", "nNasabahID"), Filter("tgl_add", "tgl_add", "dTglAdd")},
      .keys = RowKeys::AllFields("MyQtab_non_sms")
                  .As(Form::IntNumber, {"id", "userid"})
                  .AsDate("yyyy-mm-dd", {"tgl_add"})
                  .Custom("nasabah_id", IntegerTextNumber),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(CreateTabNonSms) {
  static const WholeRowInsert insert{
      .lines = {"INSERT INTO tab_non_sms SET ", "userid=:nUserID", ",no_rekening_kredit=:cNoRekeningKredit",
                ",no_rekening_tab=:cNoRekeningTab", ",nasabah_id=:nNasabahID", ",tgl_add=:dTglAdd",
                ",keterangan=:cKeterangan", ",OTORISASI=:nOtorisasi"},
      .params = {FromBody("nUserID", "userid"), FromBody("cNoRekeningKredit", "no_rekening_kredit"),
                 FromBody("cNoRekeningTab", "no_rekening_tab"), FromBody("nNasabahID", "nasabah_id"),
                 Stamped("dTglAdd", "yyyy-mm-dd"), FromBody("cKeterangan", "keterangan"),
                 Fixed("nOtorisasi", "0")},
      .refuseNotJson = true,
  };
  WholeRowInsertShape(ctx, insert);
}

}  // namespace lumora
