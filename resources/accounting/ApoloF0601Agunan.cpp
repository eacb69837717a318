// The regulator's loan-collateral form (F0601); an account may have several
// collaterals.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

// An account may hold several collaterals, so one account number can match more than one row, and
// each of them is sent.
LUMORA_READ(GetApoloF0601Agunan) {
  return {
      .query = "MyQapolo_f0601_agunan",
      .filters = {Filter("no_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0601_agunan"),
  };
}

// The key is the account number alone. The collateral number no_agunan is among the columns set,
// not among the keys matched.
LUMORA_WRITE(UpdateApoloF0601Agunan) {
  return Update("apolo_f0601_agunan", Cols({"no_rekening"}),
                Cols({"sandi_kantor", "no_agunan", "jenis_agunan", "alamat_agunan", "nilai_diagunkan"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

// Unlike the other forms' creates, the columns are named here rather than taken from the query.
// Eleven keys are written, from the account number through the valuation date to the two counted
// values.
LUMORA_WRITE(CreateApoloF0601Agunan) {
  return Insert("apolo_f0601_agunan", Cols({"no_rekening", "sandi_kantor", "no_agunan", "jenis_agunan",
                                                   "alamat_agunan", "nilai_diagunkan", "nilai_agunan_nominal",
                                                   "nilai_agunan_penilai", "nilai_agunan_tgl_penilaian",
                                                   "nilai_diperhitungkan_likuid", "nilai_diperhitungkan_nonlikuid"}))
      .Exempt("flg_reversal");
}

}  // namespace lumora
