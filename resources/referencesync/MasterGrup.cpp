// Customer classification codes and the bank's named lists (inventory,
// blacklist, checklists, collection visits, institutions, politically exposed
// persons, write-offs), each pulled by name with a last_update watermark, at
// most 1000 rows a pull.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /CssGrup
LUMORA_SOURCE_READ(GetCssGrup) {
  // There are eleven customer classification sources. The first five, up to and including
  // css_kode_jenis_identitas, mark last_update (T), and the remaining six mark it (D).
  // css_kode_agama sends only deskripsi, mapped with <- from DESKRIPSI, next to its last_update.
  // Names keep the case written in each entry. css_kode_hub_dengan_bank, css_kode_pekerjaan,
  // css_kode_propvinsi, css_kode_status_gelar and css_kode_tempat_usaha use upper-case column
  // names, while the rest use lower case. Only css_kode_jenis_identitas carries flg_aktif (I), and
  // no source in this list marks any column except last_update.
  return {{
      Source("css_jenis_debitur", "MyQcss_jenis_debitur",
             "kode_jenis_debitur, deskripsi_jenis_debitur, last_update (T)"),
      Source("css_kode_agama", "MyQcss_kode_agama",
             "deskripsi <- DESKRIPSI, last_update (T)"),
      Source("css_kode_gol_debitur", "MyQcss_kode_gol_debitur",
             "kode_gol_debitur, deskripsi_gol_debitur, last_update (T)"),
      Source("css_kode_hub_dengan_bank", "MyQcss_kode_hub_dengan_bank",
             "KODE_HUB_DENGAN_BANK, DESKRIPSI_HUB_DENGAN_BANK, last_update (T)"),
      Source("css_kode_jenis_identitas", "MyQcss_kode_jenis_identitas",
             "jenis_id, nama_identitas, flg_aktif (I), last_update (T)"),
      Source("css_kode_kecamatan", "MyQcss_kode_kecamatan",
             "kode_kecamatan, deskripsi_kode_kecamatan, last_update (D)"),
      Source("css_kode_negara", "MyQcss_kode_negara",
             "kode_negara, nama_negara, last_update (D)"),
      Source("css_kode_pekerjaan", "MyQcss_kode_pekerjaan",
             "KODE_PEKERJAAN, DESKRIPSI_PEKERJAAN, last_update (D)"),
      Source("css_kode_propvinsi", "MyQcss_kode_propvinsi",
             "KODE_PROVINSI, NAMA_PROVINSI, last_update (D)"),
      Source("css_kode_status_gelar", "MyQcss_kode_status_gelar",
             "KODE_STATUS_GELAR, DESKRIPSI_KODE_STATUS_GELAR, last_update (D)"),
      Source("css_kode_tempat_usaha", "MyQcss_kode_tempat_usaha",
             "KODE_TEMPAT_USAHA, DESKRIPSI_TEMPAT_USAHA, last_update (D)"),
  }};
}

// GET /DaftarGrup
LUMORA_SOURCE_READ(GetDaftarGrup) {
  // There are nine list sources, and every one marks last_update (T). Two markers appear only in
  // this list within the file. (N) is on flg_cek, ang_ke and usia. (F) is on the amounts in
  // daftar_kunjungan, daftar_wo and daftar_wo_detail. daftar_lembaga and daftar_lkm have the same
  // shape of id, name, address, city, user id and password. Each of them keeps its password column
  // in the field string and also names it in Secret, so a rename has to change both places.
  // daftar_pep stamps rows three ways: created_at, updated_at and last_update, all (T).
  return {{
      Source("daftar_barang_inventaris", "MyQdaftar_barang_inventaris",
             "Inventaris_id, Nama_Barang, JKW, kode_perk, nilai_buku (R), nilai_awal (R), satuan_waktu, "
             "PHOTO, TANGGAL_AWAL (D), last_update (T)"),
      Source("daftar_blacklist2", "MyQdaftar_blacklist2",
             "nasabah_id, no_rekening, no_spk, kode_produk, nama_nasabah, kode_kantor, jml_pinjaman (R), "
             "tunggakan (R), tgl_realisasi (D), tgl_jatuh_tempo (D), npwp, deskripsi_ringkas, keterangan, "
             "alamat, last_update (T)"),
      Source("daftar_checklist", "MyQdaftar_checklist",
             "no_rekening, id_checklist, flg_cek (N), tgl_terima (D), notes, user, last_update (T)"),
      Source("daftar_kunjungan", "MyQdaftar_kunjungan",
             "no_rekening, kode_produk, ang_ke (N), no_tts, tgl_tts (D), tgl_exp (D), tgl_kunjungan (D), "
             "kode_kolektor, tgl_jt_tempo (D), user, tgl_buat (D), tgl_use (D), jumlah (F), otorisator, "
             "last_update (T)"),
      Source("daftar_lembaga", "MyQdaftar_lembaga",
             "LEMBAGA_ID, LEMBAGA_NAMA, LEMBAGA_ALAMAT, LEMBAGA_KOTA, LEMBAGA_USERID, LEMBAGA_PASSWORD, "
             "last_update (T)")
          // The institutions' stored passwords never leave the bank's database.
          .Secret({"LEMBAGA_PASSWORD"}),
      Source("daftar_lkm", "MyQdaftar_lkm",
             "LKM_ID, LKM_NAMA, LKM_ALAMAT, LKM_KOTA, LKM_USERID, LKM_PASSWORD, last_update (T)")
          .Secret({"LKM_PASSWORD"}),
      Source("daftar_pep", "MyQdaftar_pep",
             // The years of office go out as numbers.
             "pep_id, nama, tempat_lahir, tgl_lahir (D), usia (N), agama, alamat, email, no_anggota, jabtan, "
             "komisi, fraksi, dapil, periode_awal (I), periode_akhir (I), wilayah_anggota, status, user_id, "
             "created_at (T), updated_at (T), last_update (T)"),
      Source("daftar_wo", "MyQdaftar_wo",
             "nama_nasabah, no_rekening, tgl_wo (D), saldo_awal (F), saldo_akhir (F), kode_kantor, "
             "keterangan, kretrans_id, last_update (T)"),
      Source("daftar_wo_detail", "MyQdaftar_wo_detail",
             "no_rekening, tgl_bayar (D), jml_bayar (F), no, last_update (T)"),
  }};
}

}  // namespace lumora
