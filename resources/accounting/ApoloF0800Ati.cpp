// The regulator's asset form (F0800): acquisition cost, accumulated
// amortisation and loss, carrying value.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

// Assets are read by account number, and every field of the query is sent.
LUMORA_READ(GetApoloF0800Ati) {
  return {
      .query = "MyQapolo_f0800_ati",
      .filters = {Filter("no_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0800_ati"),
  };
}

// The update sets the office, the asset kind, its source and status, and the four amounts. The
// carrying value is taken as sent, not worked out from cost, amortisation and loss.
LUMORA_WRITE(UpdateApoloF0800Ati) {
  return Update("apolo_f0800_ati", Cols({"no_rekening"}),
                Cols({"sandi_kantor", "jenis_aset", "sumber_perolehan", "status_aset", "biaya_perolehan",
                           "akumulasi_amortisasi", "akumulasi_kerugian", "nilai_tercatat"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

// A create takes its columns from the query's declared fields, in field order.
LUMORA_WRITE(CreateApoloF0800Ati) {
  return Insert("apolo_f0800_ati", FormColumns("MyQapolo_f0800_ati"))
      .Exempt("flg_reversal");
}

}  // namespace lumora
