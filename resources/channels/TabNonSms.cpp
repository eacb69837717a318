// Accounts left out of the SMS notices, tab_non_sms: the sibling of the
// automatic-debit list (TabNonAutoDebet.cpp), with a savings account besides
// the loan account and no type.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {

LUMORA_READ(GetTabNonSms) {
  return {
      .query = "MyQtab_non_sms",
      .filters = {Filter("id"), Filter("no_rekening_kredit"),
                  Filter("no_rekening_tab"),
                  Filter("nasabah_id"), Filter("tgl_add")},
      .keys = RowKeys::AllFields("MyQtab_non_sms")
                  .With("id (I), userid (I), tgl_add (D)")
                  .Custom("nasabah_id", IntegerTextNumber),
  };
}

LUMORA_WRITE(CreateTabNonSms) {
  return StrictInsert("tab_non_sms",
                      {Col("userid"), Col("no_rekening_kredit"), Col("no_rekening_tab"), Col("nasabah_id"),
                       Stamped("tgl_add", "yyyy-mm-dd"), Col("keterangan"), Fixed("OTORISASI", "0")})
      .NoExempt();
}

}  // namespace lumora
