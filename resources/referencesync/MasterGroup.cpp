// The reference tables of savings products, the chart of accounts, payment
// references, customer codes, regions and loan codes, each pulled by name
// with a last_update watermark. No LIMIT: a pull sends every row changed
// since the watermark.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /tabgroup
LUMORA_SOURCE_READ(GetTabGroup) {
  // There is one source here: the table tab_produk under the name MyQTabProduk, with a single
  // comma-separated field string. Each entry in the string is a column name, followed by a type
  // marker in parentheses when it has one. Rate and amount columns such as suku_bunga_default,
  // pph_default and setoran_minimum_default carry (R). tanggal_temp1, tanggal_temp2 and
  // last_update carry (D). Counts, formats and flags such as jml_rekening_temp, format_buku,
  // jkw_tab_pasif and flg_aktif carry (I). Every kode_perk_* column, kode_simpanan,
  // no_rekening_temp and jenis carry no marker.
  return {{
      Source("tab_produk", "MyQTabProduk",
             "kode_produk, deskripsi_produk, suku_bunga_default (R), pph_default (R), "
             "kode_perk_hutang_pokok, kode_perk_hutang_bunga, kode_perk_biaya_bunga, kode_perk_pajak_bunga, "
             "kode_perk_pend_adm, kode_perk_pend_penutupan, setoran_minimum_default (R), "
             "saldo_minimum_default (R), type_bunga, saldo_min_bunga (R), adm_per_bulan (R), "
             "saldo_akhir_temp1 (R), saldo_akhir_temp2 (R), saldo_akhir_temp3 (R), saldo_akhir_temp4 (R), "
             "saldo_akhir_temp5 (R), tanggal_temp1 (D), jml_rekening_temp (I), persen_temp (R), "
             "tanggal_temp2 (D), kode_perk_kas, methode_hitung_bunga, format_buku (I), format_kartu (I), "
             "adm_penutupan (R), kode_simpanan, no_rekening_temp, jenis, total_simpanan_pokok (R), "
             "potongan (R), min_kena_pajak (R), adm_tab_pasif (R), jkw_tab_pasif (I), persen_insentif (R), "
             "kode_produk_alternatif, format_buku_rmb (I), setoran_pertama (R), saldo_tab_pasif (R), "
             "saldo_tutup_rekening (R), persen_premi (R), flg_aktif (I), last_update (D)"),
  }};
}

// GET /accgroup
LUMORA_SOURCE_READ(GetAccGroup) {
  // The table perkiraan goes out as one source named MyQAccPerkiraan. Names appear in the case
  // written here: upper case for most of the early columns, and lower case from saldo_001 and
  // rencana_01 onward. Period columns come in runs. SALDO_AKHIR_TEMP1 to 12, SALDO_AWAL1 to 12 and
  // rencana_01 to 12 have twelve members each, while saldo_001 to saldo_013 has thirteen, followed
  // by saldo_kons. ID_PERK and ID_INDUK form an (I) pair, and KODE_PERK and KODE_INDUK form an
  // unmarked pair. Of the blokir columns, flag_blokir is (I) and ket_blokir is unmarked.
  return {{
      Source("perkiraan", "MyQAccPerkiraan",
             "KODE_PERK, NAMA_PERK, KODE_INDUK, LEVEL_PERK (I), G_OR_D, SALDO_AWAL (R), SALDO_DEBET (R), "
             "SALDO_KREDIT (R), SALDO_AKHIR (R), IS_BANK, D_OR_K, JUST_A_TRIGGER, TYPE_PERK, "
             "SALDO_AWAL_TEMP (R), SALDO_DEBET_TEMP (R), SALDO_KREDIT_TEMP (R), SALDO_AKHIR_TEMP (R), "
             "TANGGAL_TEMP (D), SALDO_AKHIR_TEMP1 (R), SALDO_AKHIR_TEMP2 (R), SALDO_AKHIR_TEMP3 (R), "
             "SALDO_AKHIR_TEMP4 (R), SALDO_AKHIR_TEMP5 (R), SALDO_AKHIR_TEMP6 (R), SALDO_AKHIR_TEMP7 (R), "
             "SALDO_AKHIR_TEMP8 (R), SALDO_AKHIR_TEMP9 (R), SALDO_AKHIR_TEMP10 (R), SALDO_AKHIR_TEMP11 (R), "
             "SALDO_AKHIR_TEMP12 (R), TANGGAL_TEMP1 (D), TANGGAL_TEMP2 (D), rencana (R), KODE_ALTERNATIF, "
             "KODE_KONSOLIDASI, SALDO_AWAL1 (R), SALDO_AWAL2 (R), SALDO_AWAL3 (R), SALDO_AWAL4 (R), "
             "SALDO_AWAL5 (R), SALDO_AWAL6 (R), SALDO_AWAL7 (R), SALDO_AWAL8 (R), SALDO_AWAL9 (R), "
             "SALDO_AWAL10 (R), SALDO_AWAL11 (R), SALDO_AWAL12 (R), saldo_001 (R), saldo_002 (R), "
             "saldo_003 (R), saldo_004 (R), saldo_005 (R), saldo_006 (R), saldo_007 (R), saldo_008 (R), "
             "saldo_009 (R), saldo_010 (R), saldo_011 (R), saldo_012 (R), saldo_013 (R), saldo_kons (R), "
             "ID_PERK (I), ID_INDUK (I), rencana_01 (R), rencana_02 (R), rencana_03 (R), rencana_04 (R), "
             "rencana_05 (R), rencana_06 (R), rencana_07 (R), rencana_08 (R), rencana_09 (R), "
             "rencana_10 (R), rencana_11 (R), rencana_12 (R), realisasi_bulanan (R), saldo_tahun_lalu (R), "
             "kode_kantor_perk, tahun (I), BARIS_KARTU (I), tgl_realisasi_perk (D), jkw_perk (I), "
             "suku_bunga_perk (R), sandi_bi, flag_blokir (I), ket_blokir, flag_posting (I), last_update (D)"),
  }};
}

