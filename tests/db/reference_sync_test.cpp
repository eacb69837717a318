// Reference tables pulled by name: the answers of the read (empty body,
// refusals, exact source names, the watermark), every table's row keys and
// forms, values at the edges of their forms, the number-from-text rows that
// fail the read, the 1000-row cap and concurrent pulls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::FieldRequired;
using test::Pull;
using test::Retrieved;
using test::Json;
using test::RunSql;
using test::TestServer;



// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key) {
  // Parses the answer and walks its "result" array row by row; when the answer has no "result" at
  // all the vector comes back empty, so a refused or rowless answer and an empty list compare the
  // same way.
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  const JsonValue* result = v.find("result");
  if (result == nullptr) return out;
  for (const auto& row : result->items) {
    const JsonValue* f = row.find(key);
    // A row without the key still takes its place as "<missing>", so the vector keeps one entry
    // per row in row order and a comparison shows where the key was absent.
    out.push_back(f ? f->text : "<missing>");
  }
  return out;
}

// Each test gets its own TestServer as a member, so every test talks to a fresh server, while the
// schema is shared by the whole suite; each test therefore deletes and refills the tables it reads
// before it pulls.
class ReferenceSync : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test, so tables keep their rows from test to test; nothing
  // here restores them afterwards.
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  TestServer server;
  // Sends a GET that carries a body, which is how every pull in this file is made; options stay
  // default-constructed unless a test passes its own, as the key test does.
  test::HttpReply Get(const std::string& path, const std::string& body, const test::RequestOptions& opt = {}) {
    return server.Send("GET", path, body, opt);
  }
};

// ------------------------------------------------------------- the answers

TEST_F(ReferenceSync, AnswersOfTheRead) {
  // Two rows whose change times straddle the watermarks below: T01 changed on 2024-01-31 at
  // 17:45:00 and T02 at midnight starting 2024-03-01.
  RunSql(R"(
    DELETE FROM tab_produk;
    INSERT INTO tab_produk (kode_produk, deskripsi_produk, last_update)
    VALUES ('T01', 'Tabungan', '2024-01-31 17:45:00'), ('T02', 'Simpel', '2024-03-01 00:00:00');
  )", "vzq_online");
  // A case with a non-empty answer is compared whole; a case with an empty answer instead compares
  // the kode_produk column of the rows sent and checks the success envelope's prefix.
  struct Case {
    const char* body;
    std::string answer;                // exact answer, or
    std::vector<std::string> codes;    // the kode_produk of the rows sent
  } cases[] = {
      {"   ", Retrieved()},
      {"not json", Retrieved()},
      {"{}", Retrieved()},
      {R"({"last_update":"2000-01-01"})", Retrieved()},
      // The name is compared exactly: case, blanks and near misses find nothing.
      {R"({"source":"TAB_PRODUK","last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":" tab_produk","last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":"tab_produk ","last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":"tab_produk; DROP TABLE tab_produk","last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":"perkiraan","last_update":"2000-01-01"})", Retrieved()},  // another route's table
      {R"({"source":5,"last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":true,"last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":null,"last_update":"2000-01-01"})", Retrieved()},
      // Refusals: a blank last_update first, then a blank source.
      {R"({"source":"","last_update":""})", FieldRequired("last_update")},
      {R"({"last_update":"  "})", FieldRequired("last_update")},
      {R"({"source":"  ","last_update":"2000-01-01"})", FieldRequired("source")},
      {R"({"source":"","last_update":"2000-01-01"})", FieldRequired("source")},
      {R"({"source":"nope","last_update":" "})", FieldRequired("last_update")},
      // A table named without a watermark has nothing to compare with.
      {R"({"source":"tab_produk"})", FieldRequired("last_update")},
      {R"({"source":"tab_produk","last_update":{}})", {}, {"T01", "T02"}},  // an object binds ""
      // The watermark: rows changed at or after it.
      {R"({"source":"tab_produk","last_update":"2000-01-01"})", {}, {"T01", "T02"}},
      {R"({"source":"tab_produk","last_update":"2024-01-31"})", {}, {"T01", "T02"}},
      {R"({"source":"tab_produk","last_update":"2024-02-01"})", {}, {"T02"}},
      {R"({"source":"tab_produk","last_update":"2024-03-01 00:00:00"})", {}, {"T02"}},
      {R"({"source":"tab_produk","last_update":"2024-03-01 00:00:01"})", Retrieved()},  // never "Empty Data!"
      // The watermark is a bound value, never SQL text.
      {R"({"source":"tab_produk","last_update":"2099-01-01' OR '1'='1"})", Retrieved()},
      // The first pair of a name counts.
      {R"({"source":"nope","source":"tab_produk","last_update":"2000-01-01"})", Retrieved()},
      {R"({"source":"tab_produk","last_update":"2099-01-01","last_update":"2000-01-01"})", Retrieved()},
  };
  // Every case, refusals included, answers with status 200 and the JSON content type. Worked
  // watermarks: "2024-01-31" keeps T01, whose 17:45 change falls after that day's midnight.
  // "2024-02-01" drops T01 and keeps T02. "2024-03-01 00:00:00" still keeps T02, because a row
  // changed exactly at the watermark counts. One second later nothing matches, and the answer is
  // the empty success list, not another message. An object as watermark keeps both rows, as the
  // case's own comment explains.
  for (const auto& c : cases) {
    const auto r = Get("/tabgroup", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.contentType, "application/json; charset=\"UTF-8\"") << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    } else {
      EXPECT_EQ(Column(r.body, "kode_produk"), c.codes) << c.body;
      // rfind with position 0 only matches at the start, so this checks that the body begins with
      // the success envelope without fixing what follows the message.
      EXPECT_EQ(r.body.rfind(R"({"code":200,"status":true,"message":"Successfully Retrieved Data!")", 0), 0u);
    }
  }
  // After every case has run, including the source name carrying a DROP TABLE and the quoted
  // watermark, both seeded rows are still there.
  EXPECT_EQ(test::QueryValue("SELECT COUNT(*) FROM tab_produk"), "2");
}

