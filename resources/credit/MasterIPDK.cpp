// The loan-origination checklist of a prospective debtor and the documents
// attached for the collateral and for the customer.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetLpdkCek) {
  // Clients show the first item of each check group only.
  return {
      .query = "MyQlpdk_cek",
      .filters = {Filter("id_calon_debitur"), SyncFilter()},
      .keys = RowKeys::Keys("MyQlpdk_cek",
                            "id_calon_debitur, nomor, status_kredit, no_rekening, tgl_realisasi, user_id, "
                            "i_cadeb_1, i_cadeb_1_ket, jaminan_1, jaminan_1_ket, i_ortu_1, i_ortu_1_ket, "
                            "i_penjamin_1, i_penjamin_1_ket, i_penjual_1, i_penjual_1_ket, tgl_buat, "
                            "last_update, update_ke, sla, ket_sla"),
  };
}

LUMORA_READ(GetLpdkLampJaminan) {
  return {
      .query = "MyQlpdk_lamp_jaminan",
      .filters = {Filter("id_calon_debitur"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQlpdk_lamp_jaminan"),
  };
}

LUMORA_READ(GetLpdkLampNasabah) {
  return {
      .query = "MyQlpdk_lamp_nasabah",
      .filters = {Filter("id_calon_debitur")},
      .keys = RowKeys::AllFields("MyQlpdk_lamp_nasabah"),
  };
}

}  // namespace lumora
