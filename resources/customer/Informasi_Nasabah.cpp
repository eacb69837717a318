// GET /nasabah: the customer master, one object per customer with every column.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetNasabah) {
  return {
      .query = "MyQNasabah",
      .filters = {Filter("nasabah_id", "nasabah_id", "cNasabahID")},
      .keys = RowKeys::AllFields("MyQNasabah")
                  .AsDate("yyyy-mm-dd",
                          {"TGLLAHIR", "TGL_REGISTER", "TGL_AKTE_AWAL", "WARIS_TGL_LAHIR",
                           "WARIS2_TGL_LAHIR", "WARIS3_TGL_LAHIR", "MASA_BERLAKU_KTP",
                           "TGL_LAHIR_SUAMI_ATAU_ISTRI", "TGL_PERNIKAHAN_SUAMI_ATAU_ISTRI",
                           "TGL_LAHIR_ANAK1", "TGL_LAHIR_ANAK2", "TGL_LAHIR_ANAK3", "TGL_LAHIR_ANAK4",
                           "TGL_LAHIR_ANAK5", "TGL_LAHIR_ANAK6", "TGL_LAHIR_ANAK7",
                           "TGL_LAHIR_PEJABAT1", "TGL_LAHIR_PEJABAT2", "tgl_lahir_bapak_kandung",
                           "tgl_lahir_ibu_kandung", "penjamin_tgllahir", "SMART_TGL_MULAI",
                           "SMART_TGL_EXPIRED", "tgl_akte_perubahan_terakhir", "tgl_pemeringkat"})
                  .As(Form::IntNumber, {"USERID", "flag_backlist", "transfer", "flag_koreksi_ktp",
                                        "BARIS_BUKU", "flag_aplikasi", "flag_resi_ektp"})
                  .As(Form::FloatToInt, {"penghasilan_utama", "pangsa_pemilikan", "jumlah_tanggungan"})
                  .As(Form::EmptyText, {"TANDATANGAN"})
                  // PINs never leave the bank's database.
                  .Secret({"phone_pin", "SMART_PIN"}),
  };
}

}  // namespace lumora
