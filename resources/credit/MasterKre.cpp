// The loan-side masters: the notaries the bank works with, the collateral
// register and the NDK tables (amounts per loan account, ledger lines,
// groups). The collateral and NDK reads take their filter key and send their
// keys in upper case, as the core-banking screens name them, whatever the
// case of the columns.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetKreKodeNotaris) {
  return {
      .query = "MyQkre_kode_notaris",
      .filters = {Filter("kode_notaris"),
                  Filter("nama_notaris")},
      .keys = RowKeys::AllFields("MyQkre_kode_notaris").Through("kodepos_notaris"),
  };
}

LUMORA_READ(GetKreAgunan) {
  // The land and vehicle identification only: photos, gold, decrees and
  // valuations stay in the bank.
  return {
      .query = "MyQkre_agunan",
      .filters = {Filter("AGUNAN_ID")},
      .keys = RowKeys::Keys("MyQkre_agunan",
                            "AGUNAN_ID, KODE_JENIS_AGUNAN, DESKRIPSI_RINGKAS, TANAH_NO_SHM, TANAH_NO_SHGB, "
                            "TANAH_NO_AJB, TANAH_TGL_SERTIFIKAT, TANAH_NO_SURAT_UKUR, TANAH_LUAS_TANAH, "
                            "TANAH_NAMA_PEMILIK, TANAH_DESA, TANAH_KELURAHAN, TANAH_KECAMATAN, "
                            "TANAH_KABUPATEN, KEND_JENIS_KENDARAAN, KEND_JUMLAH_RODA, KEND_MERK, "
                            "KEND_TAHUN_PEMBUATAN, KEND_NO_POLISI, KEND_NO_RANGKA, LAST_UPDATE", KeyRule::UpperCase),
  };
}

LUMORA_READ(GetKreNdkTrans) {
  return {
      .query = "MyQkre_ndk_trans",
      .filters = {Filter("NO_REKENING")},
      .keys = RowKeys::Keys("MyQkre_ndk_trans",
                            "NO_REKENING, NDK_ID, KODE_GROUP_NDK, JUMLAH", KeyRule::UpperCase),
  };
}

LUMORA_READ(GetKreNdkDetail) {
  return {
      .query = "MyQkre_ndk_detail",
      .filters = {Filter("NDK_ID")},
      .keys = RowKeys::Keys("MyQkre_ndk_detail",
                            "NDK_ID, KODE_INTEGRASI, NO_URUT, KETERANGAN, KODE_PERK, KODE_GROUP_NDK, "
                            "IS_BLOKIR", KeyRule::UpperCase),
  };
}

LUMORA_READ(GetKreNdkGroup) {
  return {
      .query = "MyQkre_ndk_group",
      .filters = {Filter("GROUP_ID")},
      .keys = RowKeys::Keys("MyQkre_ndk_group",
                            "GROUP_ID, KODE_GROUP_NDK, KETERANGAN_GROUP, KODE_PERK_GROUP, IS_BLOKIR",
                            KeyRule::UpperCase),
  };
}

}  // namespace lumora