TEST_F(ReferenceSync, EmptyBodyKeyAndNonObjectBodies) {
  // No content at all: status 200, the JSON content type, no envelope.
  const auto empty = Get("/tabgroup", "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.contentType, "application/json; charset=\"UTF-8\"");
  // A request with no content at all gets an empty body, not the empty success list that "{}"
  // gets.
  EXPECT_EQ(empty.body, "");

  // The exact envelope expected for a rejected key: status false, code 401 and an empty result
  // list.
  const std::string unauthorized = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";
  test::RequestOptions badKey;
  // Sixty-four 'a' characters serve as a key the server turns away. The bodies below include an
  // empty one and a JSON array, and each still gets 401. So the key is judged before the body is
  // read, and neither the empty answer nor the 500 of a non-object body shows through.
  badKey.key = std::string(64, 'a');
  for (const char* body : {"", R"({"source":"tab_produk","last_update":"2000-01-01"})", "[1]"}) {
    EXPECT_EQ(Get("/tabgroup", body, badKey).body, unauthorized) << body;
    EXPECT_EQ(Get("/DaftarGrup", body, badKey).body, unauthorized) << body;
  }
  // JSON that is no object is the error page, on every route of the engine.
  for (const char* path : {"/tabgroup", "/accgroup", "/rfpgroup", "/nasgroup", "/wilayah", "/kregroup",
                           "/CssGrup", "/DaftarGrup"}) {
    // Any well-formed JSON that is not an object, such as an array, a string, a number or null,
    // makes every route answer 500. The empty object "{}" instead names no source, so each route
    // answers with the empty success list.
    for (const char* body : {"[]", R"("tab_produk")", "5", "null"}) {
      EXPECT_EQ(Get(path, body).status, 500) << path << ' ' << body;
    }
    EXPECT_EQ(Get(path, "{}").body, Retrieved()) << path;
  }
}

// --------------------------------------------------- every table's row keys

// A row of every table, each column filled by its declared type: text with
// its own column's name (cut to the column's width), integers 7 (years 2019),
// floats 2.5, dates 2024-03-05, date-times 2024-03-05 14:05:09. A text column
// sent as a number holds 7. The expected object follows from the key list:
// unmarked keys carry the field text, the marks their forms.
struct TableCase {
  // The route the table is pulled from; exactly one route serves each table, as the test below
  // checks by asking the next route as well.
  const char* path;
  // The table name sent as "source"; it must match exactly and is also used to find the table's
  // catalogue query.
  const char* source;
  const char* keys;  // in order; "key <- column" where they differ, "(secret)" for a credential
};

