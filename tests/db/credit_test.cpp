// The credit, collateral, credit-bureau and interbank records over HTTP: the
// loan-origination tool's tables, approvals and checklists, promises and
// notary records, the credit bureau's lists, interbank placements and
// borrowings, and the loan-side masters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::FieldRequired;
using test::Json;
using test::Member;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

// The whole body a read answers when its filters match no row. Tests compare it character for
// character, so a change to key order, spacing or the message fails them.
constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";

// A statement as it means: runs of blanks and line breaks as one blank, none
// at either end (how a statement is spelt is the engine's; what it says is not).
std::string Meaning(const std::string& statement) {
  // Each blank appends one space, and only when something is already written and the last
  // character is not a space. Runs therefore collapse and leading blanks vanish. For example, "  a
  // \n\t b  " gives "a b".
  std::string out;
  for (char c : statement) {
    // Only these four characters count as blanks. Any other character, a form feed included, is
    // kept as it stands.
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      // The empty check drops blanks before the first word. The last-character check keeps a run
      // of blanks from leaving more than one space.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  // A run of blanks at the end leaves exactly one trailing space, which is removed here. A
  // statement of nothing but blanks comes out as "".
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The member names in the order row.members holds them. Tests compare this whole vector, so key
// order matters as well as the set of keys.
std::vector<std::string> Keys(const JsonValue& row) {
  std::vector<std::string> keys;
  for (const auto& m : row.members) keys.push_back(m.first);
  return keys;
}

// Returns a reference into answer's own "result" array. The JsonValue passed in must outlive every
// use of the returned rows.
const std::vector<JsonValue>& Rows(const JsonValue& answer) { return Member(answer, "result").items; }

// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key) {
  std::vector<std::string> out;
  // The parsed answer is held in a local because Rows hands back a reference into it. Parsing
  // inside the loop header would leave the rows pointing into a temporary.
  const JsonValue v = Json(answer);
  for (const auto& row : Rows(v)) {
    const JsonValue* f = row.find(key);
    // A missing key becomes the marker "<absent>", so a row without the key differs from a row
    // whose value is the empty text "".
    out.push_back(f ? f->text : "<absent>");
  }
  return out;
}

// Every test in the suite reads the same seeded rows, loaded once for the whole suite. A test that
// changes a row must put it back, as the /aba test does with its third row.
class Credit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The three schemas are loaded before any row is inserted. Unqualified tables in the seed go
    // to vzq_online, the database RunSql is given. The newwebtool and centro tables are named with
    // their schema.
    test::LoadSchema("vzq_online");
    test::LoadSchema("newwebtool");
    test::LoadSchema("centro");
    // Most tables get one filled row and one row that is mostly NULL, so later tests can see how
    // each route sends NULL. The recursive insert gives caa_approval 1001 rows: id 1 for the first
    // 1000 and id 2 for the last. Only the first has plafon 0.75, which is why reads return 1000
    // rows for id 1. The recursion limit is raised before it so 1001 iterations can run.
    RunSql(R"(
      INSERT INTO newwebtool.agunan_tanah (id, id_trans_so, tipe_lokasi, alamat, rt, njop, tgl_sertifikat,
                                           created_at, nama_emergency, harga_tanah, agunan_bag_depan)
      VALUES (1, 10, 'Rumah', 'Jl. Mawar 1', 3, 3000000000, '2024-12-31', '2024-01-31 08:05:09', 'Budi',
              'appraised', 'data:image/png;base64,AAAA'),
             (2, 10, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
             (3, 11, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO newwebtool.mk_cabang (id, id_area, nama, jenis_kantor, flg_aktif, created_at)
      VALUES (1, 1, 'Pusat', 'KP', 1, '2024-01-31 00:00:00'), (2, 2, 'Barat', 'KC', 0, '2024-01-31 13:05:09'),
             (3, 2, 'Timur', NULL, NULL, NULL);
      INSERT INTO newwebtool.trans_so (id, nomor_so, catatan_das, catatan_hm, status_das, flg_aktif, tgl_realisasi)
      VALUES (1, 'SO-1', 'das', 'internal', 2, 1, '2024-02-29'), (2, 'SO-2', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO newwebtool.calon_debitur (id, nama_lengkap, no_ktp, tgl_lahir, alamat_tempat_kerja, lamp_ktp)
      VALUES (1, 'Ani', 3201234567890123, '1990-05-06', 'Pasar Baru', 'ktp.jpg'), (2, 'Budi', NULL, NULL, NULL, NULL);
      INSERT INTO newwebtool.lpdk_cek (id_calon_debitur, nomor, i_cadeb_1, i_cadeb_1_ket, i_cadeb_2, hostname,
                                       tgl_buat, last_update)
      VALUES (5, 'L-5', 'Y', 'ada', 'N', 'pc-1', '2024-01-02 03:04:05', '2024-02-01 00:00:00'),
             (6, 'L-6', NULL, NULL, NULL, NULL, NULL, '2024-04-01 00:00:00');
      INSERT INTO newwebtool.lpdk_lamp_jaminan (id_calon_debitur, sertifikat, last_update)
      VALUES (5, 'shm.pdf', '2024-02-01 00:00:00'), (6, NULL, '2024-04-01 00:00:00');
      INSERT INTO newwebtool.lpdk_lamp_nasabah (id_calon_debitur, ktp) VALUES (5, 'ktp.pdf'), (6, NULL);
      INSERT INTO caa (id, id_calon_debitur, status_app, tgl_buat) VALUES (1, 5, 'A', '2024-01-01 00:00:00'), (2, 6, NULL, NULL);
      INSERT INTO caa_backup (id, id_calon_debitur, tgl_buat, ket_return)
      VALUES (1, 5, '2024-01-01 00:00:00', 'lama'), (2, 5, '2024-03-01 00:00:00', 'baru'), (3, 6, NULL, NULL);
      SET SESSION max_recursive_iterations = 2000;
      INSERT INTO caa_approval (id, user_id, status_app, plafon, tgl_app)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
      SELECT IF(i = 1001, 2, 1), i, 'A', IF(i = 1, 0.75, 1500000), NULL FROM n;
      INSERT INTO checklist_kredit VALUES (1, 'KTP', 'nasabah'), (2, 'SHM', 'jaminan');
      INSERT INTO coll_action (id_coll, no_rekening, tgl_tindakan, user) VALUES (7, '001', '2024-12-31', 'ani'), (8, '002', NULL, NULL);
      INSERT INTO janji_bayar VALUES ('2024-01-31', '001', 'janji', '2024-02-15'), ('2024-02-01', '002', NULL, NULL),
                                     ('2024-01-31', '002', NULL, '2024-03-01');
      INSERT INTO janji_bayar_history SELECT * FROM janji_bayar;
      INSERT INTO jenis_blokir_titipan VALUES (1, 'Jaminan', 1), (2, 'Lainnya', 0), (3, 'Jaminan', 0);
      INSERT INTO jenis_pengurusan VALUES (1, 'Notaris', 1), (2, 'Roya', 0), (3, 'Notaris', 0);
      INSERT INTO nasabah_alamat (nasabah_id, ktp_alamat, ktp_kodepos, surat_alamat, surat_nama_provinsi, surat_hp,
                                  kerja_alamat, lain_alamat, tagih_wa, latitude, longitude)
      VALUES ('N1', 'Jl. KTP', '40111', 'Jl. Surat', 'Jawa Barat', '0812', 'Kantor', 'Lain', '0813', '-6.9', '107.6'),
             ('N2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO notaris_trans (krenotaris_id, no_rekening, pokok, fee, last_update)
      VALUES (1, '001', 150000, 0.5, '2024-02-01 00:00:00'), (2, '002', NULL, NULL, '2024-04-01 00:00:00');
      INSERT INTO centro.notaris_master_jenis_pengikatan VALUES (1, 'APHT', 0, 30, 1), (2, 'SKMHT', 31, 60, 0),
                                                                 (3, 'APHT', 31, 90, 1);
      INSERT INTO rfp_detail (id, rfp_id, pinalty, bunga, jml_adm, flag_pinalty)
      VALUES (1, 7, 0.75, 1500000, NULL, 1), (2, 7, NULL, NULL, 1E20, NULL), (3, 8, NULL, NULL, NULL, NULL);
      INSERT INTO slik_agunan (kode_register_agunan, tanggal_pengikatan, nilai_agunan, operasi_data)
      VALUES ('R1', '2024-12-31', 0.75, 'C'), ('R2', NULL, NULL, NULL);
      INSERT INTO aba (no_rekening, nasabah_id, nama_bank, lokasi_Bank, tgl_register, saldo_akhir_pokok, status,
                       created_at, last_update, jkw, keterangan)
      VALUES ('A1', '123', 'Bank Satu', 'JKT', '2024-01-31', 1500000, 1, '2024-01-31 08:05:09',
              '2024-02-01 13:14:15', 12, 'tidak dikirim'),
             ('A2', NULL, 'Bank Dua', NULL, NULL, NULL, NULL, NULL, '2024-04-01 00:00:00', NULL, NULL),
             ('A3', '-2147483648', NULL, NULL, NULL, 0.75, 2, NULL, NULL, NULL, NULL);
      INSERT INTO aba_history_perpanjangan (history_id, NO_REKENING, TGL_PERPANJANGAN, SUKU_BUNGA_BARU, POINT)
      VALUES (1, 'A1', '2024-12-31', 6.5, 3), (2, 'A1', NULL, NULL, NULL);
      INSERT INTO aba_integrasi (kode_aba, deskripsi_aba) VALUES ('01', 'Giro'), ('02', 'Deposito');
      INSERT INTO aba_kode_trans VALUES ('100', 'D', 'Setoran'), ('200', 'K', 'Tarik');
      INSERT INTO aba_ppapwd (tgl_proses, no_rekening, ppapwd, kolek_bi) VALUES ('2024-01-31', 'A1', 0.5, 1),
                                                                               ('2024-02-29', 'A1', NULL, NULL);
      INSERT INTO abp_amortisasi (id_amortisasi, tgl_trans, provisi) VALUES (1, '2024-01-31', 1000), (2, NULL, NULL);
      INSERT INTO abp_history_perpanjangan (history_id, NO_REKENING, KETERANGAN) VALUES (1, 'P1', 'perpanjang'), (2, 'P1', NULL);
      INSERT INTO abp_integrasi (kode_integrasi, deskripsi_integrasi) VALUES ('01', 'Pinjaman'), ('02', NULL);
      INSERT INTO abp_jadwal_angsuran (trans_id, no_rekening, tgl_trans, angsuran_ke, angsuran_pokok, os_pokok)
      VALUES (1, 'P1', '2024-01-31', 1, 1000000, 11000000.5), (2, 'P1', '2024-02-29', 2, NULL, NULL);
      INSERT INTO abp_kode_trans VALUES ('100', 'D', 'Pencairan'), ('100', 'K', 'Koreksi'), ('200', 'K', 'Angsuran');
      INSERT INTO kre_kode_notaris (kode_notaris, nama_notaris, kodepos_notaris, flg_aktif)
      VALUES ('N01', 'Notaris Satu', '40111', 1), ('N02', 'Notaris Dua', NULL, 0), ('N03', 'Notaris Satu', NULL, 1);
      INSERT INTO kre_agunan (AGUNAN_ID, KODE_JENIS_AGUNAN, kend_jumlah_roda, TANAH_LUAS_TANAH, TANAH_TGL_SERTIFIKAT,
                              PHOTO1, EMAS_BERAT, last_update)
      VALUES ('AG1', '1', '4', 120.5, '2024-12-31', 'photo', 10, '2024-01-31 08:05:09'),
             ('AG2', '2', NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO kre_ndk_trans VALUES ('K1', 1, 'G1', 1500000.5), ('K2', 2, 'G2', NULL);
      INSERT INTO kre_ndk_detail VALUES (1, 'I1', 1, 'Notaris', '101', 'G1', 'Y'), (2, 'I2', 1, NULL, NULL, NULL, NULL);
      INSERT INTO kre_ndk_group VALUES (1, 'G1', 'Biaya', '501', 'N'), (2, 'G2', NULL, NULL, NULL);
      INSERT INTO kre_biaya_pengurusan (krebiaya_id, tgl_trans, no_rekening, pokok, jenis, last_update)
      VALUES (1, '2024-01-31', 'K1', 150000, 'Notaris', '2024-01-31 10:15:00'),
             (2, '2024-01-31', 'K2', NULL, NULL, NULL),
             (3, '2024-02-01', 'K2', 0.75, NULL, '2024-04-01 00:00:00');
      INSERT INTO jaminan_dokument (id, no_reff, nomor_bpkb, tahun, silinder, kode_kantor, no_rangka, karat, last_update)
      VALUES (1, 'R1', 'BPKB-1', 2015, '1500', '001', 'MH1', 24, '2024-01-01 00:00:00'),
             (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO kre_nominatif_detail (tgl_laporan, no_rekening, suku_bunga_per_tahun, jml_plafond_efektif,
                                        baki_debet, jml_map, last_update)
      VALUES ('2024-01-31', 'K1', 12.5, 3000000000, 1500000.25, 1, '2024-02-01 00:00:00'),
             ('2024-01-31', 'K2', NULL, NULL, NULL, NULL, '2024-04-01 00:00:00'),
             ('2024-02-29', 'K1', 12.5, NULL, NULL, NULL, NULL);
    )",
           "vzq_online");
    // All eleven lists get the same three rows, with nomor 1, 2 and 7. Two of them share kode
    // '02', so a kode filter alone matches two rows, and nomor 1 with kode '02' matches none.
    const char* codeLists[] = {"slik_ref_jenis_agunan",  "slik_ref_jenis_pengikatan", "slik_ref_lembaga_pemeringkat",
                               "slik_ref_jenis_usaha",   "slik_ref_gelar",            "slik_ref_pekerjaan",
                               "slik_ref_hubungan_ljk",  "slik_ref_gol_debitur",      "slik_ref_negara",
                               "slik_ref_kode_grup_usaha_debitur", "slik_ref_kode_jabatan"};
    for (const char* t : codeLists) {
      // The rows' flg_aktif values are 1, NULL and 0, which gives the value tests a set, a NULL
      // and a cleared flag in each list.
      RunSql(std::string("INSERT INTO ") + t +
                 " (nomor, kode, nama, flg_aktif) VALUES (1, '01', 'Satu', 1), (2, '02', 'Dua', NULL), (7, '02', 'Tujuh', 0)",
             "vzq_online");
    }
    // The statements the server sends are read back from the server's own log
    // (a statement reaches the server without its closing semicolon).
    RunSql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
  }
  // Only the general log is switched off. log_output keeps the value the suite set.
  static void TearDownTestSuite() { RunSql("SET GLOBAL general_log = 0;"); }

  // The text of the last SELECT the server ran (other than this look-up).
  static std::string LastSelect() {
    return QueryValue(
               "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' "
               "AND LOWER(CONVERT(argument USING utf8mb4)) LIKE 'select%' "
               "AND argument NOT LIKE 'SELECT argument FROM mysql.general_log%' "
               // Each session of the pool asks who it is when it connects;
               // the control session does so on its own thread, whenever
               // that comes, so its question can follow the request's.
               "AND argument NOT LIKE 'SELECT CONNECTION_ID()%' "
               // The pool reads its database's description of the indexes on
               // its own thread too, whenever that is due.
               "AND argument NOT LIKE 'SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME%' "
               "ORDER BY event_time DESC LIMIT 1",
               "")
        .value_or("<none>");
  }

  // gtest builds a new fixture object for each test, so each test gets its own TestServer over the
  // shared seeded data.
  TestServer server;
};

// ----------------------------------------------------------------- filters

// Every route's filters as the database receives them with their values
// bound: which keys filter which columns, by what comparison, joined in the
// route's order (blanks aside: the statement's meaning is what counts).
TEST_F(Credit, FiltersReachTheDatabaseAsMeant) {
  // path and body go out as a GET. statement is the expected text, already written with single
  // blanks. Bound values always appear quoted, numbers included. A last_update filter compares
  // with >= and adds ORDER BY `last_update`. For example, a body of id_trans_so "10" then id "2"
  // still gives `id` = '2' AND `id_trans_so` = '10'.
  struct Case {
    const char* path;
    const char* body;
    const char* statement;
  } cases[] = {
      {"/agunan_tanah", R"({"id":1})", "select * from newwebtool.agunan_tanah WHERE `id` = '1' LIMIT 1000"},
      {"/agunan_tanah", R"({"id_trans_so":10})",
       "select * from newwebtool.agunan_tanah WHERE `id_trans_so` = '10' LIMIT 1000"},
      {"/agunan_tanah", R"({"id_trans_so":"10","id":"2"})",
       "select * from newwebtool.agunan_tanah WHERE `id` = '2' AND `id_trans_so` = '10' LIMIT 1000"},
      {"/mk_cabang", R"({"id_area":2})", "select * from newwebtool.mk_cabang WHERE `id_area` = '2' LIMIT 1000"},
      {"/mk_cabang", R"({"id":2,"id_area":2})",
       "select * from newwebtool.mk_cabang WHERE `id` = '2' AND `id_area` = '2' LIMIT 1000"},
      {"/trans_so", R"({"id":1})", "select * from newwebtool.trans_so WHERE `id` = '1' LIMIT 1000"},
      {"/calon_debitur", R"({"id":1})", "select * from newwebtool.calon_debitur WHERE `id` = '1' LIMIT 1000"},
      {"/lpdk_cek", R"({"last_update":"2024-03-01"})",
       "select * from newwebtool.lpdk_cek WHERE `last_update` >= '2024-03-01' ORDER BY `last_update` "
       "LIMIT 1000"},
      {"/lpdk_cek", R"({"id_calon_debitur":5,"last_update":"2024-01-01"})",
       "select * from newwebtool.lpdk_cek WHERE `id_calon_debitur` = '5' AND `last_update` >= "
       "'2024-01-01' ORDER BY `last_update` LIMIT 1000"},
      {"/lpdk_lamp_jaminan", R"({"last_update":"2024-03-01","id_calon_debitur":6})",
       "select * from newwebtool.lpdk_lamp_jaminan WHERE `id_calon_debitur` = '6' AND `last_update` >= "
       "'2024-03-01' ORDER BY `last_update` LIMIT 1000"},
      {"/lpdk_lamp_nasabah", R"({"id_calon_debitur":6})",
       "select * from newwebtool.lpdk_lamp_nasabah WHERE `id_calon_debitur` = '6' LIMIT 1000"},
      {"/caa", R"({"id_calon_debitur":6})", "select * from caa WHERE `id_calon_debitur` = '6' LIMIT 1000"},
      {"/caa", R"({"id":1,"id_calon_debitur":5})",
       "select * from caa WHERE `id` = '1' AND `id_calon_debitur` = '5' LIMIT 1000"},
      {"/caa_approval", R"({"id":2})", "select * from caa_approval WHERE `id` = '2'"},
      {"/caa_backup", R"({"tgl_buat":"2024-02-01"})",
       "select * from caa_backup WHERE `tgl_buat` >= '2024-02-01' LIMIT 1000"},
      {"/caa_backup", R"({"id_calon_debitur":5,"tgl_buat":"2024-02-01"})",
       "select * from caa_backup WHERE `id_calon_debitur` = '5' AND `tgl_buat` >= '2024-02-01' LIMIT "
       "1000"},
      {"/checklist_kredit", R"({"id_checklist":2})",
       "select * from checklist_kredit WHERE `id_checklist` = '2' LIMIT 1000"},
      {"/coll_action", R"({"id_coll":8})", "select * from coll_action WHERE `id_coll` = '8' LIMIT 1000"},
      {"/janji_bayar", R"({"no_rekening":"002"})",
       "select * from janji_bayar WHERE `no_rekening` = '002' LIMIT 1000"},
      {"/janji_bayar", R"({"tgl_janji_bayar":"2024-02-20","tgl":"2024-01-31","no_rekening":"002"})",
       "select * from janji_bayar WHERE `tgl` = '2024-01-31' AND `no_rekening` = '002' AND "
       "`tgl_janji_bayar` >= '2024-02-20' LIMIT 1000"},
      {"/janji_bayar_history", R"({"tgl_janji_bayar":"2024-02-20"})",
       "select * from janji_bayar_history WHERE `tgl_janji_bayar` >= '2024-02-20' LIMIT 1000"},
      {"/jenis_blokir_titipan", R"({"jenis_blokir_titipan":"Jaminan","flg_aktif":0})",
       "select * from jenis_blokir_titipan WHERE `jenis_blokir` = 'Jaminan' AND `flg_aktif` = '0' LIMIT "
       "1000"},
      {"/jenis_blokir_titipan", R"({"id":2})", "select * from jenis_blokir_titipan WHERE `id` = '2' LIMIT 1000"},
      {"/jenis_pengurusan", R"({"flg_aktif":0})",
       "select * from jenis_pengurusan WHERE `flg_aktif` = '0' LIMIT 1000"},
      {"/jenis_pengurusan", R"({"id":1,"jenis_pengurusan":"Notaris","flg_aktif":1})",
       "select * from jenis_pengurusan WHERE `id` = '1' AND `jenis_pengurusan` = 'Notaris' AND "
       "`flg_aktif` = '1' LIMIT 1000"},
      {"/nasabah_alamat", R"({"NASABAH_ID":"N1"})",
       "select * from nasabah_alamat WHERE `NASABAH_ID` = 'N1' LIMIT 1000"},
      {"/notaris_trans", R"({"last_update":"2024-03-01"})",
       "select * from notaris_trans WHERE `last_update` >= '2024-03-01' ORDER BY `last_update` LIMIT "
       "1000"},
      {"/notaris_master_jenis_pengikatan", R"({"jenis":"APHT","overdue_minday":31})",
       "select * from centro.notaris_master_jenis_pengikatan WHERE `jenis` = 'APHT' AND "
       "`overdue_minday` = '31' LIMIT 1000"},
      {"/rfp_detail", R"({"rfp_id":7})", "select * from rfp_detail WHERE `rfp_id` = '7' LIMIT 1000"},
      {"/rfp_detail", R"({"id":1,"rfp_id":7})",
       "select * from rfp_detail WHERE `id` = '1' AND `rfp_id` = '7' LIMIT 1000"},
      {"/slik_agunan", R"({"kode_register_agunan":"R1"})",
       "select * from slik_agunan WHERE `kode_register_agunan` = 'R1' LIMIT 1000"},
      {"/slik_ref_gol_debitur", R"({"kode":"02"})",
       "select * from slik_ref_gol_debitur WHERE `kode` = '02' LIMIT 1000"},
      {"/slik_ref_gol_debitur", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_gol_debitur WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_jenis_agunan", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_jenis_agunan WHERE `nomor` = '7' LIMIT 1000"},
      {"/slik_ref_jenis_pengikatan", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_jenis_pengikatan WHERE `nomor` = '7' LIMIT 1000"},
      {"/slik_ref_lembaga_pemeringkat", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_lembaga_pemeringkat WHERE `nomor` = '7' LIMIT 1000"},
      {"/slik_ref_jenis_usaha", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_jenis_usaha WHERE `nomor` = '7' LIMIT 1000"},
      {"/slik_ref_gelar", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_gelar WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_pekerjaan", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_pekerjaan WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_hubungan_ljk", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_hubungan_ljk WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_negara", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_negara WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_kode_grup_usaha_debitur", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_kode_grup_usaha_debitur WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/slik_ref_kode_jabatan", R"({"kode":"02","nomor":7})",
       "select * from slik_ref_kode_jabatan WHERE `nomor` = '7' AND `kode` = '02' LIMIT 1000"},
      {"/aba", R"({"last_update":"2024-03-01"})",
       "SELECT * FROM aba WHERE `last_update` >= '2024-03-01' ORDER BY `last_update` LIMIT 1000"},
      {"/aba", R"({"no_rekening":"A1","last_update":"2024-01-01"})",
       "SELECT * FROM aba WHERE `no_rekening` = 'A1' AND `last_update` >= '2024-01-01' ORDER BY "
       "`last_update` LIMIT 1000"},
      {"/aba_history_perpanjangan", R"({"history_id":2})",
       "SELECT * FROM aba_history_perpanjangan WHERE `history_id` = '2' LIMIT 1000"},
      {"/aba_integrasi", R"({"kode_aba":"02"})", "SELECT * FROM aba_integrasi WHERE `kode_aba` = '02' LIMIT 1000"},
      {"/aba_kode_trans", R"({"kode_trans":"200"})",
       "SELECT * FROM aba_kode_trans WHERE `kode_trans` = '200' LIMIT 1000"},
      {"/aba_ppapwd", R"({"tgl_proses":"2024-02-29"})",
       "SELECT * FROM aba_ppapwd WHERE `tgl_proses` = '2024-02-29' LIMIT 1000"},
      {"/abp_amortisasi", R"({"id_amortisasi":2})",
       "SELECT * FROM abp_amortisasi WHERE `id_amortisasi` = '2' LIMIT 1000"},
      {"/abp_history_perpanjangan", R"({"history_id":2})",
       "SELECT * FROM abp_history_perpanjangan WHERE `history_id` = '2' LIMIT 1000"},
      {"/abp_integrasi", R"({"kode_integrasi":"02"})",
       "SELECT * FROM abp_integrasi WHERE `kode_integrasi` = '02' LIMIT 1000"},
      {"/abp_jadwal_angsuran", R"({"trans_id":2})",
       "SELECT * FROM abp_jadwal_angsuran WHERE `trans_id` = '2' LIMIT 1000"},
      {"/abp_kode_trans", R"({"kode_trans":"100"})",
       "SELECT * FROM abp_kode_trans WHERE `kode_trans` = '100' LIMIT 1000"},
      {"/kre_kode_notaris", R"({"nama_notaris":"Notaris Satu"})",
       "select * from kre_kode_notaris WHERE `nama_notaris` = 'Notaris Satu' LIMIT 1000"},
      {"/kre_kode_notaris", R"({"kode_notaris":"N01","nama_notaris":"Notaris Satu"})",
       "select * from kre_kode_notaris WHERE `kode_notaris` = 'N01' AND `nama_notaris` = 'Notaris Satu' "
       "LIMIT 1000"},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG1"})", "select * from kre_agunan WHERE `AGUNAN_ID` = 'AG1' LIMIT 1000"},
      {"/kre_ndk_trans", R"({"NO_REKENING":"K1"})",
       "select * from kre_ndk_trans WHERE `NO_REKENING` = 'K1' LIMIT 1000"},
      {"/kre_ndk_detail", R"({"NDK_ID":2})", "select * from kre_ndk_detail WHERE `NDK_ID` = '2' LIMIT 1000"},
      {"/kre_ndk_group", R"({"GROUP_ID":2})", "select * from kre_ndk_group WHERE `GROUP_ID` = '2' LIMIT 1000"},
      {"/kre_biaya_pengurusan", R"({"tgl_trans":"2024-01-31"})",
       "SELECT * FROM kre_biaya_pengurusan WHERE `tgl_trans` = '2024-01-31' LIMIT 1000"},
      {"/krebiayapengurusan", R"({"last_update":"2024-01-01","tgl_trans":"2024-01-31","krebiaya_id":1})",
       "SELECT * FROM kre_biaya_pengurusan WHERE `krebiaya_id` = '1' AND `tgl_trans` = '2024-01-31' AND "
       "`last_update` >= '2024-01-01' ORDER BY `last_update` LIMIT 1000"},
      {"/jaminan_dokument", R"({"id":2})", "SELECT * FROM jaminan_dokument WHERE `id` = '2' LIMIT 1000"},
      {"/kre_nominatif_detail", R"({"no_rekening":"K1"})",
       "SELECT * FROM kre_nominatif_detail WHERE `no_rekening` = 'K1' LIMIT 1000"},
      {"/kre_nominatif_detail", R"({"tgl_laporan":"2024-01-31","no_rekening":"K2","last_update":"2024-01-01"})",
       "SELECT * FROM kre_nominatif_detail WHERE `tgl_laporan` = '2024-01-31' AND `no_rekening` = 'K2' "
       "AND `last_update` >= '2024-01-01' ORDER BY `last_update` LIMIT 1000"},
  };
  // Each case starts from an empty general log, so LastSelect can only see the statement this
  // request made.
  for (const auto& c : cases) {
    RunSql("TRUNCATE TABLE mysql.general_log");
    const auto r = server.Send("GET", c.path, c.body);
    // The code check comes first and prints the body. A failed read then shows why before the
    // statement comparison fails too.
    EXPECT_EQ(Member(Json(r.body), "code").text, "200") << c.path << ' ' << c.body << ' ' << r.body;
    // Only the logged side goes through Meaning. The expected strings must already be in that
    // single-blank form.
    EXPECT_EQ(Meaning(LastSelect()), c.statement) << c.path << ' ' << c.body;
  }
}

// A filter key sent blank is refused before anything runs; one that is not a
// string or number, or is spelt in another letter case, is no filter at all.
TEST_F(Credit, FilterKeysRefusedIgnoredAndMatchedExactly) {
  // key is the name the refusal must carry. Both "" and a value of only spaces count as blank.
  // Where two keys are blank, the mk_cabang case shows that the route checks its own filters in
  // order and reports the first blank one it reaches.
  struct Refusal {
    const char* path;
    const char* body;
    const char* key;
  } refusals[] = {
      {"/agunan_tanah", R"({"id":""})", "id"},
      {"/agunan_tanah", R"({"id":1,"id_trans_so":"  "})", "id_trans_so"},
      {"/mk_cabang", R"({"id_area":" ","id":""})", "id"},  // the chain's order, not the body's
      {"/lpdk_cek", R"({"last_update":""})", "last_update"},
      {"/caa_backup", R"({"tgl_buat":" "})", "tgl_buat"},
      {"/coll_action", R"({"id_coll":""})", "id_coll"},
      {"/janji_bayar", R"({"tgl":"2024-01-31","tgl_janji_bayar":""})", "tgl_janji_bayar"},
      {"/jenis_blokir_titipan", R"({"jenis_blokir_titipan":""})", "jenis_blokir_titipan"},
      {"/nasabah_alamat", R"({"NASABAH_ID":"  "})", "NASABAH_ID"},
      {"/slik_ref_negara", R"({"nomor":1,"kode":""})", "kode"},
      {"/slik_ref_jenis_usaha", R"({"nomor":"   "})", "nomor"},
      {"/aba", R"({"no_rekening":"A1","last_update":""})", "last_update"},
      {"/abp_kode_trans", R"({"kode_trans":""})", "kode_trans"},
      {"/kre_agunan", R"({"AGUNAN_ID":""})", "AGUNAN_ID"},
      {"/krebiayapengurusan", R"({"tgl_trans":" "})", "tgl_trans"},
      {"/kre_nominatif_detail", R"({"no_rekening":""})", "no_rekening"},
  };
  // The refusal is compared as the whole body FieldRequired builds for the key. Nothing else in
  // the answer may differ.
  for (const auto& c : refusals)
    EXPECT_EQ(server.Send("GET", c.path, c.body).body, FieldRequired(c.key)) << c.path << ' ' << c.body;

  // want lists the chosen key's text from each returned row, in the order the rows come back. Both
  // an unfiltered read and a filter that is ignored give every seeded row.
  struct Case {
    const char* path;
    const char* body;
    const char* key;  // a row key that tells the rows apart
    // Cases show what is not a filter: an empty or unparsable body, values that are true, null or
    // an object, and keys in another letter case such as nasabah_id or NOMOR. All of these return
    // every row. slik_ref_jenis_agunan ignores kode entirely, so only nomor narrows it.
    std::vector<std::string> want;
  } cases[] = {
      {"/agunan_tanah", "", "id", {"1", "2", "3"}},
      {"/agunan_tanah", "not json", "id", {"1", "2", "3"}},
      {"/agunan_tanah", R"({"id":true,"id_trans_so":null})", "id", {"1", "2", "3"}},
      {"/agunan_tanah", R"({"id_trans_so":10})", "id", {"1", "2"}},
      {"/agunan_tanah", R"({"id_trans_so":"10","id":2})", "id", {"2"}},
      {"/mk_cabang", R"({"id_area":{}})", "id", {"1", "2", "3"}},
      {"/lpdk_cek", R"({"last_update":"2024-03-01"})", "id_calon_debitur", {"6"}},
      {"/caa_backup", R"({"id_calon_debitur":5,"tgl_buat":"2024-02-01"})", "ket_return", {"baru"}},
      {"/janji_bayar", R"({"tgl_janji_bayar":"2024-02-20"})", "no_rekening", {"002"}},
      {"/janji_bayar_history", R"({"tgl":"2024-01-31","no_rekening":"002"})", "no_rekening", {"002"}},
      {"/jenis_blokir_titipan", R"({"jenis_blokir_titipan":"Jaminan","flg_aktif":0})", "id", {"3"}},
      {"/jenis_pengurusan", R"({"jenis_pengurusan":"Notaris"})", "id", {"1", "3"}},
      {"/nasabah_alamat", R"({"nasabah_id":"N1"})", "NASABAH_ID", {"N1", "N2"}},
      {"/nasabah_alamat", R"({"NASABAH_ID":"N2"})", "NASABAH_ID", {"N2"}},
      {"/notaris_master_jenis_pengikatan", R"({"jenis":"APHT","overdue_minday":31})", "id", {"3"}},
      {"/rfp_detail", R"({"rfp_id":7})", "id", {"1", "2"}},
      {"/slik_ref_gelar", R"({"kode":"02"})", "nomor", {"2", "7"}},
      {"/slik_ref_gelar", R"({"NOMOR":1})", "nomor", {"1", "2", "7"}},
      {"/slik_ref_jenis_agunan", R"({"kode":"02"})", "nomor", {"1", "2", "7"}},  // one-filter list
      {"/slik_ref_jenis_agunan", R"({"nomor":7})", "nama", {"Tujuh"}},
      {"/aba", R"({"last_update":"2024-03-01"})", "no_rekening", {"A2"}},
      {"/aba_ppapwd", R"({"tgl_proses":"2024-02-29"})", "tgl_proses", {"02/29/2024"}},
      {"/abp_kode_trans", R"({"kode_trans":"100"})", "tob", {"D", "K"}},
      {"/kre_kode_notaris", R"({"nama_notaris":"Notaris Satu"})", "kode_notaris", {"N01", "N03"}},
      {"/kre_agunan", R"({"agunan_id":"AG2"})", "AGUNAN_ID", {"AG1", "AG2"}},
      {"/kre_ndk_trans", R"({"no_rekening":"K2"})", "NO_REKENING", {"K1", "K2"}},
      {"/kre_ndk_detail", R"({"NDK_ID":"2"})", "NDK_ID", {"2"}},
      {"/kre_ndk_group", R"({"group_id":2})", "GROUP_ID", {"1", "2"}},
      {"/kre_biaya_pengurusan", R"({"tgl_trans":"2024-01-31","last_update":"2024-01-01"})", "krebiaya_id", {"1"}},
      {"/kre_nominatif_detail", R"({"no_rekening":"K1"})", "tgl_laporan", {"01/31/2024", "02/29/2024"}},
  };
  // Comparing the whole column checks both which rows came back and their order.
  for (const auto& c : cases)
    EXPECT_EQ(Column(server.Send("GET", c.path, c.body).body, c.key), c.want) << c.path << ' ' << c.body;

  // Three filters that each match no row: an id_coll that was never inserted, nomor 1 paired with
  // the kode of other rows, and a last_update bound later than any A1 row. Each must give kEmpty
  // exactly.
  for (const auto& [path, body] : {std::pair{"/coll_action", R"({"id_coll":"99"})"},
                                   std::pair{"/slik_ref_negara", R"({"nomor":1,"kode":"02"})"},
                                   std::pair{"/aba", R"({"no_rekening":"A1","last_update":"2025-01-01"})"}})
    EXPECT_EQ(server.Send("GET", path, body).body, kEmpty) << path;
}

// ---------------------------------------------------------- keys and forms

// Each route's row keys in their order, counted on a row whose columns are
// mostly NULL: the first and last key, how many, and the keys that must not
// travel.
TEST_F(Credit, RowKeysInTheirOrder) {
  // count, first and last describe the key list of the single row returned. absent names keys that
  // must not appear at all, checked by find. Most cases pick the mostly-NULL row, so a NULL column
  // still has to appear as a key.
  struct Case {
    const char* path;
    const char* body;
    std::size_t count;
    const char* first;
    const char* last;
    std::vector<std::string> absent;
  } cases[] = {
      {"/agunan_tanah", R"({"id":2})", 75, "id", "nama_emergency", {"jenis_bangunan", "harga_tanah"}},
      {"/mk_cabang", R"({"id":3})", 14, "id", "iks", {}},
      {"/trans_so", R"({"id":2})", 49, "id", "updated_at", {"catatan_hm"}},
      {"/calon_debitur", R"({"id":2})", 43, "id", "alamat_tempat_kerja", {"lamp_ktp", "NASABAH_ID"}},
      {"/lpdk_cek", R"({"id_calon_debitur":6})", 21, "id_calon_debitur", "ket_sla", {"i_cadeb_2", "hostname"}},
      {"/lpdk_lamp_jaminan", R"({"id_calon_debitur":6})", 13, "id_calon_debitur", "adendum", {"last_update"}},
      {"/lpdk_lamp_nasabah", R"({"id_calon_debitur":6})", 16, "id_calon_debitur", "bon_usaha", {}},
      {"/caa", R"({"id":2})", 16, "id", "ket_return", {}},
      {"/caa_approval", R"({"id":2})", 7, "id", "tgl_app", {"status_app"}},
      {"/caa_backup", R"({"tgl_buat":"2024-02-01"})", 15, "id_calon_debitur", "ket_return", {"id"}},
      {"/checklist_kredit", R"({"id_checklist":2})", 3, "id_checklist", "jenis", {}},
      {"/coll_action", R"({"id_coll":8})", 7, "id_coll", "user", {}},
      {"/janji_bayar", R"({"tgl":"2024-02-01"})", 4, "tgl", "tgl_janji_bayar", {}},
      {"/janji_bayar_history", R"({"tgl":"2024-02-01"})", 4, "tgl", "tgl_janji_bayar", {}},
      {"/jenis_blokir_titipan", R"({"id":2})", 3, "id", "flg_aktif", {"jenis_blokir"}},
      {"/jenis_pengurusan", R"({"id":2})", 3, "id", "flg_aktif", {}},
      {"/nasabah_alamat", R"({"NASABAH_ID":"N2"})", 34, "NASABAH_ID", "LONGITUDE",
       {"SURAT_TELPON", "SURAT_HP", "SURAT_KODEPOS", "KERJA_ALAMAT", "LAIN_ALAMAT", "TAGIH_WA", "nasabah_id"}},
      {"/notaris_trans", R"({"krenotaris_id":2})", 14, "krenotaris_id", "last_update", {}},
      {"/notaris_master_jenis_pengikatan", R"({"id":2})", 5, "id", "is_aktif", {}},
      {"/rfp_detail", R"({"id":3})", 30, "id", "jml_selisih_penutupan", {}},
      {"/slik_agunan", R"({"kode_register_agunan":"R2"})", 27, "flag_detail", "kode_kantor_cabang", {"operasi_data"}},
      {"/slik_ref_jenis_agunan", R"({"nomor":2})", 5, "nomor", "flg_aktif", {"level_cdd"}},
      {"/slik_ref_jenis_pengikatan", R"({"nomor":2})", 4, "nomor", "flg_aktif", {"kode_old"}},
      {"/slik_ref_lembaga_pemeringkat", R"({"nomor":2})", 5, "nomor", "flg_aktif", {}},
      {"/slik_ref_jenis_usaha", R"({"nomor":2})", 4, "nomor", "flg_aktif", {}},
      {"/slik_ref_gelar", R"({"nomor":2})", 5, "nomor", "flg_aktif", {}},
      {"/slik_ref_pekerjaan", R"({"nomor":2})", 5, "nomor", "flg_aktif", {"kode_old"}},
      {"/slik_ref_hubungan_ljk", R"({"nomor":2})", 5, "nomor", "flg_aktif", {}},
      {"/slik_ref_gol_debitur", R"({"nomor":2})", 6, "nomor", "flg_aktif", {}},
      {"/slik_ref_negara", R"({"nomor":2})", 4, "nomor", "flg_aktif", {}},
      {"/slik_ref_kode_grup_usaha_debitur", R"({"nomor":2})", 4, "nomor", "flg_aktif", {}},
      {"/slik_ref_kode_jabatan", R"({"nomor":2})", 4, "nomor", "flg_aktif", {}},
      {"/aba", R"({"no_rekening":"A1"})", 19, "no_rekening", "last_update", {"jkw", "keterangan", "suku_bunga"}},
      {"/aba_history_perpanjangan", R"({"history_id":2})", 19, "history_id", "online_id", {}},
      {"/aba_integrasi", R"({"kode_aba":"02"})", 11, "kode_aba", "metode_hitung_bunga", {}},
      {"/aba_kode_trans", R"({"kode_trans":"200"})", 3, "kode_trans", "deskripsi_trans", {}},
      {"/aba_ppapwd", R"({"tgl_proses":"2024-02-29"})", 9, "tgl_proses", "create_date", {}},
      {"/abp_amortisasi", R"({"id_amortisasi":2})", 10, "id_amortisasi", "kode_kantor", {}},
      {"/abp_history_perpanjangan", R"({"history_id":2})", 18, "history_id", "online_id", {"POINT"}},
      {"/abp_integrasi", R"({"kode_integrasi":"02"})", 18, "kode_integrasi", "kode_perk_titipan_bunga", {}},
      {"/abp_jadwal_angsuran", R"({"trans_id":2})", 14, "trans_id", "os_pokok", {}},
      {"/abp_kode_trans", R"({"kode_trans":"200"})", 3, "kode_trans", "deskripsi_trans", {}},
      {"/kre_kode_notaris", R"({"kode_notaris":"N02"})", 10, "kode_notaris", "kodepos_notaris", {"flg_aktif"}},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG2"})", 21, "AGUNAN_ID", "LAST_UPDATE",
       {"PHOTO1", "EMAS_BERAT", "kend_jumlah_roda", "last_update"}},
      {"/kre_ndk_trans", R"({"NO_REKENING":"K2"})", 4, "NO_REKENING", "JUMLAH", {"no_rekening"}},
      {"/kre_ndk_detail", R"({"NDK_ID":2})", 7, "NDK_ID", "IS_BLOKIR", {}},
      {"/kre_ndk_group", R"({"GROUP_ID":2})", 5, "GROUP_ID", "IS_BLOKIR", {}},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":2})", 15, "krebiaya_id", "last_update", {}},
      {"/jaminan_dokument", R"({"id":2})", 24, "id", "kode_kantor", {"asli_blanko", "last_update"}},
      {"/kre_nominatif_detail", R"({"no_rekening":"K2"})", 9, "tgl_laporan", "baki_debet_netto", {"jml_map"}},
  };
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", c.path, c.body).body);
    // Stops the case unless exactly one row came back, so the key checks below always look at that
    // single row.
    ASSERT_EQ(Rows(v).size(), 1u) << c.path;
    const std::vector<std::string> keys = Keys(Rows(v)[0]);
    EXPECT_EQ(keys.size(), c.count) << c.path;
    EXPECT_EQ(keys.front(), c.first) << c.path;
    EXPECT_EQ(keys.back(), c.last) << c.path;
    // find returning nullptr means the key is missing from the row, not merely empty or NULL.
    for (const auto& k : c.absent) EXPECT_EQ(Rows(v)[0].find(k), nullptr) << c.path << ' ' << k;
  }
}

// The routes that send a chosen set of keys, key by key.
TEST_F(Credit, ChosenKeysInTheirOrder) {
  // keys is the full expected key list in order. Any extra, missing or reordered key fails the
  // case.
  struct Case {
    const char* path;
    const char* body;
    std::vector<std::string> keys;
  } cases[] = {
      {"/lpdk_cek", R"({"id_calon_debitur":5})",
       {"id_calon_debitur", "nomor", "status_kredit", "no_rekening", "tgl_realisasi", "user_id", "i_cadeb_1",
        "i_cadeb_1_ket", "jaminan_1", "jaminan_1_ket", "i_ortu_1", "i_ortu_1_ket", "i_penjamin_1", "i_penjamin_1_ket",
        "i_penjual_1", "i_penjual_1_ket", "tgl_buat", "last_update", "update_ke", "sla", "ket_sla"}},
      {"/caa_approval", R"({"id":2})", {"id", "user_id", "jabatan", "notes", "plafon", "tenor", "tgl_app"}},
      {"/jenis_blokir_titipan", R"({"id":1})", {"id", "jenis_blokir_titipan", "flg_aktif"}},
      {"/nasabah_alamat", R"({"NASABAH_ID":"N1"})",
       {"NASABAH_ID",         "KTP_ALAMAT",         "KTP_RT",          "KTP_RW",          "KTP_ID_KELURAHAN",
        "KTP_DESA",           "KTP_ID_KECAMATAN",   "KTP_KECAMATAN",   "KTP_KOTA_KAB",    "KTP_ID_KABUPATEN",
        "KTP_NAMA_KABUPATEN", "KTP_PROPINSI",       "KTP_ID_PROVINSI", "KTP_NAMA_PROVINSI", "KTP_TELPON",
        "KTP_HP",             "KTP_HP_WA",          "KTP_FAX",         "KTP_KODEPOS",     "SURAT_ALAMAT",
        "SURAT_RT",           "SURAT_RW",           "SURAT_ID_KELURAHAN", "SURAT_DESA",   "SURAT_ID_KECAMATAN",
        "SURAT_KECAMATAN",    "SURAT_KOTA_KAB",     "SURAT_ID_KABUPATEN", "SURAT_NAMA_KABUPATEN",
        "SURAT_PROPINSI",     "SURAT_ID_PROVINSI",  "SURAT_NAMA_PROVINSI", "LATITUDE",     "LONGITUDE"}},
      {"/aba", R"({"no_rekening":"A1"})",
       {"no_rekening", "nasabah_id", "no_alternatif", "no_rekening_old", "nama_bank", "alamat", "kode_kantor",
        "kode_integrasi", "jenis_bank", "sandi_bank", "sandi_bpr", "lokasi_Bank", "jenis", "keterkaitan",
        "tgl_register", "saldo_akhir_pokok", "status", "created_at", "last_update"}},
      {"/aba_history_perpanjangan", R"({"history_id":1})",
       {"history_id", "NO_REKENING", "TGL_PERPANJANGAN", "PERPANJANGAN_KE", "TGL_REGISTRASI_LAMA", "JKW_LAMA",
        "TGL_JT_LAMA", "TGL_REGISTRASI_BARU", "JKW_BARU", "TGL_JT_BARU", "KETERANGAN", "SUKU_BUNGA_LAMA",
        "SUKU_BUNGA_BARU", "kode_kantor", "POINT", "USERID", "transfer", "online_kk", "online_id"}},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG1"})",
       {"AGUNAN_ID", "KODE_JENIS_AGUNAN", "DESKRIPSI_RINGKAS", "TANAH_NO_SHM", "TANAH_NO_SHGB", "TANAH_NO_AJB",
        "TANAH_TGL_SERTIFIKAT", "TANAH_NO_SURAT_UKUR", "TANAH_LUAS_TANAH", "TANAH_NAMA_PEMILIK", "TANAH_DESA",
        "TANAH_KELURAHAN", "TANAH_KECAMATAN", "TANAH_KABUPATEN", "KEND_JENIS_KENDARAAN", "KEND_JUMLAH_RODA",
        "KEND_MERK", "KEND_TAHUN_PEMBUATAN", "KEND_NO_POLISI", "KEND_NO_RANGKA", "LAST_UPDATE"}},
      {"/kre_ndk_trans", R"({"NO_REKENING":"K1"})", {"NO_REKENING", "NDK_ID", "KODE_GROUP_NDK", "JUMLAH"}},
      {"/kre_ndk_detail", R"({"NDK_ID":1})",
       {"NDK_ID", "KODE_INTEGRASI", "NO_URUT", "KETERANGAN", "KODE_PERK", "KODE_GROUP_NDK", "IS_BLOKIR"}},
      {"/kre_ndk_group", R"({"GROUP_ID":1})",
       {"GROUP_ID", "KODE_GROUP_NDK", "KETERANGAN_GROUP", "KODE_PERK_GROUP", "IS_BLOKIR"}},
      {"/jaminan_dokument", R"({"id":1})",
       {"id", "no_reff", "jenis", "jenis_agunan_detail", "nomor_bpkb", "nama_bpkb", "alamat_bpkb", "kota_bpkb",
        "kelurahan_bpkb", "kecamatan_bpkb", "kode_pos_bpkb", "propinsi_bpkb", "kd_merk_old", "kd_merk", "kd_type",
        "kd_jenis", "no_rangka", "no_mesin", "warna", "tahun", "no_polisi", "no_stnk", "silinder", "kode_kantor"}},
      {"/kre_nominatif_detail", R"({"no_rekening":"K2"})",
       {"tgl_laporan", "no_rekening", "suku_bunga_per_tahun", "jml_plafond_efektif", "baki_debet", "saldo_provisi",
        "saldo_adm", "saldo_biaya", "baki_debet_netto"}},
  };
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", c.path, c.body).body);
    ASSERT_EQ(Rows(v).size(), 1u) << c.path;
    // Keys keeps the row's own order, so this one comparison checks both the set of keys and their
    // sequence.
    EXPECT_EQ(Keys(Rows(v)[0]), c.keys) << c.path;
  }
}

// Values in the form each route sends them: field text by the column's type
// unless the route names another form.
TEST_F(Credit, ValuesInTheirForms) {
  // kind is the JSON kind the value must have, and text its text. Most values are JSON strings
  // whatever the column type. Only routes that build their own values send JSON numbers.
  struct Case {
    const char* path;
    const char* body;
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      // Field text: integers as digits, dates month first, date-times with the
      // time unless at midnight, booleans as words, NULL as "".
      {"/agunan_tanah", R"({"id":1})", "njop", JsonKind::String, "3000000000"},
      {"/agunan_tanah", R"({"id":1})", "rt", JsonKind::String, "3"},
      {"/agunan_tanah", R"({"id":1})", "tgl_sertifikat", JsonKind::String, "12/31/2024"},
      {"/agunan_tanah", R"({"id":1})", "created_at", JsonKind::String, "01/31/2024 08:05:09"},
      {"/agunan_tanah", R"({"id":1})", "agunan_bag_depan", JsonKind::String, "data:image/png;base64,AAAA"},
      {"/agunan_tanah", R"({"id":2})", "rt", JsonKind::String, ""},
      {"/mk_cabang", R"({"id":1})", "flg_aktif", JsonKind::String, "True"},
      {"/mk_cabang", R"({"id":2})", "flg_aktif", JsonKind::String, "False"},
      {"/mk_cabang", R"({"id":3})", "flg_aktif", JsonKind::String, ""},
      {"/mk_cabang", R"({"id":1})", "created_at", JsonKind::String, "01/31/2024"},
      {"/mk_cabang", R"({"id":2})", "created_at", JsonKind::String, "01/31/2024 13:05:09"},
      {"/trans_so", R"({"id":1})", "tgl_realisasi", JsonKind::String, "02/29/2024"},
      {"/calon_debitur", R"({"id":1})", "no_ktp", JsonKind::String, "3201234567890123"},
      {"/caa_approval", R"({"id":1})", "plafon", JsonKind::String, "0.75"},
      {"/rfp_detail", R"({"id":1})", "pinalty", JsonKind::String, "0.75"},
      {"/rfp_detail", R"({"id":1})", "bunga", JsonKind::String, "1500000"},
      {"/rfp_detail", R"({"id":2})", "jml_adm", JsonKind::String, "1E20"},
      {"/rfp_detail", R"({"id":2})", "pinalty", JsonKind::String, ""},
      {"/notaris_master_jenis_pengikatan", R"({"id":1})", "is_aktif", JsonKind::String, "True"},
      {"/slik_agunan", R"({"kode_register_agunan":"R1"})", "tanggal_pengikatan", JsonKind::String, "12/31/2024"},
      {"/slik_agunan", R"({"kode_register_agunan":"R1"})", "nilai_agunan", JsonKind::String, "0.75"},
      {"/slik_ref_pekerjaan", R"({"nomor":1})", "flg_aktif", JsonKind::String, "1"},
      {"/slik_ref_pekerjaan", R"({"nomor":2})", "flg_aktif", JsonKind::String, ""},
      {"/abp_jadwal_angsuran", R"({"trans_id":1})", "os_pokok", JsonKind::String, "11000000.5"},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG1"})", "KEND_JUMLAH_RODA", JsonKind::String, "4"},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG1"})", "TANAH_LUAS_TANAH", JsonKind::String, "120.5"},
      {"/kre_agunan", R"({"AGUNAN_ID":"AG1"})", "LAST_UPDATE", JsonKind::String, "01/31/2024 08:05:09"},
      {"/kre_ndk_trans", R"({"NO_REKENING":"K1"})", "JUMLAH", JsonKind::String, "1500000.5"},
      {"/jaminan_dokument", R"({"id":1})", "tahun", JsonKind::String, "2015"},
      // Dates a route formats itself: year first; a NULL date as 1899-12-30.
      {"/janji_bayar", R"({"no_rekening":"001"})", "tgl", JsonKind::String, "2024-01-31"},
      {"/janji_bayar", R"({"no_rekening":"001"})", "tgl_janji_bayar", JsonKind::String, "2024-02-15"},
      {"/janji_bayar_history", R"({"tgl":"2024-02-01"})", "tgl_janji_bayar", JsonKind::String, "1899-12-30"},
      {"/janji_bayar_history", R"({"tgl":"2024-02-01"})", "keterangan", JsonKind::String, ""},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":1})", "last_update", JsonKind::String, "2024-01-31"},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":2})", "last_update", JsonKind::String, "1899-12-30"},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":1})", "tgl_trans", JsonKind::String, "01/31/2024"},
      // Numbers: whole amounts without a point, NULL as 0.
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":1})", "pokok", JsonKind::Number, "150000"},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":3})", "pokok", JsonKind::Number, "0.75"},
      {"/kre_biaya_pengurusan", R"({"krebiaya_id":2})", "pokok", JsonKind::Number, "0"},
      {"/kre_nominatif_detail", R"({"no_rekening":"K2"})", "baki_debet", JsonKind::Number, "0"},
      {"/kre_nominatif_detail", R"({"tgl_laporan":"2024-01-31","no_rekening":"K1"})", "baki_debet", JsonKind::Number,
       "1500000.25"},
      {"/kre_nominatif_detail", R"({"tgl_laporan":"2024-01-31","no_rekening":"K1"})", "jml_plafond_efektif",
       JsonKind::Number, "3000000000"},
      {"/kre_nominatif_detail", R"({"tgl_laporan":"2024-01-31","no_rekening":"K1"})", "tgl_laporan",
       JsonKind::String, "01/31/2024"},
  };
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", c.path, c.body).body);
    // A read that finds no row stops this case before indexing the first row.
    ASSERT_FALSE(Rows(v).empty()) << c.path << ' ' << c.body;
    const JsonValue* f = Rows(v)[0].find(c.key);
    // A missing key stops the case here, before f is used.
    ASSERT_NE(f, nullptr) << c.path << ' ' << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.path << ' ' << c.key;
    EXPECT_EQ(f->text, c.text) << c.path << ' ' << c.key;
  }
}

