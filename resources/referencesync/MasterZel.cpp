// The mobile application's back-office tables, pulled by name with a
// last_update watermark: at most 1000 rows a pull, oldest change first.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /ZelGroup
LUMORA_SOURCE_READ(GetZelGroup) {
  // There are seven sources. zel_banner, zel_jual_aset and zel_news share id, title, link, show
  // (I), create_date and expired_date (T). zel_news alone adds publish_date. zel_agreement is the
  // only source with an (H) column: created_time, next to created_date (D). zel_compare_log holds
  // old_user_verified and new_user_verified side by side with id_zel_user (I), and it stamps rows
  // with updated_at (D).
  return {{
      Source("zel_agreement", "MyQzel_agreement",
             "id (I), judul, deskripsi, created_date (D), created_time (H), last_update (T)"),
      Source("zel_banner", "MyQzel_banner",
             "id (I), title, link, show (I), create_date (T), expired_date (T), last_update (T)"),
      Source("zel_compare_log", "MyQzel_compare_log",
             "id (I), id_zel_user (I), old_user_verified, new_user_verified, notes, updated_at (D)"),
      Source("zel_jual_aset", "MyQzel_jual_aset",
             "id (I), title, link, short_content, content, show (I), create_date (T), "
             "expired_date (T), last_update (T)"),
      Source("zel_log", "MyQzel_log",
             "id (I), user_id (I), waktu (T)"),
      Source("zel_lokasi", "MyQzel_lokasi",
             "id (I), title, link, alamat, kota, no_telp, location"),
      Source("zel_news", "MyQzel_news",
             "id (I), title, link, short_content, content, show (I), create_date (T), "
             "publish_date (T), expired_date (T), last_update (T)"),
  }};
}

// GET /Zel
LUMORA_SOURCE_READ(GetZel) {
  // There are seven sources: four zel_ tables followed by three dazudaze_ tables. zel_notification
  // has the columns of zel_produk plus user_id (I). zel_user lists password and kode_otp (I) in
  // its field string and also names both in Secret, so renaming either column means changing both
  // lists. dazudaze_access_menu and dazudaze_parameter both start with an unmarked id, value and
  // keterangan, while dazudaze_log marks id and user_id as (I).
  return {{
      Source("zel_notification", "MyQzel_notification",
             "id (I), user_id (I), title, link, short_content, content, show (I), create_date (T), "
             "expired_date (T), last_update (T)"),
      Source("zel_produk", "MyQzel_produk",
             "id (I), title, link, short_content, content, show (I), create_date (T), "
             "expired_date (T), last_update (T)"),
      Source("zel_user", "MyQzel_user",
             "id (I), username, fullname, nasabah_id, kode_kantor, link, alamat, no_ktp, "
             "no_ktp_verified (I), no_hp, no_hp_verified (I), kode_otp (I), imei, email, "
             "email_verified (I), email_verified_id, user_verified (I), tgl_verifikasi (T), "
             "password, fcm_token, blokir (I), blokir_date (T), create_date (T), last_update (T), "
             "avatar_user, approve_by, flag_del, compare_notes, last_login (T)")
          // The stored password and the one-time code never leave the bank.
          .Secret({"password", "kode_otp"}),
      Source("zel_visi_misi", "MyQzel_visi_misi",
             "id (I), about, visi, misi"),
      Source("dazudaze_access_menu", "MyQdazudaze_access_menu",
             "id, value, keterangan"),
      Source("dazudaze_log", "MyQdazudaze_log",
             "id (I), user_id (I), nm_menu, waktu (T)"),
      Source("dazudaze_parameter", "MyQdazudaze_parameter",
             "id, value, keterangan, render, data, is_group_by"),
  }};
}
}  // namespace lumora