const TableCase kTables[] = {
    {"/tabgroup", "tab_produk",
     "kode_produk, deskripsi_produk, suku_bunga_default (R), pph_default (R), kode_perk_hutang_pokok, "
     "kode_perk_hutang_bunga, kode_perk_biaya_bunga, kode_perk_pajak_bunga, kode_perk_pend_adm, "
     "kode_perk_pend_penutupan, setoran_minimum_default (R), saldo_minimum_default (R), type_bunga, "
     "saldo_min_bunga (R), adm_per_bulan (R), saldo_akhir_temp1 (R), saldo_akhir_temp2 (R), saldo_akhir_temp3 (R), "
     "saldo_akhir_temp4 (R), saldo_akhir_temp5 (R), tanggal_temp1 (D), jml_rekening_temp (I), persen_temp (R), "
     "tanggal_temp2 (D), kode_perk_kas, methode_hitung_bunga, format_buku (I), format_kartu (I), adm_penutupan (R), "
     "kode_simpanan, no_rekening_temp, jenis, total_simpanan_pokok (R), potongan (R), min_kena_pajak (R), "
     "adm_tab_pasif (R), jkw_tab_pasif (I), persen_insentif (R), kode_produk_alternatif, format_buku_rmb (I), "
     "setoran_pertama (R), saldo_tab_pasif (R), saldo_tutup_rekening (R), persen_premi (R), flg_aktif (I), "
     "last_update (D)"},
    {"/accgroup", "perkiraan",
     "KODE_PERK, NAMA_PERK, KODE_INDUK, LEVEL_PERK (I), G_OR_D, SALDO_AWAL (R), SALDO_DEBET (R), SALDO_KREDIT (R), "
     "SALDO_AKHIR (R), IS_BANK, D_OR_K, JUST_A_TRIGGER, TYPE_PERK, SALDO_AWAL_TEMP (R), SALDO_DEBET_TEMP (R), "
     "SALDO_KREDIT_TEMP (R), SALDO_AKHIR_TEMP (R), TANGGAL_TEMP (D), SALDO_AKHIR_TEMP1 (R), SALDO_AKHIR_TEMP2 (R), "
     "SALDO_AKHIR_TEMP3 (R), SALDO_AKHIR_TEMP4 (R), SALDO_AKHIR_TEMP5 (R), SALDO_AKHIR_TEMP6 (R), "
     "SALDO_AKHIR_TEMP7 (R), SALDO_AKHIR_TEMP8 (R), SALDO_AKHIR_TEMP9 (R), SALDO_AKHIR_TEMP10 (R), "
     "SALDO_AKHIR_TEMP11 (R), SALDO_AKHIR_TEMP12 (R), TANGGAL_TEMP1 (D), TANGGAL_TEMP2 (D), rencana (R), "
     "KODE_ALTERNATIF, KODE_KONSOLIDASI, SALDO_AWAL1 (R), SALDO_AWAL2 (R), SALDO_AWAL3 (R), SALDO_AWAL4 (R), "
     "SALDO_AWAL5 (R), SALDO_AWAL6 (R), SALDO_AWAL7 (R), SALDO_AWAL8 (R), SALDO_AWAL9 (R), SALDO_AWAL10 (R), "
     "SALDO_AWAL11 (R), SALDO_AWAL12 (R), saldo_001 (R), saldo_002 (R), saldo_003 (R), saldo_004 (R), "
     "saldo_005 (R), saldo_006 (R), saldo_007 (R), saldo_008 (R), saldo_009 (R), saldo_010 (R), saldo_011 (R), "
     "saldo_012 (R), saldo_013 (R), saldo_kons (R), ID_PERK (I), ID_INDUK (I), rencana_01 (R), rencana_02 (R), "
     "rencana_03 (R), rencana_04 (R), rencana_05 (R), rencana_06 (R), rencana_07 (R), rencana_08 (R), "
     "rencana_09 (R), rencana_10 (R), rencana_11 (R), rencana_12 (R), realisasi_bulanan (R), saldo_tahun_lalu (R), "
     "kode_kantor_perk, tahun (I), BARIS_KARTU (I), tgl_realisasi_perk (D), jkw_perk (I), suku_bunga_perk (R), "
     "sandi_bi, flag_blokir (I), ket_blokir, flag_posting (I), last_update (D)"},
    {"/rfpgroup", "rff_kode_bank",
     "id (I), sandi_bank, sandi, nama_singkat, nama_lengkap, bic, kode_bank_flip, selectable (I), last_update (D)"},
    {"/rfpgroup", "rff_kode_trans",
     "KODE_TRANS, DESKRIPSI_TRANS, DESKRIPSI_TRANS1, DESKRIPSI_TRANS2, DESKRIPSI_TRANS3, keterangan_trans, "
     "last_update (D)"},
    {"/rfpgroup", "rff_kode_transfer", "KODE_TRANS, DESKRIPSI_TRANS, keterangan_trans, last_update (D)"},
    {"/rfpgroup", "rff_kas_bank", "id (I), kode_kantor, kode_perk, deskripsi, last_update (D)"},
    {"/nasgroup", "css_kode_group1",
     "kode_group1, deskripsi_group1 <- DESKRIPSI_GROUP1, flg_aktif (I), last_update (T)"},
    {"/nasgroup", "css_kode_group2",
     "kode_group2, deskripsi_group2 <- DESKRIPSI_GROUP2, flg_aktif (I), last_update (T)"},
    {"/nasgroup", "css_kode_group3",
     "kode_group3, deskripsi_group3 <- DESKRIPSI_GROUP3, flg_aktif (I), last_update (T)"},
    {"/nasgroup", "css_kode_group4", "kode_group4, deskripsi_group4, flg_aktif (I), last_update (T)"},
    {"/nasgroup", "css_kode_group5", "kode_group5, deskripsi_group5, flg_aktif (I), last_update (T)"},
    {"/nasgroup", "css_frek_pemasukan_per_bulan",
     "kode_frek_pemasukan_per_bulan, desk_frek_pemasukan_per_bulan, last_update (D)"},
    {"/nasgroup", "css_frek_pengeluaran_per_bulan",
     "kode_frek_pengeluaran_per_bulan, desk_frek_pengeluaran_per_bulan, last_update (D)"},
    {"/nasgroup", "slik_ref_dati", "nomor (I), kode, nama, dati1, flg_aktif (I), last_update (D)"},
    {"/nasgroup", "css_pemasukan_per_bulan",
     "kode_pemasukan_per_bulan, desk_pemasukan_per_bulan, jml_min (R), jml_max (R), create_date (D), "
     "create_by (I), last_update (D), update_by (I), flg_aktif (I)"},
    {"/nasgroup", "css_pengeluaran_per_bulan",
     "kode_pengeluaran_per_bulan, desk_pengeluaran_per_bulan, last_update (D)"},
    {"/nasgroup", "css_sumber_dana_untuk_setoran",
     "kode_sumber_dana_untuk_setoran, desk_sumber_dana_untuk_setoran, last_update (D)"},
    {"/nasgroup", "css_sumber_penghasilan", "kode_sumber_penghasilan, desk_sumber_penghasilan, last_update (D)"},
    {"/wilayah", "app_provinsi",
     "id (I), id_provinsi (I), nama_provinsi, kode_provinsi, kode_dati, flg_aktif <- flag_aktif (I), "
     "last_update (T)"},
    {"/wilayah", "app_kabupaten",
     "id (I), id_provinsi (I), id_kabupaten (I), nama_kabupaten, sandi_dati2, flg_aktif <- flag_aktif (I), "
     "last_update (T)"},
    {"/wilayah", "app_kecamatan",
     "id (I), id_provinsi (I), id_kabupaten (I), id_kecamatan (I), nama_kecamatan, flg_aktif <- flag_aktif (I), "
     "last_update (T)"},
    {"/wilayah", "app_kelurahan",
     "id (I), id_provinsi (I), id_kabupaten (I), id_kecamatan (I), id_kelurahan, nama_kelurahan, kode_pos, "
     "flg_aktif <- flag_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group1", "kode_group1, deskripsi_group1, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group2", "kode_group2, deskripsi_group2, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group3", "kode_group3, deskripsi_group3, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group4", "kode_group4, deskripsi_group4, jenis_mitra, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group5",
     "kode_group5, deskripsi_group5, no_id <- no_id_group5, no_hp <- telpon_group5, jenis_mitra, flg_aktif (I), "
     "last_update (T)"},
    {"/kregroup", "kre_kode_group6", "kode_group6, deskripsi_group6, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group7", "kode_group7, deskripsi_group7, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group8",
     "kode_group8, deskripsi_group8, alamat, telpon, fax_mail, email, flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_group9",
     "kode_group9, deskripsi_group9, kode_group8, kode_group1, kode_kantor, no_surat_developer, upline, "
     "perwakilan_developer, jabatan_perwakilan_developer, no_surat_instansi, nama_instansi, "
     "tgl_perjanjian_instansi (D), no_rekening_aktif, porsi_no_rekening_aktif (F), no_rekening_escrows, "
     "porsi_no_rekening_escrows (F), latitude (F), longitude (F), radius (F), flg_aktif (I), last_update (T)"},
    {"/kregroup", "kre_kode_asuransi",
     "kode_asuransi <- KODE_ASURANSI, deskripsi_asuransi <- DESKRIPSI_ASURANSI, email, flg_aktif (I), "
     "last_update (T)"},
    {"/kregroup", "hari_libur", "id, tgl (D), keterangan, potong_cuti_massal, last_update (T)"},
    {"/kregroup", "kre_kode_satuan_waktu",
     "KODE_SATUAN_WAKTU, DESKRIPSI_SATUAN_WAKTU, kode_satuan_bi, last_update (D)"},
    {"/kregroup", "kre_kode_type", "KODE_TYPE_KREDIT, DESKRIPSI_TYPE_KREDIT, flg_aktif (I), last_update (D)"},
    {"/kregroup", "kre_produk",
     "kode_produk, DESKRIPSI_PRODUK, kode_integrasi_default, TYPE_KREDIT_DEFAULT, KODE_PERK_KREDIT, "
     "KODE_PERK_PROVISI, KODE_PERK_MATERAI, KODE_PERK_NOTARIEL, KODE_PERK_PREMI, KODE_PERK_ADM_LAINNYA, "
     "KODE_PERK_BUNGA, KODE_PERK_DENDA, SALDO_AKHIR_TEMP1 (R), SALDO_AKHIR_TEMP2 (R), SALDO_AKHIR_TEMP3 (R), "
     "SALDO_AKHIR_TEMP4 (R), SALDO_AKHIR_TEMP5 (R), TANGGAL_TEMP1 (D), TANGGAL_TEMP2 (D), JML_REKENING_TEMP (I), "
     "PERSEN_TEMP (R), KODE_PERK_KAS, KODE_PERK_BUNGA_YAD, KODE_PERK_BIAYA_BUNGA, KODE_PERK_TITIPAN_ANGSURAN, "
     "KODE_PERK_PPAP, kode_pembiayaan, FORMAT_KARTU (I), suku_bunga_default (R), KODE_PRODUK_ALTERNATIF, "
     "perc_denda_default (R), grace_period_default (I), jml_angsuran_default (I), provisi_amortisasi (I), "
     "flg_aktif (I), flg_sefin (I), type_produk (I), last_update (D)"},
    {"/kregroup", "slik_ref_sektor_ekonomi", "nomor, kode, nama, kode_old, level_cdd, flg_aktif (I), last_update (D)"},
    {"/kregroup", "kre_kode_jenis_penggunaan",
     "KODE_JENIS_PENGGUNAAN, DESKRIPSI_JENIS_PENGGUNAAN, last_update (D)"},
    {"/kregroup", "kre_kode_jenis_agunan",
     "KODE_JENIS_AGUNAN, DESKRIPSI_JENIS_AGUNAN, PERSEN_DEFAULT (R), flg_aktif (I), last_update (D)"},
    {"/CssGrup", "css_jenis_debitur", "kode_jenis_debitur, deskripsi_jenis_debitur, last_update (T)"},
    {"/CssGrup", "css_kode_agama", "deskripsi <- DESKRIPSI, last_update (T)"},
    {"/CssGrup", "css_kode_gol_debitur", "kode_gol_debitur, deskripsi_gol_debitur, last_update (T)"},
    {"/CssGrup", "css_kode_hub_dengan_bank", "KODE_HUB_DENGAN_BANK, DESKRIPSI_HUB_DENGAN_BANK, last_update (T)"},
    {"/CssGrup", "css_kode_jenis_identitas", "jenis_id, nama_identitas, flg_aktif (I), last_update (T)"},
    {"/CssGrup", "css_kode_kecamatan", "kode_kecamatan, deskripsi_kode_kecamatan, last_update (D)"},
    {"/CssGrup", "css_kode_negara", "kode_negara, nama_negara, last_update (D)"},
    {"/CssGrup", "css_kode_pekerjaan", "KODE_PEKERJAAN, DESKRIPSI_PEKERJAAN, last_update (D)"},
    {"/CssGrup", "css_kode_propvinsi", "KODE_PROVINSI, NAMA_PROVINSI, last_update (D)"},
    {"/CssGrup", "css_kode_status_gelar", "KODE_STATUS_GELAR, DESKRIPSI_KODE_STATUS_GELAR, last_update (D)"},
    {"/CssGrup", "css_kode_tempat_usaha", "KODE_TEMPAT_USAHA, DESKRIPSI_TEMPAT_USAHA, last_update (D)"},
    {"/DaftarGrup", "daftar_barang_inventaris",
     "Inventaris_id, Nama_Barang, JKW, kode_perk, nilai_buku (R), nilai_awal (R), satuan_waktu, PHOTO, "
     "TANGGAL_AWAL (D), last_update (T)"},
    {"/DaftarGrup", "daftar_blacklist2",
     "nasabah_id, no_rekening, no_spk, kode_produk, nama_nasabah, kode_kantor, jml_pinjaman (R), tunggakan (R), "
     "tgl_realisasi (D), tgl_jatuh_tempo (D), npwp, deskripsi_ringkas, keterangan, alamat, last_update (T)"},
    {"/DaftarGrup", "daftar_checklist",
     "no_rekening, id_checklist, flg_cek (N), tgl_terima (D), notes, user, last_update (T)"},
    {"/DaftarGrup", "daftar_kunjungan",
     "no_rekening, kode_produk, ang_ke (N), no_tts, tgl_tts (D), tgl_exp (D), tgl_kunjungan (D), kode_kolektor, "
     "tgl_jt_tempo (D), user, tgl_buat (D), tgl_use (D), jumlah (F), otorisator, last_update (T)"},
    {"/DaftarGrup", "daftar_lembaga",
     "LEMBAGA_ID, LEMBAGA_NAMA, LEMBAGA_ALAMAT, LEMBAGA_KOTA, LEMBAGA_USERID, LEMBAGA_PASSWORD (secret), "
     "last_update (T)"},
    {"/DaftarGrup", "daftar_lkm",
     "LKM_ID, LKM_NAMA, LKM_ALAMAT, LKM_KOTA, LKM_USERID, LKM_PASSWORD (secret), last_update (T)"},
    {"/DaftarGrup", "daftar_pep",
     "pep_id, nama, tempat_lahir, tgl_lahir (D), usia (N), agama, alamat, email, no_anggota, jabtan, komisi, "
     "fraksi, dapil, periode_awal (I), periode_akhir (I), wilayah_anggota, status, user_id, created_at (T), "
     "updated_at (T), last_update (T)"},
    {"/DaftarGrup", "daftar_wo",
     "nama_nasabah, no_rekening, tgl_wo (D), saldo_awal (F), saldo_akhir (F), kode_kantor, keterangan, "
     "kretrans_id, last_update (T)"},
    {"/DaftarGrup", "daftar_wo_detail", "no_rekening, tgl_bayar (D), jml_bayar (F), no, last_update (T)"},
};