// GET /rfpgroup
LUMORA_SOURCE_READ(GetRFPGroup) {
  // Four sources go out together, each under its own MyQRFP name, and every one ends in
  // last_update (D). rff_kode_trans and rff_kode_transfer both carry KODE_TRANS, DESKRIPSI_TRANS
  // and keterangan_trans, but they stay separate entries with separate names. Only rff_kode_trans
  // adds DESKRIPSI_TRANS1 to DESKRIPSI_TRANS3. rff_kode_bank and rff_kas_bank both begin with id
  // (I), and rff_kode_bank also marks selectable as (I). The two transaction-code sources have no
  // id column and key on the unmarked KODE_TRANS.
  return {{
      Source("rff_kode_bank", "MyQRFPKodeBank",
             "id (I), sandi_bank, sandi, nama_singkat, nama_lengkap, bic, kode_bank_flip, selectable (I), "
             "last_update (D)"),
      Source("rff_kode_trans", "MyQRFPKodeTrans",
             "KODE_TRANS, DESKRIPSI_TRANS, DESKRIPSI_TRANS1, DESKRIPSI_TRANS2, DESKRIPSI_TRANS3, "
             "keterangan_trans, last_update (D)"),
      Source("rff_kode_transfer", "MyQRFPKodeTransfer",
             "KODE_TRANS, DESKRIPSI_TRANS, keterangan_trans, last_update (D)"),
      Source("rff_kas_bank", "MyQRFPKasBank",
             "id (I), kode_kantor, kode_perk, deskripsi, last_update (D)"),
  }};
}