// GET /aba leaves the customer number and the principal balance out of a row
// where they are NULL, sends both as numbers otherwise, and formats its
// dates year first whether or not they are NULL.
TEST_F(Credit, AbaLeavesOutNullNumbersAndFormatsItsDates) {
  // The unfiltered read returns the three seeded rows. The checks assume they arrive in seed
  // order: the filled row, the mostly-NULL row, then the row with the extreme customer number.
  const JsonValue v = Json(server.Send("GET", "/aba", "").body);
  ASSERT_EQ(Rows(v).size(), 3u);
  const JsonValue& a1 = Rows(v)[0];
  const JsonValue& a2 = Rows(v)[1];
  const JsonValue& a3 = Rows(v)[2];
  EXPECT_EQ(a1.members.size(), 19u);
  // The second row has 19 keys minus the two NULL numbers it leaves out, which gives 17.
  EXPECT_EQ(a2.members.size(), 17u);
  EXPECT_EQ(a2.find("nasabah_id"), nullptr);
  EXPECT_EQ(a2.find("saldo_akhir_pokok"), nullptr);
  // Guards the index below. With nasabah_id left out, the key that normally comes third moves up
  // to second place.
  ASSERT_GE(a2.members.size(), 2u);
  EXPECT_EQ(Keys(a2)[1], "no_alternatif");
  // Each case refers to a row inside v, which stays alive until the test ends.
  struct Case {
    const JsonValue& row;
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      {a1, "nasabah_id", JsonKind::Number, "123"},
      {a3, "nasabah_id", JsonKind::Number, "-2147483648"},
      {a1, "saldo_akhir_pokok", JsonKind::Number, "1500000"},
      {a3, "saldo_akhir_pokok", JsonKind::Number, "0.75"},
      {a1, "status", JsonKind::String, "1"},
      {a2, "status", JsonKind::String, ""},
      {a1, "lokasi_Bank", JsonKind::String, "JKT"},
      {a1, "tgl_register", JsonKind::String, "2024-01-31"},
      {a2, "tgl_register", JsonKind::String, "1899-12-30"},
      {a1, "created_at", JsonKind::String, "2024-01-31 08:05:09"},
      {a2, "created_at", JsonKind::String, "1899-12-30 00:00:00"},
      {a1, "last_update", JsonKind::String, "2024-02-01 13:14:15"},
      {a2, "last_update", JsonKind::String, "2024-04-01 00:00:00"},
  };
  // Each key must exist before its kind and text are checked, so a left-out key fails on the
  // ASSERT with its name.
  for (const auto& c : cases) {
    const JsonValue* f = c.row.find(c.key);
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
  // A customer number that is no whole 32-bit number cannot be sent: the read
  // fails as a whole.
  for (const char* bad : {"2147483648", "12x", "", " 5", "+-5"}) {
    // Changes a row that the whole suite shares. The update after the loop puts back the seeded
    // value.
    RunSql(std::string("UPDATE aba SET nasabah_id = '") + bad + "' WHERE no_rekening = 'A3'", "vzq_online");
    EXPECT_EQ(server.Send("GET", "/aba", "").status, 500) << bad;
    EXPECT_EQ(server.Send("GET", "/aba", R"({"no_rekening":"A1"})").status, 200) << bad;
  }
  // Restores the seeded customer number, so later tests in the suite see the same third row.
  RunSql("UPDATE aba SET nasabah_id = '-2147483648' WHERE no_rekening = 'A3'", "vzq_online");
}

// ------------------------------------------------------ route-wide answers

TEST_F(Credit, ApprovalStepsComeWithoutRowLimit) {
  // 1001 rows come back from a table of 1001 rows. The statement this route sends has no LIMIT,
  // while other routes stop at 1000.
  const JsonValue all = Json(server.Send("GET", "/caa_approval", "").body);
  EXPECT_EQ(Rows(all).size(), 1001u);
  // All three caa_backup rows fit under its 1000-row limit.
  EXPECT_EQ(Member(Json(server.Send("GET", "/caa_backup", "").body), "result").items.size(), 3u);
  const JsonValue one = Json(server.Send("GET", "/caa_approval", R"({"id":1})").body);
  // Exactly 1000 rows come back for id 1 because 1000 of the seeded approval rows share that id,
  // not because of a limit.
  EXPECT_EQ(Rows(one).size(), 1000u);
}

TEST_F(Credit, BothFeePathsAnswerAlike) {
  // The bodies cover no filter, a date filter, a last_update filter and a blank key. The two paths
  // must match on refusals as well as on rows.
  for (const char* body : {"", R"({"tgl_trans":"2024-01-31"})", R"({"last_update":"2024-03-01"})", R"({"krebiaya_id":""})"})
    EXPECT_EQ(server.Send("GET", "/krebiayapengurusan", body).body, server.Send("GET", "/kre_biaya_pengurusan", body).body)
        << body;
}

TEST_F(Credit, ReadsRefuseOtherMethodsAndWrongKeys) {
  // Seventeen routes, each checked against three other methods, a wrong key, and a JSON body that
  // is not an object.
  const char* paths[] = {"/calon_debitur", "/mk_cabang", "/trans_so", "/caa", "/lpdk_cek", "/janji_bayar",
                         "/nasabah_alamat", "/notaris_master_jenis_pengikatan", "/rfp_detail", "/slik_agunan",
                         "/slik_ref_kode_jabatan", "/aba", "/abp_kode_trans", "/kre_agunan", "/krebiayapengurusan",
                         "/jaminan_dokument", "/kre_nominatif_detail"};
  // Options that send a request key the server answers with 401. The key is sent with or without a
  // parsable body.
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, '0');
  for (const char* path : paths) {
    for (const char* method : {"PUT", "POST", "DELETE"}) {
      const auto r = server.Send(method, path, R"({"id":1})");
      // The other methods get a bare 400 with an empty body, even when the body is a valid filter.
      EXPECT_EQ(r.status, 400) << method << ' ' << path;
      EXPECT_EQ(r.body, "") << method << ' ' << path;
    }
    EXPECT_EQ(server.Send("GET", path, "", wrongKey).body,
              R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})")
        << path;
    // With the right key, a body that parses as JSON but is not an object ends the request with a
    // 500, not a filter refusal.
    EXPECT_EQ(server.Send("GET", path, "[1]").status, 500) << path;
    // With the wrong key the same body gets the 401. The key is checked before the body is read.
    EXPECT_EQ(server.Send("GET", path, "[1]", wrongKey).body,
              R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})")
        << path;
  }
}