// key is the name in the answer, column is the catalogue field that feeds it, and mark is the text
// inside the parentheses, left empty when there are none.
struct ListedKey {
  std::string key, column, mark;
};

// Strips only spaces, not tabs or newlines. An all-space string has no first non-space, so it
// becomes "" instead of a negative-length substring.
std::string Trimmed(std::string s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Splits the key list on commas, so no entry may contain one. For "pph_default (R)" (15
// characters) the " (" sits at index 11, and the mark is substr(13, 15-11-3) = "R", dropping the
// closing parenthesis. The mark comes off before the arrow is looked for. So "no_hp <-
// telpon_group5" gives key no_hp and column telpon_group5, and an entry with no arrow uses one
// name for both.
std::vector<ListedKey> ParseList(const std::string& list) {
  std::vector<ListedKey> out;
  std::size_t start = 0;
  while (start < list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = Trimmed(list.substr(start, comma - start));
    ListedKey k;
    if (const auto open = entry.find(" ("); open != std::string::npos) {
      k.mark = entry.substr(open + 2, entry.size() - open - 3);
      entry = entry.substr(0, open);
    }
    if (const auto arrow = entry.find(" <- "); arrow != std::string::npos) {
      k.key = entry.substr(0, arrow);
      k.column = entry.substr(arrow + 4);
    } else {
      k.key = k.column = entry;
    }
    out.push_back(k);
    // After the last entry comma equals the list's size, so start moves past the end and the loop
    // stops; an empty list gives no keys.
    start = comma + 1;
  }
  return out;
}

// The reference catalogue's query of a table (other areas may read the same
// table with fewer columns).
const QueryDef& QueryOfTable(const std::string& table) {
  // Returns the first catalogue query that reads the table and whose source contains
  // "reference_sync"; the exception thrown when none matches fails the calling test, not just this
  // table.
  for (const auto& q : Catalogue::Get().queries())
    if (q.table == table && q.source.find("reference_sync") != std::string::npos) return q;
  throw std::runtime_error("no query reads " + table);
}

// The catalogue's own integer test, so Fill and Expected treat every integer type, Word included,
// the way the catalogue does.
bool IsInteger(FieldType t) { return IsIntegerType(t); }

// Cuts the column name to the declared width when that width is positive and shorter. A width of 4
// turns "kode_produk" into "kode", while a width of 0 leaves the whole name, so an inserted text
// always fits its column.
std::string FilledText(const FieldDef& f) {
  return f.size > 0 && static_cast<std::size_t>(f.size) < f.name.size() ? f.name.substr(0, f.size) : f.name;
}

// The SQL literal of a column's filled value.
std::string Fill(const FieldDef& f, bool numberText) {
  if (numberText) return "'7'";
  switch (f.type) {
    case FieldType::Float: return "2.5";
    case FieldType::Word: return "2019";
    case FieldType::Date: return "'2024-03-05'";
    case FieldType::DateTime: return "'2024-03-05 14:05:09'";
    default: return IsInteger(f.type) ? "7" : "'" + FilledText(f) + "'";
  }
}

// The JSON token a key of the filled row is expected to carry.
std::string Expected(const FieldDef& f, const std::string& mark) {
  // A credential key is expected empty whatever its column holds, so the filled column name never
  // reaches the answer.
  if (mark == "secret") return R"("")";
  // Integer form: the number 2019 for a Word column, 7 for other integer columns.
  if (mark == "I") return f.type == FieldType::Word ? "2019" : "7";
  // R sends a whole number: the filled 2.5 rounds to 2, half going to the even neighbour, as the
  // edge cases below check with 5.5 and 6.5 both giving 6.
  if (mark == "R") return "2";
  if (mark == "F") return "2.5";
  if (mark == "D") return R"("2024-03-05")";
  if (mark == "T") return R"("2024-03-05 14:05:09")";
  // N reads a number out of the text '7' that Fill stored for such columns, and sends it as the
  // bare number 7.
  if (mark == "N") return "7";
  // Any mark other than those above fails here, so a mistyped mark in the key list is reported by
  // column name instead of falling through to field text.
  EXPECT_EQ(mark, "") << f.name;
  // Without a mark the key carries the field's text: a float as "2.5", a date as "03\/05\/2024"
  // with its slashes escaped and a time added for a date-time, an integer as the quoted "7", and
  // text as its filled name.
  switch (f.type) {  // field text
    case FieldType::Float: return R"("2.5")";
    case FieldType::Date: return R"("03\/05\/2024")";
    case FieldType::DateTime: return R"("03\/05\/2024 14:05:09")";
    default: return IsInteger(f.type) ? R"("7")" : "\"" + FilledText(f) + "\"";
  }
}

TEST_F(ReferenceSync, EveryTableSendsItsKeysInTheirForms) {
  // perRoute[r] counts the tables listed for routes[r]; the two arrays share one order, which the
  // final count check relies on.
  std::size_t perRoute[8] = {};
  const char* routes[] = {"/tabgroup", "/accgroup", "/rfpgroup", "/nasgroup",
                          "/wilayah",  "/kregroup", "/CssGrup",  "/DaftarGrup"};
  for (const auto& c : kTables) {
    SCOPED_TRACE(std::string(c.path) + " " + c.source);
    const QueryDef& q = QueryOfTable(c.source);
    const std::vector<ListedKey> keys = ParseList(c.keys);
    // Finds the declared field behind a listed column; a key list naming a column the query does
    // not declare throws and fails the test for that table.
    auto field = [&](const std::string& column) -> const FieldDef& {
      for (const auto& f : q.fields)
        if (f.name == column) return f;
      throw std::runtime_error(q.name + " declares no " + column);
    };
    std::string columns, values;
    // Builds one INSERT that fills every field the query declares, with backticked names. Columns
    // that are read but never listed as keys are filled too, so the read cannot fail on them.
    for (const auto& f : q.fields) {
      bool numberText = false;
      for (const auto& k : keys) numberText = numberText || (k.column == f.name && k.mark == "N");
      columns += (columns.empty() ? "`" : ", `") + f.name + "`";
      values += (values.empty() ? "" : ", ") + Fill(f, numberText);
    }
    // Each table holds exactly this one row when it is pulled, so the answer must be exactly that
    // row.
    RunSql(std::string("DELETE FROM `") + c.source + "`; INSERT INTO `" + c.source + "` (" + columns +
               ") VALUES (" + values + ");",
           "vzq_online");
    // Assembles the expected object in list order; once "{" has grown past one character a key is
    // already in, so later keys are prefixed with a comma.
    std::string row = "{";
    for (const auto& k : keys) {
      row += (row.size() > 1 ? ",\"" : "\"") + k.key + "\":" + Expected(field(k.column), k.mark);
    }
    row += "}";
    // The filled row is compared against the whole answer, so every key must appear in order with
    // the exact form, and nothing extra is allowed.
    EXPECT_EQ(Get(c.path, Pull(c.source)).body, Retrieved(row));
    // The same row is past a later watermark, and no other route serves the table.
    EXPECT_EQ(Get(c.path, Pull(c.source, "2024-03-05 14:05:10")).body, Retrieved());
    // Finds this table's route and counts it, then pulls the same source from the next route in
    // the cycle, wrapping at 8 so that /DaftarGrup is checked against /tabgroup; that route must
    // answer with the empty list.
    for (std::size_t r = 0; r < 8; ++r) {
      if (std::string(routes[r]) != c.path) continue;
      ++perRoute[r];
      EXPECT_EQ(Get(routes[(r + 1) % 8], Pull(c.source)).body, Retrieved()) << routes[(r + 1) % 8];
    }
  }
  // 59 tables, as many on each route as its list holds.
  EXPECT_EQ(std::vector<std::size_t>(perRoute, perRoute + 8),
            (std::vector<std::size_t>{1, 1, 4, 12, 4, 17, 11, 9}));
}


// ------------------------------------------------------- values at the edges

TEST_F(ReferenceSync, ValuesAtTheEdgesOfTheirForms) {
  // Each insert is the column list and VALUES placed after INSERT INTO the table, so columns it
  // does not name take whatever the table gives them. Rounding worked through: 6.5 and 5.5 both
  // give 6, 5.75 gives 6 and -2.5 gives -2. Likewise 10.5 gives 10, 11.5 gives 12 and 12.5 gives
  // 12. 3000000000.5 gives 3000000000, past 32 bits without wrapping, and a NULL number sends 0.
  struct Case {
    const char* path;
    const char* source;
    const char* insert;  // the table's only row
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      // Rounded to a whole number, half to the even neighbour; beyond 32 bits whole.
      {"/tabgroup", "tab_produk", "(kode_produk, suku_bunga_default, last_update) VALUES ('T', 6.5, '2024-05-01')",
       "suku_bunga_default", JsonKind::Number, "6"},
      {"/tabgroup", "tab_produk", "(kode_produk, suku_bunga_default, last_update) VALUES ('T', 5.5, '2024-05-01')",
       "suku_bunga_default", JsonKind::Number, "6"},
      {"/tabgroup", "tab_produk", "(kode_produk, suku_bunga_default, last_update) VALUES ('T', 5.75, '2024-05-01')",
       "suku_bunga_default", JsonKind::Number, "6"},
      {"/tabgroup", "tab_produk", "(kode_produk, pph_default, last_update) VALUES ('T', -2.5, '2024-05-01')",
       "pph_default", JsonKind::Number, "-2"},
      {"/tabgroup", "tab_produk", "(kode_produk, potongan, last_update) VALUES ('T', 3000000000.5, '2024-05-01')",
       "potongan", JsonKind::Number, "3000000000"},
      {"/tabgroup", "tab_produk", "(kode_produk, potongan, last_update) VALUES ('T', NULL, '2024-05-01')",
       "potongan", JsonKind::Number, "0"},
      {"/kregroup", "kre_produk", "(kode_produk, suku_bunga_default, last_update) VALUES ('K', 12.5, '2024-05-01')",
       "suku_bunga_default", JsonKind::Number, "12"},
      {"/nasgroup", "css_pemasukan_per_bulan",
       "(kode_pemasukan_per_bulan, jml_max, last_update) VALUES ('P', 10.5, '2024-05-01')", "jml_max",
       JsonKind::Number, "10"},
      {"/nasgroup", "css_pemasukan_per_bulan",
       "(kode_pemasukan_per_bulan, jml_max, last_update) VALUES ('P', 11.5, '2024-05-01')", "jml_max",
       JsonKind::Number, "12"},
      {"/DaftarGrup", "daftar_blacklist2", "(no_rekening, tunggakan, last_update) VALUES ('R', 12.5, '2024-05-01')",
       "tunggakan", JsonKind::Number, "12"},
      // Decimals in the general format.
      {"/kregroup", "kre_kode_group9", "(kode_group9, latitude, last_update) VALUES ('G', -6.2, '2024-05-01')",
       "latitude", JsonKind::Number, "-6.2"},
      {"/kregroup", "kre_kode_group9", "(kode_group9, radius, last_update) VALUES ('G', 0.00005, '2024-05-01')",
       "radius", JsonKind::Number, "5E-5"},
      {"/kregroup", "kre_kode_group9", "(kode_group9, radius, last_update) VALUES ('G', NULL, '2024-05-01')",
       "radius", JsonKind::Number, "0"},
      {"/DaftarGrup", "daftar_wo", "(no_rekening, saldo_akhir, last_update) VALUES ('R', 12.75, '2024-05-01')",
       "saldo_akhir", JsonKind::Number, "12.75"},
      // Dates: the date alone, with its time, and NULL.
      {"/tabgroup", "tab_produk", "(kode_produk, last_update) VALUES ('T', '2024-01-31 17:45:00')", "last_update",
       JsonKind::String, "2024-01-31"},
      {"/tabgroup", "tab_produk", "(kode_produk, tanggal_temp1, last_update) VALUES ('T', NULL, '2024-05-01')",
       "tanggal_temp1", JsonKind::String, "1899-12-30"},
      {"/nasgroup", "css_kode_group4", "(kode_group4, last_update) VALUES ('G', '2024-02-01 13:05:09')",
       "last_update", JsonKind::String, "2024-02-01 13:05:09"},
      {"/nasgroup", "css_kode_group4", "(kode_group4, last_update) VALUES ('G', '2024-02-01 00:00:00')",
       "last_update", JsonKind::String, "2024-02-01 00:00:00"},
      {"/nasgroup", "css_sumber_penghasilan",
       "(kode_sumber_penghasilan, last_update) VALUES ('S', '2024-02-01 13:05:09')", "last_update",
       JsonKind::String, "2024-02-01"},
      {"/kregroup", "hari_libur", "(id, tgl, last_update) VALUES (7, '2024-03-05', '2024-05-01 08:00:00')", "tgl",
       JsonKind::String, "2024-03-05"},
      {"/DaftarGrup", "daftar_pep", "(pep_id, created_at, usia, last_update) VALUES (1, NULL, '40', '2024-05-01')",
       "created_at", JsonKind::String, "1899-12-30 00:00:00"},
      // Integers sent as their text, and as numbers.
      {"/kregroup", "hari_libur", "(id, last_update) VALUES (7, '2024-05-01')", "id", JsonKind::String, "7"},
      {"/DaftarGrup", "daftar_pep", "(pep_id, usia, last_update) VALUES (12, '40', '2024-05-01')", "pep_id",
       JsonKind::String, "12"},
      {"/DaftarGrup", "daftar_pep", "(pep_id, usia, periode_awal, last_update) VALUES (1, '40', 2019, '2024-05-01')",
       "periode_awal", JsonKind::Number, "2019"},
      {"/DaftarGrup", "daftar_pep", "(pep_id, usia, periode_akhir, last_update) VALUES (1, '40', NULL, '2024-05-01')",
       "periode_akhir", JsonKind::Number, "0"},
      {"/wilayah", "app_provinsi", "(id, flag_aktif, last_update) VALUES (1, 1, '2024-05-01')", "flg_aktif",
       JsonKind::Number, "1"},
      {"/wilayah", "app_provinsi", "(id, flag_aktif, last_update) VALUES (1, NULL, '2024-05-01')", "flg_aktif",
       JsonKind::Number, "0"},
      // Numbers read from text.
      {"/DaftarGrup", "daftar_checklist",
       "(no_rekening, id_checklist, flg_cek, last_update) VALUES ('R', 1, '1', '2024-05-01')", "flg_cek",
       JsonKind::Number, "1"},
      {"/DaftarGrup", "daftar_kunjungan", "(no_tts, ang_ke, last_update) VALUES ('K', '012', '2024-05-01')",
       "ang_ke", JsonKind::Number, "12"},
      {"/DaftarGrup", "daftar_pep", "(pep_id, usia, last_update) VALUES (1, '-1', '2024-05-01')", "usia",
       JsonKind::Number, "-1"},
      // Texts: NULL, padding, bytes of a picture, credentials.
      {"/nasgroup", "css_kode_group1", "(kode_group1, DESKRIPSI_GROUP1, last_update) VALUES ('A  ', NULL, '2024-05-01')",
       "deskripsi_group1", JsonKind::String, ""},
      {"/nasgroup", "css_kode_group1", "(kode_group1, last_update) VALUES ('A  ', '2024-05-01')", "kode_group1",
       JsonKind::String, "A"},
      {"/kregroup", "kre_kode_group8",
       "(kode_group8, alamat, last_update) VALUES ('G', 'Jl. Merdeka 1 / RT 2  ', '2024-05-01')", "alamat",
       JsonKind::String, "Jl. Merdeka 1 / RT 2  "},
      {"/DaftarGrup", "daftar_barang_inventaris",
       "(Inventaris_id, PHOTO, last_update) VALUES (1, X'80E9', '2024-05-01')", "PHOTO", JsonKind::String,
       "\xE2\x82\xAC\xC3\xA9"},
      {"/DaftarGrup", "daftar_lembaga", "(LEMBAGA_ID, LEMBAGA_PASSWORD, last_update) VALUES ('L', 'rahasia', '2024-05-01')",
       "LEMBAGA_PASSWORD", JsonKind::String, ""},
      {"/DaftarGrup", "daftar_lkm", "(LKM_ID, LKM_USERID, LKM_PASSWORD, last_update) VALUES ('L', 'u', 'rahasia', '2024-05-01')",
       "LKM_PASSWORD", JsonKind::String, ""},
      {"/DaftarGrup", "daftar_lkm", "(LKM_ID, LKM_USERID, LKM_PASSWORD, last_update) VALUES ('L', 'u', 'rahasia', '2024-05-01')",
       "LKM_USERID", JsonKind::String, "u"},
  };
  // Every daftar_pep insert sets usia, and every daftar_kunjungan insert sets ang_ke, to a numeric
  // text. Both keys are read as numbers from text, and a NULL or non-numeric value there fails the
  // whole read, as a later test shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.insert);
    RunSql(std::string("DELETE FROM `") + c.source + "`; INSERT INTO `" + c.source + "` " + c.insert + ";",
           "vzq_online");
    // Float keys use the general format: -6.2 stays -6.2 and 0.00005 comes out as "5E-5". A NULL
    // date is sent as "1899-12-30", and a NULL date-time as that day at 00:00:00. D keys drop the
    // time of day, while T keys keep it, midnight included.
    const JsonValue v = Json(Get(c.path, Pull(c.source)).body);
    const JsonValue* result = v.find("result");
    // ASSERT stops the whole test here, so later cases are not run against a read that returned no
    // rows or several rows.
    ASSERT_TRUE(result != nullptr && result->items.size() == 1u);
    const JsonValue* f = result->items[0].find(c.key);
    ASSERT_NE(f, nullptr) << c.key;
    // Kind and text are checked separately. The hari_libur id 7 arrives as the string "7" while
    // periode_awal arrives as the number 2019. Text read as a number loses its form: '012' becomes
    // 12 and '-1' becomes -1. The fixed-width 'A  ' loses its trailing blanks while the address
    // keeps its own. Both passwords come back empty even when 'rahasia' is stored, and LKM_USERID
    // passes through.
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
}

TEST_F(ReferenceSync, RenamedKeysLeaveNoTraceOfTheirColumns) {
  // Each row also fills columns that no key sends, such as kode_kantor, created_by, alamat_group5,
  // npwp and kode_perk. Those values, and the source names of the renamed columns, would make the
  // exact comparison below fail if they showed up.
  RunSql(R"(
    DELETE FROM css_kode_group1; DELETE FROM app_provinsi; DELETE FROM kre_kode_group5; DELETE FROM kre_kode_asuransi;
    INSERT INTO css_kode_group1 (kode_group1, DESKRIPSI_GROUP1, flg_aktif, kode_kantor, last_update)
    VALUES ('G1', 'Pegawai', 1, '001', '2024-05-01');
    INSERT INTO app_provinsi (id, id_provinsi, nama_provinsi, flag_aktif, kode_provinsi, kode_dati, created_by, last_update)
    VALUES (1, 32, 'Jawa Barat', 1, '32', '0100', 9, '2024-05-01');
    INSERT INTO kre_kode_group5 (kode_group5, deskripsi_group5, no_id_group5, telpon_group5, jenis_mitra, flg_aktif,
                                 alamat_group5, npwp, last_update)
    VALUES ('M5', 'Mitra', '3201', '0812', 'K', 1, 'Jl. A', '01.234', '2024-05-01');
    INSERT INTO kre_kode_asuransi (KODE_ASURANSI, DESKRIPSI_ASURANSI, email, flg_aktif, kode_perk, last_update)
    VALUES ('A1', 'Asuransi', 'a@b.c', 1, '101', '2024-05-01 10:00:00');
  )", "vzq_online");
  struct Case {
    const char* path;
    const char* source;
    std::string row;
  } cases[] = {
      {"/nasgroup", "css_kode_group1",
       R"({"kode_group1":"G1","deskripsi_group1":"Pegawai","flg_aktif":1,"last_update":"2024-05-01 00:00:00"})"},
      {"/wilayah", "app_provinsi",
       R"({"id":1,"id_provinsi":32,"nama_provinsi":"Jawa Barat","kode_provinsi":"32","kode_dati":"0100",)"
       R"("flg_aktif":1,"last_update":"2024-05-01 00:00:00"})"},
      {"/kregroup", "kre_kode_group5",
       R"({"kode_group5":"M5","deskripsi_group5":"Mitra","no_id":"3201","no_hp":"0812","jenis_mitra":"K",)"
       R"("flg_aktif":1,"last_update":"2024-05-01 00:00:00"})"},
      {"/kregroup", "kre_kode_asuransi",
       R"({"kode_asuransi":"A1","deskripsi_asuransi":"Asuransi","email":"a@b.c","flg_aktif":1,)"
       R"("last_update":"2024-05-01 10:00:00"})"},
  };
  // Whole-answer equality: the renamed keys appear in the answer only under their new names, at
  // their listed positions, and the date-only last_update '2024-05-01' comes back as "2024-05-01
  // 00:00:00" for these date-time keys.
  for (const auto& c : cases) EXPECT_EQ(Get(c.path, Pull(c.source)).body, Retrieved(c.row)) << c.source;
}

// ----------------------------------------------------------------- failures

TEST_F(ReferenceSync, RowThatHoldsNoNumberFailsTheWholeRead) {
  // Only the first case holds a numeric flg_cek. A second row with 'Y' fails the read even though
  // the first row is good. So do an empty string, a NULL, the fraction '1.5' and the word 'empat'.
  struct Case {
    const char* source;
    const char* rows;
    int status;
  } cases[] = {
      {"daftar_checklist", "(no_rekening, id_checklist, flg_cek, last_update) VALUES ('R', 1, '1', '2024-05-01')", 200},
      {"daftar_checklist",
       "(no_rekening, id_checklist, flg_cek, last_update) VALUES ('R', 1, '1', '2024-05-01'), "
       "('R', 2, 'Y', '2024-05-02')",
       500},
      {"daftar_checklist", "(no_rekening, id_checklist, flg_cek, last_update) VALUES ('R', 1, '', '2024-05-01')", 500},
      {"daftar_checklist", "(no_rekening, id_checklist, flg_cek, last_update) VALUES ('R', 1, NULL, '2024-05-01')", 500},
      {"daftar_kunjungan", "(no_tts, ang_ke, last_update) VALUES ('K', '1.5', '2024-05-01')", 500},
      {"daftar_pep", "(pep_id, usia, last_update) VALUES (1, 'empat', '2024-05-01')", 500},
  };
  // The tables keep the last row each case inserted. The 'empat' row of daftar_pep, changed on
  // 2024-05-01, is still there afterwards, and the closing watermark of 2024-06-01 steps past it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    RunSql(std::string("DELETE FROM `") + c.source + "`; INSERT INTO `" + c.source + "` " + c.rows + ";",
           "vzq_online");
    // All these tables are served by /DaftarGrup, so every case pulls from that route.
    const auto r = Get("/DaftarGrup", Pull(c.source));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 500) {
      // A failed read carries no "code" key, so neither the envelope nor a partial list is sent;
      // the body instead holds the integer conversion error.
      EXPECT_EQ(r.body.find("\"code\""), std::string::npos) << r.body;  // no envelope, no row
      EXPECT_NE(r.body.find("is not a valid integer value"), std::string::npos) << r.body;
    }
  }
  // A watermark past the failing row leaves it out, and the read answers.
  EXPECT_EQ(Column(Get("/DaftarGrup", Pull("daftar_pep", "2024-06-01")).body, "pep_id"),
            std::vector<std::string>{});
}

