// Time deposits: the reference and master tables pulled by name, and the
// transaction tables read by account and date.
//
// The pulled tables go out as text: integers as their digits, amounts and
// rates as number text, dates as "yyyy-mm-dd" (the clients of these tables
// store every column as text). Where a table departs from that, its key
// carries its own mark.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /DepGrup1
LUMORA_SOURCE_READ(GetDepGrup1) {
  // Eleven sources, each naming a table, the query that reads it and the keys to send, and every
  // one takes KeyRule::AllText. Only flg_aktif carries a mark here, (I), and only in
  // dep_kode_group2 through dep_kode_group6. In dep_kode_group1 and dep_integrasi it is unmarked
  // and goes out under the file's text rule. Keys keep the spelling written here, so
  // dep_history_perpanjangan mixes capitals and lower case within one list.
  return {{
      Source("dep_accru_fee", "MyQdep_accru_fee",
             "fee_id, tgl_trans, tgl_mulai, jkw, tgl_jt, no_rekening, kode_kantor, my_kode_trans, "
             "fee_dep, fee_amr, fee_saldo, trans_id_source, trans_id_hapus, userid, keterangan",
             KeyRule::AllText),
      Source("dep_bukti_potong", "MyQdep_bukti_potong",
             "no_surat, tgl_surat, no_rekening",
             KeyRule::AllText),
      Source("dep_daftar_kuitansi", "MyQdep_daftar_kuitansi",
             "no_kuitansi, flag, kolektor, tgl_ambil, tgl_kembali",
             KeyRule::AllText),
      Source("dep_history_perpanjangan", "MyQdep_history_perpanjangan",
             "history_id, NO_REKENING, TGL_PERPANJANGAN, PERPANJANGAN_KE, TGL_REGISTRASI_LAMA, "
             "JKW_LAMA, TGL_JT_LAMA, TGL_REGISTRASI_BARU, JKW_BARU, TGL_JT_BARU, KETERANGAN, "
             "SUKU_BUNGA_LAMA, SUKU_BUNGA_BARU, kode_kantor, POINT, USERID, transfer, online_kk, "
             "online_id",
             KeyRule::AllText),
      Source("dep_integrasi", "MyQdep_integrasi",
             "kode_integrasi, deskripsi_integrasi, suku_bunga_default, pph_default, jkw_default, "
             "kode_perk_hutang_pokok, kode_perk_hutang_bunga, kode_perk_biaya_bunga, "
             "kode_perk_pend_adm, kode_perk_titipan_bunga, kode_perk_pajak_bunga, tanggal_temp1, "
             "tanggal_temp2, jml_rekening_temp, saldo_akhir_temp1, saldo_akhir_temp2, "
             "saldo_akhir_temp3, saldo_akhir_temp4, saldo_akhir_temp5, persen_temp, kode_perk_kas, "
             "kode_perk_bdd, kode_perk_titipan_pokok, kode_perk_titipan_ambil, fee_marketing_trans, "
             "fee_marketing_amr, my_kode_produk, perk_bonus_bunga, kode_perk_biaya_insentif, "
             "kode_perk_biaya_transaksi, kode_perk_pajak_insentif, kode_perk_titipan_fee, "
             "flg_aktif",
             KeyRule::AllText),
      Source("dep_kode_group1", "MyQdep_kode_group1",
             "kode_group1, deskripsi_group1, kode_kantor, flg_aktif",
             KeyRule::AllText),
      Source("dep_kode_group2", "MyQdep_kode_group2",
             "kode_group2, deskripsi_group2, kode_kantor, flg_aktif (I)",
             KeyRule::AllText),
      Source("dep_kode_group3", "MyQdep_kode_group3",
             "kode_group3, deskripsi_group3, kode_kantor, flg_aktif (I)",
             KeyRule::AllText),
      Source("dep_kode_group4", "MyQdep_kode_group4",
             "id, nik, nama_fo, kode_kantor, email, no_hp, flg_aktif (I)",
             KeyRule::AllText),
      Source("dep_kode_group5", "MyQdep_kode_group5",
             "kode_group5, deskripsi_group5, kode_kantor, jenis_id_group5, no_id_group5, "
             "alamat_group5, rt_group5, rw_group5, desa_group5, kecamatan_group5, kota_kab_group5, "
             "propinsi_group5, telpon_group5, hp_group5, fax_group5, kodepos_group5, jenis_kelamin, "
             "tempatlahir, tgllahir, masa_berlaku_ktp, flag_masa_berlaku, kode_agama, "
             "flg_aktif (I), tgl_register, kode_group2, jenis_mitra, kode_komunitas, ketua, "
             "kode_segmentasi, posisi_pekerjaan, nama_perusahaan, no_rekening, kode_bank, "
             "nama_rekening, npwp, kode_fo",
             KeyRule::AllText),
      Source("dep_kode_group6", "MyQdep_kode_group6",
             "kode_group6, deskripsi_group6, kode_kantor, flg_aktif (I)",
             KeyRule::AllText),
  }};
}