// ------------------------------------------------------- land collateral

// POST and PUT /agunan_tanah, each inside the flag bracket: triggers record
// @pv_flag as the statement sees it, and the server's log shows the bracket
// opened before the statement and closed after it only when it succeeded.
class AgunanTanahWrites : public ::testing::Test {
 protected:
  // The insert trigger refuses a nop of 'refused' with a SIGNAL. Both triggers write 'flag=' plus
  // @pv_flag, or 'unset' when it has none, into lain_lain. The stored row then shows whether the
  // server's session held the flag when the statement ran.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    test::LoadSchema("newwebtool");
    RunSql(R"(
      CREATE TRIGGER flag_on_insert BEFORE INSERT ON agunan_tanah FOR EACH ROW BEGIN
        IF NEW.nop = 'refused' THEN
          SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'nop refused';
        END IF;
        SET NEW.lain_lain = CONCAT('flag=', IFNULL(@pv_flag, 'unset'));
      END;
      CREATE TRIGGER flag_on_update BEFORE UPDATE ON agunan_tanah FOR EACH ROW
        SET NEW.lain_lain = CONCAT('flag=', IFNULL(@pv_flag, 'unset'));
    )",
           "newwebtool");
    // The triggers are created before the log is switched on. Their text, which mentions @pv_flag,
    // never shows up in BracketLog.
    RunSql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
  }
  static void TearDownTestSuite() { RunSql("SET GLOBAL general_log = 0;"); }
  // Each test starts with no rows and an empty log. CreateRefusals also calls this between its own
  // cases.
  void SetUp() override { RunSql("DELETE FROM agunan_tanah; TRUNCATE TABLE mysql.general_log;", "newwebtool"); }

  // The statements the server ran for the request, in order: the bracket's
  // lines and the write itself (the test's own statements left out).
  static std::vector<std::string> BracketLog() {
    std::vector<std::string> out;
    // The test's own statements name the table without backquotes or the schema, so the backquoted
    // patterns keep them out. The statement's exclusion of itself keeps this look-up out as well.
    const std::string sql =
        "SELECT GROUP_CONCAT(argument ORDER BY event_time SEPARATOR '\\n--\\n') FROM mysql.general_log "
        "WHERE command_type = 'Query' AND (argument LIKE '%@pv_flag%' OR argument LIKE 'INSERT INTO `newwebtool`%' "
        "OR argument LIKE 'UPDATE `newwebtool`%') AND argument NOT LIKE 'SELECT GROUP_CONCAT%'";
    // GROUP_CONCAT over no matching rows is NULL, which becomes "". The loop below then never runs
    // and the result is an empty vector.
    const std::string all = QueryValue(sql, "").value_or("");
    std::size_t at = 0;
    while (!all.empty()) {
      // Splits on the same separator the SQL joined with. The npos case takes the rest of the text
      // as the last statement.
      const std::size_t next = all.find("\n--\n", at);
      out.push_back(Meaning(all.substr(at, next == std::string::npos ? std::string::npos : next - at)));
      if (next == std::string::npos) break;
      // Skips the four characters of the separator.
      at = next + 4;
    }
    return out;
  }

  // CONCAT_WS drops NULL arguments instead of writing them. Callers wrap nullable columns in
  // IFNULL(..., 'NULL') so each field keeps its place. A missing row gives "<no row>", and the
  // default condition "1" takes every row.
  static std::string Row(const std::string& columns, const std::string& where = "1") {
    return QueryValue("SELECT CONCAT_WS('|', " + columns + ") FROM agunan_tanah WHERE " + where, "newwebtool")
        .value_or("<no row>");
  }
  // The count comes back as text, so tests compare with "0".
  static std::string Count() { return QueryValue("SELECT COUNT(*) FROM agunan_tanah", "newwebtool").value_or(""); }

  TestServer server;
};