TEST_F(ReferenceSync, ColumnTheQueryReadsButTheTableLacksFailsTheRead) {
  RunSql("DELETE FROM css_kode_group1; INSERT INTO css_kode_group1 (kode_group1, last_update) VALUES ('G', '2024-05-01');",
         "vzq_online");
  // First confirms the read succeeds with the column present, so the 500 below can only come from
  // the dropped column.
  EXPECT_EQ(Get("/nasgroup", Pull("css_kode_group1")).status, 200);
  // kode_kantor is a column the query reads but never sends as a key, so only the read itself
  // depends on it.
  RunSql("ALTER TABLE css_kode_group1 DROP COLUMN kode_kantor", "vzq_online");  // read, never sent
  const auto r = Get("/nasgroup", Pull("css_kode_group1"));
  // The column is put back before any check runs, since the suite shares one schema and later
  // tests read this table.
  RunSql("ALTER TABLE css_kode_group1 ADD COLUMN kode_kantor CHAR(4)", "vzq_online");
  EXPECT_EQ(r.status, 500);
  // The failure body names the column that is missing.
  EXPECT_NE(r.body.find("kode_kantor"), std::string::npos) << r.body;
  // With the column back, the same pull succeeds again, so the failure was due only to the missing
  // column.
  EXPECT_EQ(Get("/nasgroup", Pull("css_kode_group1")).status, 200);
}