// GET /nasgroup
LUMORA_SOURCE_READ(GetNasGroup) {
  // There are twelve sources. The five css_kode_group tables share one shape: a code, a
  // description, flg_aktif (I) and last_update (T). Groups 1 to 3 write the description as a
  // lower-case name, then <-, then the upper-case column. Groups 4 and 5 give the lower-case name
  // alone. The other seven sources mark last_update (D) instead of (T). css_pemasukan_per_bulan is
  // the widest: it adds jml_min and jml_max as (R), create_date, create_by, update_by, and
  // flg_aktif placed after last_update rather than before it as in the group tables.
  return {{
      Source("css_kode_group1", "MyQNasGroup1",
             "kode_group1, deskripsi_group1 <- DESKRIPSI_GROUP1, flg_aktif (I), last_update (T)"),
      Source("css_kode_group2", "MyQNasGroup2",
             "kode_group2, deskripsi_group2 <- DESKRIPSI_GROUP2, flg_aktif (I), last_update (T)"),
      Source("css_kode_group3", "MyQNasGroup3",
             "kode_group3, deskripsi_group3 <- DESKRIPSI_GROUP3, flg_aktif (I), last_update (T)"),
      Source("css_kode_group4", "MyQNasGroup4",
             "kode_group4, deskripsi_group4, flg_aktif (I), last_update (T)"),
      Source("css_kode_group5", "MyQNasGroup5",
             "kode_group5, deskripsi_group5, flg_aktif (I), last_update (T)"),
      Source("css_frek_pemasukan_per_bulan", "MyQcss_frek_pemasukan_per_bulan",
             "kode_frek_pemasukan_per_bulan, desk_frek_pemasukan_per_bulan, last_update (D)"),
      Source("css_frek_pengeluaran_per_bulan", "MyQcss_frek_pengeluaran_per_bulan",
             "kode_frek_pengeluaran_per_bulan, desk_frek_pengeluaran_per_bulan, last_update (D)"),
      Source("slik_ref_dati", "MyQSlik_ref_dati",
             "nomor (I), kode, nama, dati1, flg_aktif (I), last_update (D)"),
      Source("css_pemasukan_per_bulan", "MyQcss_pemasukan_per_bulan",
             "kode_pemasukan_per_bulan, desk_pemasukan_per_bulan, jml_min (R), jml_max (R), create_date (D), "
             "create_by (I), last_update (D), update_by (I), flg_aktif (I)"),
      Source("css_pengeluaran_per_bulan", "MyQcss_pengeluaran_per_bulan",
             "kode_pengeluaran_per_bulan, desk_pengeluaran_per_bulan, last_update (D)"),
      Source("css_sumber_dana_untuk_setoran", "MyQcss_sumber_dana",
             "kode_sumber_dana_untuk_setoran, desk_sumber_dana_untuk_setoran, last_update (D)"),
      Source("css_sumber_penghasilan", "MyQcss_sumber_penghasilan",
             "kode_sumber_penghasilan, desk_sumber_penghasilan, last_update (D)"),
  }};
}

// GET /wilayah
LUMORA_SOURCE_READ(GetWilayah) {
  // There are four region levels, provinsi, kabupaten, kecamatan and kelurahan, with one source
  // each. Each level repeats the id columns of the levels above it beside its own. For example, a
  // kelurahan row carries id_provinsi, id_kabupaten and id_kecamatan as well as id_kelurahan, and
  // it also has its own separate id (I). All four map flg_aktif from flag_aktif with <- and mark
  // it (I), and all four mark last_update (T). Only provinsi has kode_provinsi and kode_dati,
  // kabupaten has sandi_dati2, and only kelurahan adds kode_pos.
  return {{
      Source("app_provinsi", "MyQProvinsi",
             "id (I), id_provinsi (I), nama_provinsi, kode_provinsi, kode_dati, flg_aktif <- flag_aktif (I), "
             "last_update (T)"),
      Source("app_kabupaten", "MyQKab",
             "id (I), id_provinsi (I), id_kabupaten (I), nama_kabupaten, sandi_dati2, "
             "flg_aktif <- flag_aktif (I), last_update (T)"),
      Source("app_kecamatan", "MyQKec",
             "id (I), id_provinsi (I), id_kabupaten (I), id_kecamatan (I), nama_kecamatan, "
             "flg_aktif <- flag_aktif (I), last_update (T)"),
      Source("app_kelurahan", "MyQKel",
             "id (I), id_provinsi (I), id_kabupaten (I), id_kecamatan (I), id_kelurahan, nama_kelurahan, "
             "kode_pos, flg_aktif <- flag_aktif (I), last_update (T)"),
  }};
}