// The 21 keys the insert requires, with an "initial" that may be blank.
const std::string kRequired =
    R"("id_trans_so":10,"tipe_lokasi":"Rumah","collateral":"SHM","alamat":"Jl. Mawar 1","id_provinsi":32,)"
    R"("id_kabupaten":3273,"id_kecamatan":1,"id_kelurahan":"3273010001","rt":3,"rw":"4","luas_tanah":120,)"
    R"("luas_bangunan":90,"nama_pemilik_sertifikat":"Ani","jenis_sertifikat":"SHM","no_sertifikat":"123",)"
    R"("tgl_sertifikat":"2024-01-31","tgl_ukur_sertifikat":"12/2023","tgl_berlaku_shgb":"2030-12-31",)"
    R"("no_imb":"IMB-1","njop":3000000000,"nop":"32.73")";

// The whole body a successful insert answers with, its result an empty array.
constexpr const char* kCreated = R"({"code":200,"status":true,"message":"Successfully Created Data!","result":[]})";
// The insert after Meaning. Every sent value is quoted, numbers included. Photos and documents the
// client did not send are written as NULL, and status is always 'WAITING'. Columns such as
// harga_tanah and asli_surat_roya are not named, so values sent for them are never stored.
constexpr const char* kInsertStatement =
    "INSERT INTO `newwebtool`.`agunan_tanah` SET `id_trans_so` = '10', `tipe_lokasi` = 'Rumah', "
    "`collateral` = 'SHM', `alamat` = 'Jl. Mawar 1', `id_provinsi` = '32', `id_kabupaten` = '3273', "
    "`id_kecamatan` = '1', `id_kelurahan` = '3273010001', `rt` = '3', `rw` = '4', `luas_tanah` = "
    "'120', `luas_bangunan` = '90', `nama_pemilik_sertifikat` = 'Ani', `jenis_sertifikat` = 'SHM', "
    "`no_sertifikat` = '123', `tgl_sertifikat` = '2024-01-31', `tgl_ukur_sertifikat` = '12/2023', "
    "`tgl_berlaku_shgb` = '2030-12-31', `no_imb` = 'IMB-1', `njop` = '3000000000', `nop` = '32.73', "
    "`agunan_bag_depan` = NULL, `agunan_bag_jalan` = NULL, `agunan_bag_ruangtamu` = NULL, "
    "`agunan_bag_kamarmandi` = NULL, `agunan_bag_dapur` = NULL, `agunan_bag_kamar_tidur` = NULL, "
    "`lamp_sertifikat` = NULL, `lamp_imb` = NULL, `lamp_pbb` = NULL, `status` = 'WAITING', "
    "`agunan_id` = NULL, `asli_ajb` = NULL, `asli_imb` = NULL, `asli_sppt` = NULL, `asli_skmht` = "
    "NULL, `asli_gambar_denah` = NULL";