// ------------------------------------------------------------- many rows

TEST_F(ReferenceSync, NamedListsSendAThousandOldestChangeFirst) {
  // 1001 changed visits, the newest inserted first; the list sends the 1000
  // oldest, so a client that moves its watermark to the last row loses none.
  RunSql(R"(
    SET SESSION max_recursive_iterations = 5000;
    DELETE FROM daftar_kunjungan;
    INSERT INTO daftar_kunjungan (no_tts, ang_ke, last_update)
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
    SELECT CONCAT('V', LPAD(i, 4, '0')), '1', TIMESTAMP('2024-01-01') + INTERVAL (1001 - i) MINUTE FROM n;
    DELETE FROM hari_libur;
    INSERT INTO hari_libur (id, tgl, last_update)
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
    SELECT i, '2024-01-01', '2024-01-01' FROM n;
  )", "vzq_online");
  // Row i gets the change time 2024-01-01 plus (1001 - i) minutes, so V1001 is the oldest and
  // V0001 the newest, with LPAD turning 2 into "0002". Sent oldest first and capped at 1000, the
  // list runs from V1001 down to V0002, leaving out only V0001. The session's recursion limit is
  // raised so that the 1001-step recursive query can run.
  const auto visits = Column(Get("/DaftarGrup", Pull("daftar_kunjungan")).body, "no_tts");
  ASSERT_EQ(visits.size(), 1000u);
  EXPECT_EQ(visits.front(), "V1001");
  EXPECT_EQ(visits.back(), "V0002");
  // The code tables have no cap.
  EXPECT_EQ(Column(Get("/kregroup", Pull("hari_libur")).body, "id").size(), 1001u);
}

