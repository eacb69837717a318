// Fixed assets (inventory): the code tables pulled by name, and the asset
// register, its history and its movements read by id.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /InvJiKode
LUMORA_SOURCE_READ(GetInvJiKode) {
  return {{
      // inv_jenis is filtered on its last_update but does not send it.
      Source("inv_jenis", "MyQinv_jenis", "jenis_id, nama, flg_aktif (I)"),
      Source("inv_kode_group1", "MyQinv_kode_group1", "kode_group1, deskripsi_group1, flg_aktif (I), last_update (T)"),
      Source("inv_kode_group2", "MyQinv_kode_group2", "kode_group2, deskripsi_group2, flg_aktif (I), last_update (T)"),
      Source("inv_kode_group3", "MyQinv_kode_group3", "kode_group3, deskripsi_group3, flg_aktif (I), last_update (T)"),
      Source("inv_kode_integrasi", "MyQinv_kode_integrasi",
             "kode_integrasi, deskripsi_integrasi, kode_perk_kas, kode_perk_perolehan, "
             "kode_perk_akum_penyusutan, kode_perk_biaya_penyusutan, kode_perk_pend_penjualan, "
             "kode_perk_rugi_penjualan, kode_perk_pendapatan_inv, kode_perk_kerugian_inv, flg_aktif (I), "
             "last_update (T)"),
      Source("inv_kode_trans", "MyQinv_kode_trans",
             "kode_trans, sandi_trans_default, tob, deskripsi_trans, deskripsi_trans1, deskripsi_trans2, "
             "deskripsi_trans3, last_update (T)"),
      Source("inv_merk", "MyQinv_merk", "merk_id, nama, flg_aktif (I), last_update (T)"),
  }};
}

// GET /InvIrf
LUMORA_SOURCE_READ(GetInvIrf) {
  return {{
      Source("inv_status", "MyQinv_status", "status_id, nama, flg_aktif (I), last_update (T)"),
      // app_id is an integer column sent as its text.
      Source("irf_app", "MyQirf_app", "app_id, nama_app, keterangan, last_update (T)"),
  }};
}

// GET /inventaris: no watermark here; a body with last_update alone lists the register.
LUMORA_READ(Getinventaris) {
  return {.query = "MyQinventaris",
          .filters = {Filter("inventaris_id")},
          .keys = RowKeys::AllFields("MyQinventaris")};
}

// GET /inventaris_history
LUMORA_READ(GetInventarisHistory) {
  return {.query = "MyQinventaris_history",
          .filters = {Filter("inventaris_id"), SyncFilter()},
          .keys = RowKeys::AllFields("MyQinventaris_history")};
}

// GET /invtrans: filtered on last_update, which it does not send.
LUMORA_READ(GetInvtrans) {
  return {.query = "MyQinvtrans",
          .filters = {Filter("invtrans_id"), SyncFilter()},
          .keys = RowKeys::AllFields("MyQinvtrans")};
}

}  // namespace lumora
