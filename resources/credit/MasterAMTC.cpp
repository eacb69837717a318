// The loan-origination tool's records: land collateral (read, created and
// updated), branches, loan applications and prospective debtors.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAgunanTanah) {
  // The appraisal columns after nama_emergency stay in the bank.
  return {
      .query = "MyQagunan_tanah",
      .filters = {Filter("id", "id", "cId"),
                  Filter("id_trans_so", "id_trans_so", "cId_trans_so")
                      .Texts("WHERE `id_trans_so` = :cId_trans_so",
                             " AND `id_trans_so` = :cId_trans_so")},
      .keys = RowKeys::AllFields("MyQagunan_tanah").Through("nama_emergency"),
  };
}

LUMORA_READ(GetMkCabang) {
  return {
      .query = "MyQmk_cabang",
      .filters = {Filter("id", "id", "cId"), Filter("id_area", "id_area", "cId_area")},
      .keys = RowKeys::AllFields("MyQmk_cabang"),
  };
}

LUMORA_READ(MyQTransSo) {
  // The head office's note on an application is not for the clients.
  return {
      .query = "MyQtrans_so",
      .filters = {Filter("id", "id", "cId")},
      .keys = RowKeys::AllFields("MyQtrans_so").Without({"catatan_hm"}),
  };
}

LUMORA_READ(MyQCalonDebitur) {
  // Work place, attachments, income and business details stay in the bank.
  return {
      .query = "MyQcalon_debitur",
      .filters = {Filter("id", "id", "cId")},
      .keys = RowKeys::AllFields("MyQcalon_debitur").Through("alamat_tempat_kerja"),
  };
}

}  // namespace lumora
