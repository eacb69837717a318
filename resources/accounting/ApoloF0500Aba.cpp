// The regulator's form of placements with other banks (F0500).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

// Placements are looked up by account number only, and every field of the form's query goes out.
LUMORA_READ(GetApoloF0500Aba) {
  return {
      .query = "MyQapolo_f0500_aba",
      .filters = {Filter("no_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0500_aba"),
  };
}

// The account number is the key. Only the office, bank, location, kind and relationship codes are
// set, so the form's other columns keep their stored values.
LUMORA_WRITE(UpdateApoloF0500Aba) {
  return Update("apolo_f0500_aba", Cols({"no_rekening"}),
                Cols({"sandi_kantor", "sandi_bank", "lokasi_bank", "jenis", "hubungan_bank"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

// A create writes every field declared by the query, so a column added there is written without a
// change here.
LUMORA_WRITE(CreateApoloF0500Aba) {
  return Insert("apolo_f0500_aba", FormColumns("MyQapolo_f0500_aba"))
      .Exempt("flg_reversal");
}

}  // namespace lumora