// Twelve threads each make 25 pulls, 300 requests in all. Thread t starts at entry t mod 4 of the
// four pulls and walks round them, so every source is in flight on several threads at once.
TEST_F(ReferenceSync, ConcurrentPullsKeepTheirOwnSources) {
  RunSql(R"(
    DELETE FROM css_kode_group1; DELETE FROM css_kode_group2; DELETE FROM css_jenis_debitur;
    INSERT INTO css_kode_group1 (kode_group1, last_update) VALUES ('ONE', '2024-05-01');
    INSERT INTO css_kode_group2 (kode_group2, last_update) VALUES ('TWO', '2024-05-01');
    INSERT INTO css_jenis_debitur (kode_jenis_debitur, last_update) VALUES ('DEB', '2024-05-01');
  )", "vzq_online");
  struct Pulled {
    const char* path;
    const char* source;
    std::string answerStart;
  } pulls[] = {
      {"/nasgroup", "css_kode_group1", R"({"kode_group1":"ONE")"},
      {"/nasgroup", "css_kode_group2", R"({"kode_group2":"TWO")"},
      {"/CssGrup", "css_jenis_debitur", R"({"kode_jenis_debitur":"DEB")"},
      {"/nasgroup", "css_jenis_debitur", ""},  // not this route's table
  };
  // Incremented from all the threads at once, hence atomic; it is read only after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    // Captures the pulls, the counter and the fixture by reference; t is copied so that each
    // thread keeps its own starting offset.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const auto& p = pulls[(t + i) % 4];
        const auto r = test::Send(server.port(), "GET", p.path, Pull(p.source));
        const std::string empty = Retrieved();
        // Drops the last two characters of the empty answer, taken as the close of its empty list,
        // and appends the row's opening. This gives the prefix that a one-row answer for that
        // source must start with.
        const std::string want = empty.substr(0, empty.size() - 2) + p.answerStart;
        // The table pulled from the wrong route must get exactly the empty answer, and every other
        // pull must start with its own table's row. Any other body counts as wrong, including a
        // row from another thread's table.
        if (p.answerStart.empty() ? r.body != empty : r.body.rfind(want, 0) != 0) ++wrong;
      }
    });
  }
  // Every thread is joined before the counter is read, so all 300 outcomes are counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace lumora