// GET /DepKMN
LUMORA_SOURCE_READ(GetDepKMN) {
  // Eleven more sources, all KeyRule::AllText. Only three keys carry a mark, each (T): tgl_laporan
  // in dep_nomin_konsol, and create_date and last_update in dep_nominatif. The report date is
  // unmarked elsewhere, as TGL_LAPORAN in dep_nomin_clp and tgl_laporan in dep_nominatif, so those
  // values go out as plain text. Several lists use upper-case keys (dep_kode_jenis,
  // dep_kode_pemilik, dep_kode_trans, dep_nomin_clp), while dep_kode_trans ends with lower-case
  // keterangan_trans. Each key is kept exactly as written, SUKU_BUNGA_ included.
  return {{
      Source("dep_kode_jenis", "MyQdep_kode_jenis",
             "KODE_JENIS_DEPOSITO, DESKRIPSI_JENIS_DEPOSITO, KODE_PERK, SUKU_BUNGA_, PPH, JKW, "
             "KODE_PERK_BIAYA",
             KeyRule::AllText),
      Source("dep_kode_keterkaitan", "MyQdep_kode_keterkaitan",
             "kode_keterkaitan, deskripsi_keterkaitan",
             KeyRule::AllText),
      Source("dep_kode_lokasi", "MyQdep_kode_lokasi",
             "kode_lokasi, deskripsi_lokasi",
             KeyRule::AllText),
      Source("dep_kode_pemilik", "MyQdep_kode_pemilik",
             "KODE_GOL_DEPOSAN, DESKRIPSI_GOL_DEPOSAN",
             KeyRule::AllText),
      Source("dep_kode_trans", "MyQdep_kode_trans",
             "KODE_TRANS, SANDI_TRANS_DEFAULT, TOB, DESKRIPSI_TRANS, DESKRIPSI_TRANS1, "
             "DESKRIPSI_TRANS2, DESKRIPSI_TRANS3, keterangan_trans",
             KeyRule::AllText),
      Source("dep_metode_hitung_bunga", "MyQdep_metode_hitung_bunga",
             "kode_hitung_bunga, deskripsi_hitung_bunga",
             KeyRule::AllText),
      Source("dep_nomin_clp", "MyQdep_nomin_clp",
             "KODE_KANTOR, KODE_PRODUK, TGL_LAPORAN, SALDO_AKHIR, JML_REKENING",
             KeyRule::AllText),
      Source("dep_nomin_konsol", "MyQdep_nomin_konsol",
             "no_rekening, nama, kode_produk, alamat, jenis_kelamin, tgl_register, jkw, tgl_jt, "
             "saldo_pokok, suku_bunga, bi_gol_pemilik, tgl_laporan (T), kode_kantor, "
             "lokasi_deposan, kode_keterkaitan, saldo_awal, setoran, penarikan, saldo_bmhd",
             KeyRule::AllText),
      Source("dep_nomin_konsol_ued", "MyQdep_nomin_konsol_ued",
             "no_rekening, nasabah_id, nama_nasabah, alamat, tgl_registrasi, jml_deposito, "
             "suku_bunga, persen_pph, tgl_jt, jkw, kode_produk, kode_integrasi, kode_group1, "
             "kode_group2, kode_group3, saldo_akhir, kode_kantor, kode_kecamatan",
             KeyRule::AllText),
      Source("dep_nominatif", "MyQdep_nominatif",
             "tgl_laporan, no_rekening, no_bilyet, nasabah_id, type_join, nasabah_id_join, "
             "nama_nasabah, nama_nasabah_join, alamat, jenis_kelamin, no_alternatif, "
             "kode_integrasi, kode_produk, nama_produk, kode_group1, kode_group2, kode_group3, "
             "nama_group1, kode_group4, kode_group5, kode_group6, nama_group2, nama_group3, "
             "kode_kantor, nama_group4, nama_group5, nama_group6, nama_kantor, tgl_registrasi, aro, "
             "abp, jkw, tgl_jt, saldo_awal, suku_bunga, pph, jml_deposito, tgl_mulai, mutasi_bunga, "
             "aro_bunga, pokok_baru, cair_pokok, saldo_akhir, saldo_akhir_bunga_bmhd, "
             "saldo_bunga_yad, bunga_bulan_lalu, no_rek_jam_kredit, saldo_jam_kredit, "
             "kode_keterkaitan, kode_dati2, nama_dati2, jml_bunga, jml_pajak, jml_admin, "
             "create_date (T), create_by, last_update (T)",
             KeyRule::AllText),
      Source("dep_produk", "MyQdep_produk",
             "kode_produk, deskripsi_produk, suku_bunga_default, pph_default, jkw_default, "
             "kode_perk_hutang_pokok, kode_perk_hutang_bunga, kode_perk_biaya_bunga, "
             "kode_perk_pend_adm, kode_perk_titipan_bunga, kode_perk_pajak_bunga, tanggal_temp1, "
             "tanggal_temp2, jml_rekening_temp, saldo_akhir_temp1, saldo_akhir_temp2, "
             "saldo_akhir_temp3, saldo_akhir_temp4, saldo_akhir_temp5, persen_temp, kode_perk_kas, "
             "kode_perk_bdd, methode_hitung_bunga, min_kena_pajak, format_buku, is_bdd, "
             "format_kartu, flg_aktif",
             KeyRule::AllText),
  }};
}

