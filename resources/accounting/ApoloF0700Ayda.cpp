// The regulator's form of collateral taken over by the bank (F0700).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

// Taken-over collateral is read by account number, and every field of the query is sent.
LUMORA_READ(GetApoloF0700Ayda) {
  return {
      .query = "MyQapolo_f0700_ayda",
      .filters = {Filter("no_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0700_ayda"),
  };
}

// Keyed by account number, the update sets the office, the collateral's kind and address, the
// takeover day and the four value columns. The takeover day is bound as sent, with no date rule.
LUMORA_WRITE(UpdateApoloF0700Ayda) {
  return Update("apolo_f0700_ayda", Cols({"no_rekening"}),
                Cols({"sandi_kantor", "jenis_agunan", "alamat_agunan", "tgl_pengambilalihan",
                           "nilai_pengakuan_awal", "akumulasi_kerugian", "jumlah", "nilai_bersih"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

// A create writes each declared field of the query from the body key of its name.
LUMORA_WRITE(CreateApoloF0700Ayda) {
  return Insert("apolo_f0700_ayda", FormColumns("MyQapolo_f0700_ayda"))
      .Exempt("flg_reversal");
}

}  // namespace lumora