TEST_F(AgunanTanahWrites, CreateInsideTheFlagBracketAnswersAnEmptyResult) {
  // initial is sent blank here and the insert still goes ahead. CreateRefusals shows that any
  // other blank key, a differently cased Initial included, is refused.
  EXPECT_EQ(server.Send("POST", "/agunan_tanah", "{" + kRequired + R"(,"initial":""})").body, kCreated);
  // The flag is set to 1, the insert runs, and then the closing line follows. All three come from
  // the request's own session, in that order.
  EXPECT_EQ(BracketLog(), (std::vector<std::string>{"SELECT 1 INTO @pv_flag", kInsertStatement,
                                                    "# SELECT 0 INTO @pv_flag"}));
  // lain_lain reading flag=1 shows that the insert trigger ran while the server's session held the
  // flag.
  EXPECT_EQ(Row("status, lain_lain, tipe_lokasi, njop, tgl_sertifikat, IFNULL(agunan_bag_depan, 'NULL'), "
                "IFNULL(lamp_pbb, 'NULL'), IFNULL(agunan_id, 'NULL'), IFNULL(asli_gambar_denah, 'NULL'), "
                "IFNULL(asli_surat_roya, 'NULL')"),
            "WAITING|flag=1|Rumah|3000000000|2024-01-31|NULL|NULL|NULL|NULL|NULL");
  // The created record is the one the read lists, and it can be corrected.
  const std::string id = QueryValue("SELECT id FROM agunan_tanah", "newwebtool").value_or("");
  // The read sends the stored year-first date back month first.
  const JsonValue read = Json(server.Send("GET", "/agunan_tanah", R"({"id":)" + id + "}").body);
  ASSERT_EQ(Rows(read).size(), 1u);
  EXPECT_EQ(Member(Rows(read)[0], "status").text, "WAITING");
  EXPECT_EQ(Member(Rows(read)[0], "tgl_sertifikat").text, "01/31/2024");
  // A PUT naming only id and alamat changes just that column, as the final Row check shows.
  EXPECT_EQ(
      Member(Json(server.Send("PUT", "/agunan_tanah", R"({"id":)" + id + R"(,"alamat":"Jl. Melati 2"})").body), "code")
          .text,
      "200");
  EXPECT_EQ(Row("alamat"), "Jl. Melati 2");
}