// GET /kregroup
LUMORA_SOURCE_READ(GetKreGroup) {
  // This is the longest list in the file, with seventeen sources. kre_kode_group1 to
  // kre_kode_group9 each start with their own kode_groupN and deskripsi_groupN, then widen. Group
  // 4 adds jenis_mitra. Group 5 adds jenis_mitra and maps no_id and no_hp with <- from
  // no_id_group5 and telpon_group5. Group 8 adds alamat, telpon, fax_mail and email. Group 9 holds
  // kode_group8 and kode_group1 plus porsi, latitude, longitude and radius as (F). The group
  // tables, kre_kode_asuransi and hari_libur mark last_update (T), and every source from
  // kre_kode_satuan_waktu on marks it (D).
  return {{
      Source("kre_kode_group1", "MyQKreGroup1",
             "kode_group1, deskripsi_group1, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group2", "MyQKreGroup2",
             "kode_group2, deskripsi_group2, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group3", "MyQKreGroup3",
             "kode_group3, deskripsi_group3, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group4", "MyQKreGroup4",
             "kode_group4, deskripsi_group4, jenis_mitra, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group5", "MyQKreGroup5",
             "kode_group5, deskripsi_group5, no_id <- no_id_group5, no_hp <- telpon_group5, jenis_mitra, "
             "flg_aktif (I), last_update (T)"),
      Source("kre_kode_group6", "MyQKreGroup6",
             "kode_group6, deskripsi_group6, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group7", "MyQKreGroup7",
             "kode_group7, deskripsi_group7, flg_aktif (I), last_update (T)"),
      Source("kre_kode_group8", "MyQKreGroup8",
             "kode_group8, deskripsi_group8, alamat, telpon, fax_mail, email, flg_aktif (I), "
             "last_update (T)"),
      Source("kre_kode_group9", "MyQKreGroup9",
             "kode_group9, deskripsi_group9, kode_group8, kode_group1, kode_kantor, no_surat_developer, "
             "upline, perwakilan_developer, jabatan_perwakilan_developer, no_surat_instansi, nama_instansi, "
             "tgl_perjanjian_instansi (D), no_rekening_aktif, porsi_no_rekening_aktif (F), "
             "no_rekening_escrows, porsi_no_rekening_escrows (F), latitude (F), longitude (F), radius (F), "
             "flg_aktif (I), last_update (T)"),
      Source("kre_kode_asuransi", "MyQKreKodeAsuransi",
             "kode_asuransi <- KODE_ASURANSI, deskripsi_asuransi <- DESKRIPSI_ASURANSI, email, "
             "flg_aktif (I), last_update (T)"),
      Source("hari_libur", "MyQHariLibur",
             "id, tgl (D), keterangan, potong_cuti_massal, last_update (T)"),
      Source("kre_kode_satuan_waktu", "MyQKreKodeSatuanWaktu",
             "KODE_SATUAN_WAKTU, DESKRIPSI_SATUAN_WAKTU, kode_satuan_bi, last_update (D)"),
      Source("kre_kode_type", "MyQKreKodeType",
             "KODE_TYPE_KREDIT, DESKRIPSI_TYPE_KREDIT, flg_aktif (I), last_update (D)"),
      Source("kre_produk", "MyQKreKodeProduk",
             "kode_produk, DESKRIPSI_PRODUK, kode_integrasi_default, TYPE_KREDIT_DEFAULT, KODE_PERK_KREDIT, "
             "KODE_PERK_PROVISI, KODE_PERK_MATERAI, KODE_PERK_NOTARIEL, KODE_PERK_PREMI, "
             "KODE_PERK_ADM_LAINNYA, KODE_PERK_BUNGA, KODE_PERK_DENDA, SALDO_AKHIR_TEMP1 (R), "
             "SALDO_AKHIR_TEMP2 (R), SALDO_AKHIR_TEMP3 (R), SALDO_AKHIR_TEMP4 (R), SALDO_AKHIR_TEMP5 (R), "
             "TANGGAL_TEMP1 (D), TANGGAL_TEMP2 (D), JML_REKENING_TEMP (I), PERSEN_TEMP (R), KODE_PERK_KAS, "
             "KODE_PERK_BUNGA_YAD, KODE_PERK_BIAYA_BUNGA, KODE_PERK_TITIPAN_ANGSURAN, KODE_PERK_PPAP, "
             "kode_pembiayaan, FORMAT_KARTU (I), suku_bunga_default (R), KODE_PRODUK_ALTERNATIF, "
             "perc_denda_default (R), grace_period_default (I), jml_angsuran_default (I), "
             "provisi_amortisasi (I), flg_aktif (I), flg_sefin (I), type_produk (I), last_update (D)"),
      Source("slik_ref_sektor_ekonomi", "MyQSlikSektorEkonomi",
             "nomor, kode, nama, kode_old, level_cdd, flg_aktif (I), last_update (D)"),
      Source("kre_kode_jenis_penggunaan", "MyQKreKodeJenisPenggunaan",
             "KODE_JENIS_PENGGUNAAN, DESKRIPSI_JENIS_PENGGUNAAN, last_update (D)"),
      Source("kre_kode_jenis_agunan", "MyQKreJenisAgunan",
             "KODE_JENIS_AGUNAN, DESKRIPSI_JENIS_AGUNAN, PERSEN_DEFAULT (R), flg_aktif (I), last_update (D)"),
  }};
}

}  // namespace lumora