// GET /DepRSV
LUMORA_SOURCE_READ(GetDepRSV) {
  // Five sources, all KeyRule::AllText. The two recap tables mark JML_REKENING with (RT), and
  // dep_rekap_bulanan also marks its three other JML_REKENING_ keys. Their SALDO_TEMP, PERSEN_TEMP
  // and DATE_TEMP keys are unmarked. deposito marks TGL_REGISTRASI and created_at with (SD) but
  // last_update with (D), so its dates do not all share one mark. dep_sandi_trans and
  // dep_suku_bunga_varian carry no marks at all, so every value they hold goes out as text.
  return {{
      Source("dep_rekap_bulanan", "MyQdep_rekap_bulanan",
             "KODE, DESKRIPSI, JML_REKENING (RT), JML_REKENING_BLN_LALU (RT), "
             "JML_REKENING_MASUK (RT), JML_REKENING_KELUAR (RT), SALDO_TEMP1, SALDO_TEMP2, "
             "SALDO_TEMP3, SALDO_TEMP4, SALDO_TEMP5, PERSEN_TEMP, DATE_TEMP1, DATE_TEMP2",
             KeyRule::AllText),
      Source("dep_rekap_temp", "MyQdep_rekap_temp",
             "KODE, DESKRIPSI, JML_REKENING (RT), SALDO_TEMP1, SALDO_TEMP2, SALDO_TEMP3, "
             "SALDO_TEMP4, SALDO_TEMP5, PERSEN_TEMP, DATE_TEMP1, DATE_TEMP2",
             KeyRule::AllText),
      Source("dep_sandi_trans", "MyQdep_sandi_trans",
             "sandi_kode, sandi_id, sandi_deskripsi, sandi_deskripsi1, sandi_deskripsi2, "
             "sandi_deskripsi3, DK_OB",
             KeyRule::AllText),
      Source("dep_suku_bunga_varian", "MyQdep_suku_bunga_varian",
             "no_id, deskripsi_varian, temp1, tempsb1, temp2, tempsb2, temp3, tempsb3, temp4, "
             "tempsb4, temp5, tempsb5, temp6, tempsb6",
             KeyRule::AllText),
      Source("deposito", "MyQdeposito",
             "NO_REKENING, NO_ALTERNATIF, NO_REKENING_OLD, NASABAH_ID, KODE_INTEGRASI, "
             "KODE_BI_PEMILIK, SUKU_BUNGA, PERSEN_PPH, TGL_REGISTRASI (SD), kode_group1, "
             "kode_group2, kode_group3, kode_group4, kode_group5, kode_group6, keterangan, "
             "STATUS_AKTIF, KODE_KANTOR, created_at (SD), last_update (D)",
             KeyRule::AllText),
  }};
}
// The transaction reads send every value as its field text.

// GET /deptrans_accrual
LUMORA_READ(GetDeptransAccrual) {
  // Filtered by deptrans_id_accrual alone, with no watermark. Every declared field of the query is
  // sent as its text, except userid, which Without drops from the key list.
  return {.query = "MyQdeptrans_accrual",
          .filters = {Filter("deptrans_id_accrual")},
          .keys = RowKeys::AllFields("MyQdeptrans_accrual").Without({"userid"})};
}

// GET /deptrans_bunga
LUMORA_READ(GetDeptransBunga) {
  // Account number and transaction date are given together as one PairFilter in .pair rather than
  // as a .filters list, so how the two combine is up to that type. No watermark is added. Unlike
  // the accrual read, every declared field is sent, userid included if the query declares it.
  return {.query = "MyQdeptrans_bunga",
          .pair = PairFilter{Filter("no_rekening"), Filter("tgl_trans")},
          .keys = RowKeys::AllFields("MyQdeptrans_bunga")};
}

// GET /deptrans_bunga_aba
LUMORA_READ(GetDeptransBungaAba) {
  // Built like GetDeptransBunga: the same no_rekening and tgl_trans pair and every declared field,
  // with no watermark. The two reads differ only in their query.
  return {.query = "MyQdeptrans_bunga_aba",
          .pair = PairFilter{Filter("no_rekening"), Filter("tgl_trans")},
          .keys = RowKeys::AllFields("MyQdeptrans_bunga_aba")};
}

// GET /deptrans_history: the keys are the columns' capitals.
LUMORA_READ(GetDeptransHistory) {
  // Here the pair names DEPTRANS_ID and TGL_TRANS in capitals, not the lower-case spellings the
  // other two pair reads use. The names go to Filter exactly as written.
  return {.query = "MyQdeptrans_history",
          .pair = PairFilter{Filter("DEPTRANS_ID"), Filter("TGL_TRANS")},
          .keys = RowKeys::AllFields("MyQdeptrans_history")};
}

}  // namespace lumora