TEST_F(AgunanTanahWrites, CreateStoresThePhotosAndDocumentsTheClientSends) {
  // Adds photo, document and flag keys to the required ones, plus harga_tanah and asli_surat_roya,
  // which the insert statement does not name.
  const std::string body = "{" + kRequired +
                           R"(,"agunan_bag_depan":"data:image/jpeg;base64,/9j/","lamp_pbb":"pbb.pdf","agunan_id":"AG1",)"
                           R"("asli_ajb":"Y","asli_imb":null,"asli_surat_roya":"Y","harga_tanah":"1"})";
  // The extra keys do not change the answer.
  EXPECT_EQ(server.Send("POST", "/agunan_tanah", body).body, kCreated);
  // Keys the statement does not name are swept but not stored.
  // A flag sent as null is no flag: NULL, not the text null.
  EXPECT_EQ(Row("agunan_bag_depan, lamp_pbb, agunan_id, asli_ajb, IFNULL(asli_imb, 'NULL'), "
                "IFNULL(agunan_bag_jalan, 'NULL'), IFNULL(asli_surat_roya, 'NULL'), IFNULL(harga_tanah, 'NULL')"),
            "data:image/jpeg;base64,/9j/|pbb.pdf|AG1|Y|NULL|NULL|NULL|NULL");
}

// name labels failure messages. options is left at its default, so every case sends the accepted
// key.
TEST_F(AgunanTanahWrites, CreateRefusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
    test::RequestOptions options = {};
  } cases[] = {
      {"blank body", "  \n", R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})"},
      {"not JSON", "id_trans_so=10", R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})"},
      {"a blank photo", "{" + kRequired + R"(,"agunan_bag_depan":""})", FieldRequired("agunan_bag_depan")},
      {"a blank key the statement does not use", "{" + kRequired + R"(,"catatan":"  "})", FieldRequired("catatan")},
      {"Initial is not initial", "{" + kRequired + R"(,"Initial":""})", FieldRequired("Initial")},
      {"the first blank key in body order", R"({"nop":"","id_trans_so":" "})", FieldRequired("nop")},
      {"without nop",
       "{" + std::string(kRequired).substr(0, std::string(kRequired).find(R"(,"nop")")) + "}",
       R"({"code":422,"status":false,"message":"Invalid Parameter! JSON value 'nop' not found","result":[]})"},
      {"without its first key", "{" + std::string(kRequired).substr(std::string(kRequired).find(R"("tipe_lokasi")")) + "}",
       R"({"code":422,"status":false,"message":"Invalid Parameter! JSON value 'id_trans_so' not found","result":[]})"},
  };
  for (const auto& c : cases) {
    // Resets the table and the log before each case, so Count and BracketLog describe this request
    // alone.
    SetUp();
    EXPECT_EQ(server.Send("POST", "/agunan_tanah", c.body, c.options).body, c.answer) << c.name;
    EXPECT_EQ(Count(), "0") << c.name;
    // An empty log shows that the refusal came before the bracket was opened, not just before the
    // insert.
    EXPECT_EQ(BracketLog(), std::vector<std::string>{}) << c.name;
  }
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, '0');
  // A complete, valid body with the wrong key gets the 401, and no row is written.
  EXPECT_EQ(server.Send("POST", "/agunan_tanah", "{" + kRequired + "}", wrongKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");
  // The key is checked on the head: JSON that is no object gets the 401 too.
  EXPECT_EQ(server.Send("POST", "/agunan_tanah", "[1]", wrongKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");
  // Neither wrong-key request wrote a row.
  EXPECT_EQ(Count(), "0");
}

TEST_F(AgunanTanahWrites, CreateThatTheDatabaseRefusesLeavesTheBracketOpen) {
  std::string body = "{" + kRequired + "}";
  // Swaps nop's five-character value for 'refused', the one value the insert trigger signals on.
  body.replace(body.find("32.73"), 5, "refused");
  // The trigger's message comes back inside a 422 answer.
  EXPECT_EQ(server.Send("POST", "/agunan_tanah", body).body,
            R"({"code":422,"status":false,"message":"Invalid Parameter! nop refused","result":[]})");
  EXPECT_EQ(Count(), "0");
  const auto log = BracketLog();
  // Only two statements appear: the flag set to 1 and the insert. The closing line that follows a
  // successful write is missing.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "SELECT 1 INTO @pv_flag");
  // rfind at position 0 tests that the logged insert starts with this text.
  EXPECT_EQ(log[1].rfind("INSERT INTO `newwebtool`.`agunan_tanah` SET", 0), 0u);
}

TEST_F(AgunanTanahWrites, UpdateSetsOnlyTheColumnsGiven) {
  // The seeded row is inserted without the bracket. Its id is fixed at 7 so the cases can name it.
  RunSql("INSERT INTO agunan_tanah (id, id_trans_so, tipe_lokasi, collateral, alamat, status) "
         "VALUES (7, 10, 'Rumah', 'SHM', 'Jl. Mawar 1', 'WAITING')",
         "newwebtool");
  // Clears the seed insert from the log before the cases run.
  RunSql("TRUNCATE TABLE mysql.general_log");
  // lain_lain is wrapped in IFNULL because Row's CONCAT_WS would drop a NULL and shift the fields.
  const std::string columns = "id_trans_so, tipe_lokasi, collateral, alamat, status, IFNULL(lain_lain, 'NULL')";
  // Resetting the row between cases passes the trigger outside any bracket.
  const std::string before = "10|Rumah|SHM|Jl. Mawar 1|WAITING|flag=unset";
  // An empty answer means success, whose body repeats the request body. log is the expected
  // BracketLog and after the row's columns once the request is done. Across the cases, SET follows
  // the route's own column order, whatever order the body uses. id goes to WHERE, and status and
  // null values are never set.
  struct Case {
    const char* body;
    std::string answer;  // "" for the echo with "Successfully Updated Data!"
    std::vector<std::string> log;
    std::string after;
  } cases[] = {
      {R"({"id":7,"alamat":"Jl. Melati 2"})", "",
       {"SELECT 1 INTO @pv_flag", "UPDATE `newwebtool`.`agunan_tanah` SET `alamat` = 'Jl. Melati 2' WHERE `id` = '7'",
        "# SELECT 0 INTO @pv_flag"},
       "10|Rumah|SHM|Jl. Melati 2|WAITING|flag=1"},
      {R"({"alamat":"Jl. Kenanga","collateral":"SHGB","tipe_lokasi":"Ruko","id_trans_so":11,"id":"7","status":"X"})", "",
       {"SELECT 1 INTO @pv_flag",
        "UPDATE `newwebtool`.`agunan_tanah` SET `id_trans_so` = '11', `tipe_lokasi` = 'Ruko', "
        "`collateral` = 'SHGB', `alamat` = 'Jl. Kenanga' WHERE `id` = '7'",
        "# SELECT 0 INTO @pv_flag"},
       "11|Ruko|SHGB|Jl. Kenanga|WAITING|flag=1"},
      {R"({"id":7})",
       R"({"code":400,"status":false,"message":"There is no Updated Data!","result":[{"id":7}]})", {}, before},
      {R"({"id":7,"alamat":null,"status":"X"})",
       R"({"code":400,"status":false,"message":"There is no Updated Data!","result":[{"id":7,"alamat":null,"status":"X"}]})",
       {}, before},
      {R"({"id":7,"tipe_lokasi":"Ruko","collateral":""})", FieldRequired("collateral"), {}, before},
      {R"({"id":" ","alamat":"Jl. Kenanga"})", FieldRequired("id"), {}, before},
      {"not json", R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})", {}, before},
      {"", R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})", {}, before},
  };
  for (const auto& c : cases) {
    // Resets the four updatable columns and lain_lain. The reset itself fires the update trigger
    // outside any bracket, which is where the before value comes from.
    RunSql("UPDATE agunan_tanah SET id_trans_so = 10, tipe_lokasi = 'Rumah', collateral = 'SHM', "
           "alamat = 'Jl. Mawar 1', lain_lain = NULL; TRUNCATE TABLE mysql.general_log;",
           "newwebtool");
    const std::string answer = server.Send("PUT", "/agunan_tanah", c.body).body;
    // A successful update echoes the request body verbatim inside the result array.
    if (c.answer.empty()) {
      EXPECT_EQ(answer,
                std::string(R"({"code":200,"status":true,"message":"Successfully Updated Data!","result":[)") + c.body +
                    "]}")
          << c.body;
    } else {
      EXPECT_EQ(answer, c.answer) << c.body;
    }
    // The refused cases expect an empty log. The bracket is only opened for a body that has
    // something to update.
    EXPECT_EQ(BracketLog(), c.log) << c.body;
    EXPECT_EQ(Row(columns, "id = 7"), c.after) << c.body;
  }
  // Without the record's id the update cannot name its row, and a value the
  // database refuses is not caught: both are the error page, nothing changed.
  EXPECT_EQ(server.Send("PUT", "/agunan_tanah", R"({"alamat":"Jl. Kenanga"})").status, 500);
  // status is never updated, and with no id the request still ends in a 500.
  EXPECT_EQ(server.Send("PUT", "/agunan_tanah", R"({"status":"X"})").status, 500);
  // The database refuses 'x' for id_trans_so. Unlike the insert, the update answers with the error
  // page rather than a 422.
  EXPECT_EQ(server.Send("PUT", "/agunan_tanah", R"({"id":7,"id_trans_so":"x"})").status, 500);
  // None of the three failed requests changed the row left by the last reset.
  EXPECT_EQ(Row(columns, "id = 7"), before);
}

}  // namespace
}  // namespace lumora
