// The office, journal, queue, incentive and log reads on rows chosen to show
// their particulars: filter chains with their operators (equality, lower
// bounds on dates and on text, watermarks on columns the rows do not carry),
// the forms values travel in, the keys renamed or left unsent, and the
// secrets that never leave the database.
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
using test::RunSql;
using test::TestServer;

// The exact answer a read gives when its filters match no rows. It carries code 200 and status
// true, so an empty match is not an error. Cases compare the whole body against it, so any change
// to the message or the key order fails those cases.
constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";

// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key) {
  // Reads a key through the text form of each value, whatever its JSON kind, so numbers and
  // strings compare alike. For example, /nik_import2 with {"log_ke":1} read on "id" gives
  // {"1","3"}.
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  for (const auto& row : Member(v, "result").items) {
    const JsonValue* f = row.find(key);
    // A row lacking the key yields the marker "<missing>" in place of a value, so the vector
    // comparison fails and shows the row instead of dereferencing null.
    out.push_back(f ? f->text : "<missing>");
  }
  return out;
}

// The rows are seeded once for the whole suite, and each test gets its own TestServer over them.
// Every test reads the same data. Only the last test writes, and it puts back the value it
// changed.
class OfficeForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The schema must exist before the inserts below run, and both work against the same
    // vzq_online database.
    test::LoadSchema("vzq_online");
    // The rows are picked to split each case. Several last_update values fall on either side of
    // 2024-02-01 so a watermark keeps some rows and drops others. Some rows hold NULL in every
    // optional column. Text is padded in fixed and variable columns. The catrans rows are inserted
    // in an order that differs from their last_update order.
    RunSql(R"(
      INSERT INTO nik_import2 (id, nik, waktu_absensi, log_ke, flag_keluar, flag_masuk, foto_absensi, latitude,
                               longitude, lokasi_absen, waktu_kirim)
      VALUES (1, 'N1', '2024-03-05 14:30:00', 1, 0, 1, 'photo', -6.25, 106.8, 'L1', '2024-03-05 14:31:02'),
             (2, 'N1', '2024-03-05 17:00:00', 2, 1, 0, NULL, NULL, NULL, NULL, NULL),
             (3, 'N2', '2024-03-06 08:00:00', 1, NULL, NULL, NULL, NULL, NULL, NULL, '2024-03-06 00:00:00');
      INSERT INTO daily_activity (PIC, DATE, RANGE_TIME, TASK, STATUS, KETERANGAN, last_update)
      VALUES ('ani', '2024-03-05', '08-10', 'visit', 'done', NULL, '2024-03-05 10:00:00'),
             ('budi', '2024-03-06', '10-12', 'call', 'open', 'ok', '2024-03-06 10:00:00');
      INSERT INTO css_kode_dati VALUES ('3201', 'Bogor', '32'), ('3273', 'Bandung', '32'), ('3171', 'Jakarta', '31');
      INSERT INTO asstrans (kreass_id, tgl_trans, no_rekening, my_kode_trans, pokok, komisi, fee_polis, keterangan,
                            last_update)
      VALUES (1, '2024-01-31', 'R1', 7, 1500000, 0.25, NULL, 'polis  ', '2024-01-01 00:00:00'),
             (2, NULL, 'R2', NULL, 1E20, 0.00001, 12.5, NULL, '2024-03-01 10:00:00'),
             (3, NULL, 'R3', NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO audit_trans (trans_id, tgl_batal, jam, keterangan, last_update)
      VALUES (1, '2024-12-31', '14:05:09', 'batal  ', '2024-01-01 00:00:00'),
             (2, NULL, NULL, NULL, '2024-05-01 00:00:00');
      INSERT INTO bunga_antar_kantor (id, tgl_laporan, kode_kantor, last_update)
      VALUES (1, '2024-01-31', '001', '2024-02-01 00:00:00'), (2, '2024-02-29', '001', '2024-03-01 00:00:00');
      INSERT INTO ca_kode_sandi VALUES ('S01', 'Modal', 'A01'), ('S02', 'Biaya', 'B02');
      INSERT INTO ca_kode_trans VALUES ('A01', 'D', 'Setor', '101'), ('B02', 'K', 'Tarik', '201'),
                                       ('C03', 'D', 'Zakat', '301');
      INSERT INTO catrans (catrans_id, kode_trans, last_update)
      VALUES (1, 'A01', '2024-01-01 00:00:00'), (2, 'A01', '2024-04-01 00:00:00'), (3, 'B02', '2024-02-01 00:00:00');

      INSERT INTO app_hari_libur VALUES (1, '2024-12-25', 'Natal'), (2, NULL, NULL);
      INSERT INTO app_kode_perk_limit VALUES (1, 'KRE', '101', '2024-01-01 00:00:00'),
                                             (2, 'TAB', '102', '2024-03-01 00:00:00');
      INSERT INTO app_kode_transaksi VALUES ('KRE', '100', 'Realisasi', 'T', 'D', '001'),
                                            ('KRE', '200', 'Angsuran', 'O', 'K', '002'),
                                            ('TAB', '100', 'Setoran', 'T', 'K', '003');
      INSERT INTO app_otorisasi VALUES (1, 'u1', 'o1', '2024-12-25', 'ok', 1500000, 'rahasia', 1),
                                       (2, 'u2', 'o2', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO app_penandatangan VALUES ('Ani', '100'), ('Budi', '200'), ('Cici', '300');
      INSERT INTO app_sandi_bi VALUES ('001', 'Bank A', 'Jl. A', 'http://a', '/a', 'userA', 'pwA'),
                                      ('002', 'Bank B', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO app_sandi_kantor VALUES ('001', 'Alpha'), ('002', 'Beta');
      INSERT INTO app_support (id, con_name, con_user, con_pass, flg_aktif)
      VALUES (1, 'pusat', 'root', 'pw1', 1), (2, 'cabang', 'app', 'pw2', 0);
      INSERT INTO app_support_copy (id, con_name, con_user, con_pass, flg_aktif)
      VALUES (1, 'pusat', 'root', 'pw1', 1), (2, 'cabang', 'app', 'pw2', 0);
      INSERT INTO app_sys_report (report_id, report_name, report_bin, last_update)
      VALUES (1, 'neraca', X'412F420180E90A', '2024-01-01 00:00:00'), (2, 'laba', NULL, '2024-03-01 00:00:00');
      INSERT INTO app_test (kode_kantor, nama_kantor, userid, password, nama_user_database, nama_password_database,
                            USER_SYNC, PASSWORD_SYNC, user_ftp_report, password_ftp_report, latitude, flg_aktif,
                            tgl_tutup_transaksi)
      VALUES ('001', 'Pusat', 'uk', 'pk', 'udb', 'pdb', 'us', 'ps', 'uf', 'pf', 1.5, 1, '2024-12-31');
      INSERT INTO app_kode_kantor_old (kode_kantor, nama_kantor, userid, password, nama_user_database,
                                       nama_password_database, USER_SYNC, PASSWORD_SYNC, user_ftp_report,
                                       password_ftp_report, latitude, flg_aktif, tgl_tutup_transaksi)
      VALUES ('001', 'Pusat', 'uk', 'pk', 'udb', 'pdb', 'us', 'ps', 'uf', 'pf', 1.5, 1, '2024-12-31');
      INSERT INTO app_kode_unit (kode_unit, nama_unit, userid, password, nama_user_database, nama_password_database,
                                 USER_SYNC, PASSWORD_SYNC, user_ftp_report, password_ftp_report, latitude)
      VALUES ('U01', 'Unit 1', 'uk', 'pk', 'udb', 'pdb', 'us', 'ps', 'uf', 'pf', 1.5);

      INSERT INTO bss_approval (kartu_number, user_id, status_kartu, kolektor_id, nominal, value_date, tanggal_buat)
      VALUES (1, 10, 2, '00042', 1500000.5, '2024-03-05', '2024-03-05 14:30:00'),
             (2, 11, 3, 'AB', NULL, '2024-03-06', NULL),
             (3, 12, 3, '7', NULL, '2024-03-04', NULL);
      INSERT INTO bss_dump (kartu_number, kolektor_id, value_date, last_update)
      VALUES (1, '00042', '2024-03-05', '2024-01-01 00:00:00'), (2, 'AB', '2024-03-06', '2024-03-01 00:00:00');
      INSERT INTO bss_approval_log (kartu_number, user_id, status_kartu, kolektor_id, no_rekening, nominal,
                                    value_date, keterangan, user_request, tanggal_buat)
      VALUES (1, 10, 2, '00042', 'R1', 1500000.5, '2024-03-05', 'ok', 11, '2024-03-05 14:30:00'),
             (2, NULL, 3, '7', NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO bss_notif (id, kartu_number_awal, kartu_number_akhir)
      VALUES (1, 100, 199), (2, 200, 299), (3, 100, 150);

      INSERT INTO cashback (id, tgl_trans, jml_cashback) VALUES (1, '2024-03-01', 1500000), (2, '2024-03-05', 0.25);
      INSERT INTO cashback_range (id, min_angsuran) VALUES (3, 300), (1, 100), (2, 200);
      INSERT INTO cetakan_kartu_stock (stock_id, last_update)
      VALUES (1, '2024-01-01 00:00:00'), (2, '2024-03-01 00:00:00');
      INSERT INTO insentif_aplikasi_mitra (id_aplikasi, last_update)
      VALUES (1, '2024-01-01 00:00:00'), (2, '2024-03-01 00:00:00');
      INSERT INTO insentif_request_map (id, id_aplikasi, tahun) VALUES (1, '5', 2024);
      INSERT INTO insentif_request_operasional (id, id_aplikasi, tahun, bulan) VALUES (7, 5, '2024', '03');
      INSERT INTO insentif_request_progresif (id, id_aplikasi, tahun, bulan) VALUES (8, 5, 2024, 3);

      INSERT INTO data_ekf (dataekfid, orederid, birthdate, jml_pinjaman, last_created)
      VALUES (1, 'ORD-1', '1990-03-05', 1500000, '2024-03-05 00:00:00');
      INSERT INTO data_ekf_payment (dataekfpaymentid, orederid) VALUES (1, 'ORD-1');

      INSERT INTO destrans (destrans_id, last_update)
      VALUES (1, '2024-01-01 00:00:00'), (2, '2024-03-01 00:00:00');
      INSERT INTO din (ID_Data, Create_Date)
      VALUES ('000001', '20240301000000'), ('000002', '20240215120000'), ('000003', '3');
      INSERT INTO distribusi_kta (kd_mkt, nomor, tgl_buat, type)
      VALUES ('M1', '1', '2024-01-01', 't'), ('M1', '2', '2024-03-01', 't');
      INSERT INTO divisi (divisi_id, nama, tgl_buat, tgl_use) VALUES ('D1', 'Kredit', '2024-01-01', '2024-01-02');
      INSERT INTO dropping_kas (id, tgl_trans, jumlah, last_created)
      VALUES (1, '2024-02-01', 10, NULL), (2, '2024-03-01', 20, NULL);

      INSERT INTO fic_feed_carousel (id, title, last_update) VALUES (1, 'a', '2024-01-01 00:00:00');
      INSERT INTO fic_user_token (user_id, token, last_update)
      VALUES ('u1', 'tok-abc', '2024-01-01 00:00:00'), ('u2', 'tok-def', '2024-03-01 00:00:00');
      INSERT INTO flg_cetak (nomor, setting, tgl, flag, user, last_update)
      VALUES ('N1', 'S1', '2024-03-05', '1', 'u', '2024-03-05 10:00:00'),
             ('N2', 'S1', '2024-03-06', '0', 'u', '2024-01-01 00:00:00'),
             ('N3', 'S2', '2024-03-06', '1', 'u', '2024-01-01 00:00:00');
      INSERT INTO flg_otorisasi_arsip (id, user_id, tgl, jam, pesan_json, last_update)
      VALUES (1, 5, '2024-03-05', '14:05:09', '{"a":1}', '2024-01-01 00:00:00'),
             (2, 6, NULL, NULL, NULL, '2024-03-01 00:00:00');
      INSERT INTO flg_otorisasi_queue (id, last_update)
      VALUES (1, '2024-01-01 00:00:00'), (2, '2024-03-01 00:00:00');

      INSERT INTO get_ppapwd_temp (no_rekening, create_date)
      VALUES ('R1', '2024-01-01 00:00:00'), ('R2', '2024-03-01 00:00:00');
      INSERT INTO hari_libur (id, tgl, keterangan, potong_cuti_massal, last_update)
      VALUES (1, '2024-12-25', 'Natal', 'Y', '2024-01-01 00:00:00'), (2, '2024-04-10', 'Lebaran', NULL,
              '2024-03-01 00:00:00');
      INSERT INTO hari_libur_kami (id, tgl) VALUES (1, '2024-12-25'), (2, '2024-04-10');
      INSERT INTO hutang_antar_kantor (trans_id, kode_jurnal) VALUES (1, 'HA1'), (2, 'HA2');
      INSERT INTO ibs_log_master (log_id, log_date) VALUES (1, '2024-03-05 00:00:00'), (2, '2024-03-05 14:00:00');
      INSERT INTO ibs_log_transaksi (log_id, log_date, field_key_value_old, field_key_value_new)
      VALUES (1, '2024-03-05 00:00:00', 7, -8);
      INSERT INTO img_tanda_tangan VALUES ('T1', X'412F42'), ('T2', NULL);
      INSERT INTO history_koreksi_transaksi_kredit (id, tgl_trans) VALUES (1, '2024-03-05'), (2, '2024-03-06');
    )",
           "vzq_online");
  }
  // A fresh server for each test. All requests in a test go through it as method, path and
  // optional JSON body.
  TestServer server;
};

// Each case sends one GET and checks which rows come back, in order. For example, ca_kode_trans
// with {"tob":"E"} keeps only B02, because its K sorts at or after E and both D rows sort before
// it. For din with {"Create_Date":"20240220"}, "20240301000000" and "3" sort after the bound and
// "20240215120000" sorts before it, so 000001 and 000003 remain.
TEST_F(OfficeForms, FilterChainsWithTheirOperators) {
  // A case pairs a route with a filter body whose keys pick the conditions. Because the expected
  // rows are listed in answer order, each case also pins the order the rows come in.
  struct Case {
    const char* path;
    // Filter values may be JSON numbers or strings. The bss_notif case mixes 100 with "150", and
    // the flg_cetak case sends flag 1 against the stored '1'; both still match.
    const char* body;
    const char* column;                // a row key that tells the rows apart
    std::vector<std::string> rows;     // empty: "Empty Data!"
  } cases[] = {
      // Several equalities joined by AND, whichever opens the clause.
      {"/nik_import2", R"({"nik":"N1","log_ke":2})", "id", {"2"}},
      {"/nik_import2", R"({"log_ke":1})", "id", {"1", "3"}},
      {"/nik_import2", R"({"waktu_absensi":"2024-03-05 14:30:00"})", "id", {"1"}},
      {"/nik_import2", R"({"id":"1","nik":"N2"})", "id", {}},
      {"/css_kode_dati", R"({"kode_dati1":"32","deskripsi_kode_dati":"Bogor"})", "kode_dati", {"3201"}},
      {"/bss_notif", R"({"kartu_number_awal":100,"kartu_number_akhir":"150"})", "id", {"3"}},
      {"/app_kode_transaksi", R"({"KODE_TRANS":"100"})", "DESKRIPSI_TRANS", {"Realisasi", "Setoran"}},
      {"/app_kode_transaksi", R"({"GROUP_TRANS":"KRE","KODE_TRANS":"200"})", "DESKRIPSI_TRANS", {"Angsuran"}},
      {"/app_support", R"({"flg_aktif":1})", "id", {"1"}},
      {"/app_support_copy", R"({"id":"2","flg_aktif":"1"})", "id", {}},
      {"/hutang_antar_kantor", R"({"kode_jurnal":"HA2"})", "trans_id", {"2"}},
      {"/insentif_request_operasional", R"({"id_aplikasi":"5"})", "id", {"7"}},  // its own table
      {"/fic_user_token", R"({"token":"tok-def"})", "user_id", {"u2"}},
      // Keys match exactly, letter case included.
      {"/daily_activity", R"({"DATE":"2024-03-05"})", "PIC", {"ani"}},
      {"/daily_activity", R"({"date":"2024-03-05"})", "PIC", {"ani", "budi"}},
      {"/daily_activity", R"({"PIC":"budi","DATE":"2024-03-05"})", "PIC", {}},
      {"/din", R"({"id_data":"000001"})", "ID_Data", {"000001", "000002", "000003"}},
      // Lower bounds on text: at or after in sort order, not only equal.
      {"/ca_kode_trans", R"({"tob":"E"})", "kode_trans", {"B02"}},
      {"/ca_kode_trans", R"({"tob":"D"})", "kode_trans", {"A01", "B02", "C03"}},
      {"/ca_kode_trans", R"({"kode_perk":"201","deskripsi_trans":"U"})", "kode_trans", {"C03"}},
      {"/ca_kode_trans", R"({"kode_trans":"A01","tob":"K"})", "kode_trans", {}},
      {"/ca_kode_sandi", R"({"deskripsi_sandi":"C"})", "kode_sandi", {"S01"}},
      {"/app_penandatangan", R"({"NIK":"200"})", "Nama", {"Budi", "Cici"}},
      {"/app_penandatangan", R"({"Nama":"Ani","NIK":"200"})", "Nama", {}},
      {"/app_sandi_bi", R"({"nama_lembaga":"Bank B"})", "sandi_bi", {"002"}},
      {"/app_sandi_kantor", R"({"DESKRIPSI_SANDI_KANTOR":"B"})", "SANDI_KANTOR", {"002"}},
      {"/din", R"({"Create_Date":"20240220"})", "ID_Data", {"000001", "000003"}},  // compared as text
      // Lower bounds on dates, inclusive.
      {"/bunga_antar_kantor", R"({"tgl_laporan":"2024-02-01"})", "id", {"2"}},
      {"/bunga_antar_kantor", R"({"tgl_laporan":"2024-01-31"})", "id", {"1", "2"}},
      {"/app_otorisasi", R"({"tgl_otorisator":"2024-12-25"})", "id_otorisasi", {"1"}},
      {"/bss_approval", R"({"value_date":"2024-03-05"})", "kartu_number", {"1", "2"}},
      {"/cashback", R"({"tgl_trans":"2024-03-02"})", "id", {"2"}},
      {"/cashback", R"({"id":"1","tgl_trans":"2024-03-01"})", "id", {"1"}},
      {"/distribusi_kta", R"({"kd_mkt":"M1","tgl_buat":"2024-02-01"})", "nomor", {"2"}},
      {"/divisi", R"({"tgl_buat":"2024-01-01"})", "divisi_id", {"D1"}},
      {"/dropping_kas", R"({"tgl_trans":"2024-03-01"})", "id", {"2"}},
      {"/get_ppapwd_temp", R"({"create_date":"2024-02-01"})", "no_rekening", {"R2"}},
      // Equality on dates and date-times: a date alone matches midnight only.
      {"/bss_dump", R"({"value_date":"2024-03-05"})", "kartu_number", {"1"}},
      {"/hari_libur_kami", R"({"tgl":"2024-04-10"})", "id", {"2"}},
      {"/hari_libur_kami", R"({"id":"1","tgl":"2024-04-10"})", "id", {}},
      {"/history_koreksi_transaksi_kredit", R"({"tgl_trans":"2024-03-06"})", "id", {"2"}},
      {"/ibs_log_master", R"({"log_date":"2024-03-05"})", "log_id", {"1"}},
      {"/ibs_log_master", R"({"log_id":"2","log_date":"2024-03-05 14:00:00"})", "log_id", {"2"}},
      {"/flg_cetak", R"({"tgl":"2024-03-06"})", "nomor", {"N2", "N3"}},
      // The longest chain: five conditions.
      {"/flg_cetak", R"({"setting":"S1","flag":1})", "nomor", {"N1"}},
      {"/flg_cetak", R"({"nomor":"N1","setting":"S1","tgl":"2024-03-05","flag":"1","last_update":"2024-03-05"})",
       "nomor", {"N1"}},
      {"/flg_cetak", R"({"nomor":"N1","setting":"S1","tgl":"2024-03-05","flag":"1","last_update":"2024-03-06"})",
       "nomor", {}},
      // Watermarks, inclusive, also on a last_update the rows do not carry.
      {"/asstrans", R"({"last_update":"2024-02-01"})", "kreass_id", {"2"}},
      {"/asstrans", R"({"kreass_id":2,"last_update":"2024-03-01 10:00:00"})", "kreass_id", {"2"}},
      {"/audit_trans", R"({"last_update":"2024-02-01"})", "trans_id", {"2"}},
      {"/audit_trans", R"({"trans_id":"1","last_update":"2024-02-01"})", "trans_id", {}},
      {"/catrans", R"({"catrans_id":"1","last_update":"2024-02-01"})", "catrans_id", {}},
      {"/app_kode_perk_limit", R"({"last_update":"2024-02-01"})", "id", {"2"}},
      {"/app_sys_report", R"({"last_update":"2024-02-01"})", "report_id", {"2"}},
      {"/bss_dump", R"({"last_update":"2024-02-01"})", "kartu_number", {"2"}},
      {"/cetakan_kartu_stock", R"({"last_update":"2024-02-01"})", "stock_id", {"2"}},
      {"/insentif_aplikasi_mitra", R"({"last_update":"2024-02-01"})", "id_aplikasi", {"2"}},
      {"/destrans", R"({"last_update":"2024-03-01"})", "destrans_id", {"2"}},
      {"/fic_user_token", R"({"last_update":"2024-02-01"})", "user_id", {"u2"}},
      {"/flg_otorisasi_arsip", R"({"user_id":"5","last_update":"2024-02-01"})", "id", {}},
      {"/flg_otorisasi_queue", R"({"last_update":"2024-02-01"})", "id", {"2"}},
      {"/hari_libur", R"({"last_update":"2024-02-01"})", "id", {"2"}},
  };
  // The cases run one after another against the shared rows. Each failure message carries the path
  // and body, so the failing entry can be found in the table.
  for (const auto& c : cases) {
    const auto r = server.Send("GET", c.path, c.body);
    // An empty expectation is checked against the whole kEmpty body, so it asserts the message and
    // code as well as the absence of rows.
    if (c.rows.empty())
      EXPECT_EQ(r.body, kEmpty) << c.path << ' ' << c.body;
    else
      EXPECT_EQ(Column(r.body, c.column), c.rows) << c.path << ' ' << c.body;
  }
}

// catrans holds ids 1, 2 and 3 with last_update 2024-01-01, 2024-04-01 and 2024-02-01. With the
// watermark at 2024-01-01 all three pass, since the bound is inclusive. They then come sorted by
// last_update, which gives 1, 3, 2.
TEST_F(OfficeForms, WatermarkReadsComeOldestChangeFirst) {
  // A client that moves its watermark to the last row it got must not skip
  // the rows a limit cut off; without a watermark the database's order holds.
  EXPECT_EQ(Column(server.Send("GET", "/catrans", R"({"last_update":"2024-01-01"})").body, "catrans_id"),
            (std::vector<std::string>{"1", "3", "2"}));
  // With no body there is no watermark, and the rows come in id order 1, 2, 3, as the database
  // returns them here. RowValuesInTheirForms relies on that order when it picks rows by index.
  EXPECT_EQ(Column(server.Send("GET", "/catrans").body, "catrans_id"), (std::vector<std::string>{"1", "2", "3"}));
}

// A value that is empty or only spaces counts as blank. The answer names the first blank key in
// the order the route checks its keys, not the order of the body. In the flg_cetak body, flag is
// blank and listed first, yet setting is reported. The bss_approval_log case reports user_id ahead
// of the earlier kolektor_id in the same way.
TEST_F(OfficeForms, FirstBlankKeyInChainOrderIsRefused) {
  struct Case {
    const char* path;
    const char* body;
    // The key expected inside the FieldRequired answer.
    const char* key;
  } cases[] = {
      {"/divisi", R"({"divisi_id":"","tgl_buat":"2024-01-01"})", "divisi_id"},
      {"/divisi", R"({"divisi_id":"D1","tgl_buat":" "})", "tgl_buat"},
      {"/flg_cetak", R"({"flag":" ","nomor":"N1","setting":""})", "setting"},
      {"/get_ppapwd_temp", R"({"create_date":"  "})", "create_date"},
      {"/catrans", R"({"catrans_id":"1","last_update":""})", "last_update"},
      {"/bss_approval_log", R"({"kolektor_id":" ","user_id":""})", "user_id"},
      {"/daily_activity", R"({"DATE":"","PIC":"ani"})", "DATE"},
      {"/inject_bi", R"({"no_rek":""})", "no_rek"},
  };
  // The whole body must equal FieldRequired(key). No inject_bi rows are seeded, so that case's
  // answer can only come from the blank check.
  for (const auto& c : cases)
    EXPECT_EQ(server.Send("GET", c.path, c.body).body, FieldRequired(c.key)) << c.path << ' ' << c.body;
}

// Each case reads one value from one row of an unfiltered answer and checks both its JSON kind and
// its text. The same column can travel in different forms on different routes. kolektor_id is a
// Number in /bss_approval_log but the stored string "00042" in /bss_approval.
TEST_F(OfficeForms, RowValuesInTheirForms) {
  struct Case {
    const char* path;
    const char* body;
    // Zero-based index into the result array. It depends on the database's row order for a read
    // without a watermark.
    std::size_t row;
    const char* key;
    // Number or String. It is checked apart from text, because "1" as a number and "1" as a string
    // have the same text.
    JsonKind kind;
    // The value's text after JSON parsing. An empty string is what NULL columns and withheld
    // secrets come back as in these cases.
    const char* text;
  } cases[] = {
      // Counters as numbers (NULL 0), times of day with the date.
      {"/nik_import2", "", 0, "id", JsonKind::Number, "1"},
      {"/nik_import2", "", 0, "flag_keluar", JsonKind::Number, "0"},
      {"/nik_import2", "", 2, "flag_keluar", JsonKind::Number, "0"},
      {"/nik_import2", "", 1, "log_ke", JsonKind::Number, "2"},
      {"/nik_import2", "", 0, "waktu_absensi", JsonKind::String, "2024-03-05 14:30:00"},
      {"/nik_import2", "", 0, "waktu_kirim", JsonKind::String, "2024-03-05 14:31:02"},
      {"/nik_import2", "", 1, "waktu_kirim", JsonKind::String, "1899-12-30 00:00:00"},
      {"/nik_import2", "", 2, "waktu_kirim", JsonKind::String, "2024-03-06 00:00:00"},
      {"/nik_import2", "", 0, "latitude", JsonKind::String, "-6.25"},
      {"/nik_import2", "", 0, "lokasi_absen", JsonKind::String, "L1"},
      {"/nik_import2", "", 1, "foto_absensi", JsonKind::String, ""},
      // Field text: month-first dates, date-times with the time unless midnight.
      {"/daily_activity", "", 0, "DATE", JsonKind::String, "03/05/2024"},
      {"/daily_activity", "", 0, "KETERANGAN", JsonKind::String, ""},
      {"/asstrans", "", 0, "tgl_trans", JsonKind::String, "01/31/2024"},
      {"/asstrans", "", 0, "my_kode_trans", JsonKind::String, "7"},
      {"/asstrans", "", 0, "pokok", JsonKind::String, "1500000"},
      {"/asstrans", "", 0, "komisi", JsonKind::String, "0.25"},
      {"/asstrans", "", 0, "fee_polis", JsonKind::String, ""},
      {"/asstrans", "", 0, "keterangan", JsonKind::String, "polis"},  // fixed text loses its padding
      {"/asstrans", "", 0, "last_update", JsonKind::String, "01/01/2024"},
      {"/asstrans", "", 1, "last_update", JsonKind::String, "03/01/2024 10:00:00"},
      {"/asstrans", "", 1, "pokok", JsonKind::String, "1E20"},
      {"/asstrans", "", 1, "komisi", JsonKind::String, "1E-5"},
      {"/asstrans", "", 1, "fee_polis", JsonKind::String, "12.5"},
      {"/asstrans", "", 2, "tgl_trans", JsonKind::String, ""},
      {"/audit_trans", "", 0, "jam", JsonKind::String, "14:05:09"},
      {"/audit_trans", "", 0, "keterangan", JsonKind::String, "batal  "},  // variable text as stored
      {"/audit_trans", "", 1, "jam", JsonKind::String, ""},
      {"/flg_otorisasi_arsip", "", 0, "jam", JsonKind::String, "14:05:09"},
      {"/flg_otorisasi_arsip", "", 0, "pesan_json", JsonKind::String, R"({"a":1})"},
      {"/flg_otorisasi_arsip", "", 1, "error_msg", JsonKind::String, ""},
      {"/app_hari_libur", "", 0, "tgl_libur", JsonKind::String, "12/25/2024"},
      {"/app_hari_libur", "", 1, "no_id", JsonKind::String, "2"},
      {"/app_hari_libur", "", 1, "tgl_libur", JsonKind::String, ""},
      {"/hari_libur", "", 1, "potong_cuti_massal", JsonKind::String, ""},
      {"/cashback", "", 0, "jml_cashback", JsonKind::String, "1500000"},
      {"/insentif_request_operasional", "", 0, "tahun", JsonKind::String, "2024"},
      {"/insentif_request_progresif", "", 0, "bulan", JsonKind::String, "3"},
      {"/ibs_log_transaksi", "", 0, "field_key_value_new", JsonKind::String, "-8"},
      {"/ibs_log_transaksi", "", 0, "log_date", JsonKind::String, "03/05/2024"},
      // Year-month-day where a route formats the date itself (NULL: the zero date).
      {"/app_otorisasi", "", 0, "tgl_otorisator", JsonKind::String, "2024-12-25"},
      {"/app_otorisasi", "", 1, "tgl_otorisator", JsonKind::String, "1899-12-30"},
      {"/app_otorisasi", "", 0, "jml_transaksi", JsonKind::String, "1500000"},
      // The typed approval log beside the same columns as text in the queue.
      {"/bss_approval_log", "", 0, "kartu_number", JsonKind::String, "1"},
      {"/bss_approval_log", "", 0, "user_id", JsonKind::Number, "10"},
      {"/bss_approval_log", "", 0, "status_kartu", JsonKind::String, "2"},
      {"/bss_approval_log", "", 0, "kolektor_id", JsonKind::Number, "42"},
      {"/bss_approval_log", "", 0, "nominal", JsonKind::Number, "1500000.5"},
      {"/bss_approval_log", "", 0, "value_date", JsonKind::String, "2024-03-05"},
      {"/bss_approval_log", "", 0, "tanggal_buat", JsonKind::String, "2024-03-05"},
      {"/bss_approval_log", "", 0, "user_request", JsonKind::Number, "11"},
      {"/bss_approval_log", "", 1, "user_id", JsonKind::Number, "0"},
      {"/bss_approval_log", "", 1, "kolektor_id", JsonKind::Number, "7"},
      {"/bss_approval_log", "", 1, "nominal", JsonKind::Number, "0"},
      {"/bss_approval_log", "", 1, "value_date", JsonKind::String, "1899-12-30"},
      {"/bss_approval_log", "", 1, "tanggal_buat", JsonKind::String, "1899-12-30"},
      {"/bss_approval_log", "", 1, "user_request", JsonKind::Number, "0"},
      {"/bss_approval", "", 0, "kolektor_id", JsonKind::String, "00042"},
      {"/bss_approval", "", 0, "user_id", JsonKind::String, "10"},
      {"/bss_approval", "", 0, "value_date", JsonKind::String, "03/05/2024"},
      {"/bss_approval", "", 0, "tanggal_buat", JsonKind::String, "03/05/2024 14:30:00"},
      {"/bss_approval", "", 1, "kolektor_id", JsonKind::String, "AB"},
      {"/bss_dump", "", 0, "value_date", JsonKind::String, "03/05/2024"},
      // A renamed key.
      {"/data_ekf", "", 0, "orderid", JsonKind::String, "ORD-1"},
      {"/data_ekf", "", 0, "birthdate", JsonKind::String, "03/05/1990"},
      {"/data_ekf", "", 0, "jml_pinjaman", JsonKind::String, "1500000"},
      {"/data_ekf", "", 0, "last_created", JsonKind::String, "03/05/2024"},
      {"/data_ekf_payment", "", 0, "orederid", JsonKind::String, "ORD-1"},
      // Stored bytes as text, one character per byte (Windows-1252).
      {"/img_tanda_tangan", "", 0, "logo", JsonKind::String, "A/B"},
      {"/img_tanda_tangan", "", 1, "logo", JsonKind::String, ""},
      {"/app_sys_report", "", 0, "report_bin", JsonKind::String, "A/B\x01\xE2\x82\xAC\xC3\xA9\n"},
      {"/app_sys_report", "", 1, "report_bin", JsonKind::String, ""},
      // Secrets never leave the database; the user names go as stored.
      {"/app_test", "", 0, "password", JsonKind::String, ""},
      {"/app_test", "", 0, "nama_password_database", JsonKind::String, ""},
      {"/app_test", "", 0, "PASSWORD_SYNC", JsonKind::String, ""},
      {"/app_test", "", 0, "password_ftp_report", JsonKind::String, ""},
      {"/app_test", "", 0, "userid", JsonKind::String, "uk"},
      {"/app_test", "", 0, "user_ftp_report", JsonKind::String, "uf"},
      {"/app_test", "", 0, "latitude", JsonKind::String, "1.5"},
      {"/app_test", "", 0, "flg_aktif", JsonKind::String, "1"},
      {"/app_kode_kantor_old", "", 0, "password", JsonKind::String, ""},
      {"/app_kode_kantor_old", "", 0, "nama_password_database", JsonKind::String, ""},
      {"/app_kode_kantor_old", "", 0, "PASSWORD_SYNC", JsonKind::String, ""},
      {"/app_kode_kantor_old", "", 0, "nama_user_database", JsonKind::String, "udb"},
      {"/app_kode_kantor_old", "", 0, "USER_SYNC", JsonKind::String, "us"},
      {"/app_kode_kantor_old", "", 0, "tgl_tutup_transaksi", JsonKind::String, "12/31/2024"},
      {"/app_kode_unit", "", 0, "password", JsonKind::String, ""},
      {"/app_kode_unit", "", 0, "nama_password_database", JsonKind::String, ""},
      {"/app_kode_unit", "", 0, "PASSWORD_SYNC", JsonKind::String, ""},
      {"/app_kode_unit", "", 0, "password_ftp_report", JsonKind::String, ""},
      {"/app_kode_unit", "", 0, "nama_unit", JsonKind::String, "Unit 1"},
      {"/app_otorisasi", "", 0, "password", JsonKind::String, ""},
      {"/app_sandi_bi", "", 0, "password", JsonKind::String, ""},
      {"/app_sandi_bi", "", 0, "user", JsonKind::String, "userA"},
      {"/app_support", "", 0, "con_pass", JsonKind::String, ""},
      {"/app_support", "", 0, "con_user", JsonKind::String, "root"},
      {"/app_support_copy", "", 1, "con_pass", JsonKind::String, ""},
  };
  // Each case sends its own request, so the cases do not depend on one another's answers.
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", c.path, c.body).body);
    const auto& rows = Member(v, "result").items;
    // Stops this test at the first answer with too few rows. Indexing past the end would be
    // undefined, and the cases after it do not run.
    ASSERT_LT(c.row, rows.size()) << c.path;
    const JsonValue* f = rows[c.row].find(c.key);
    // A key missing from the row ends the test here rather than dereferencing a null pointer.
    ASSERT_NE(f, nullptr) << c.path << ' ' << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.path << ' ' << c.key;
    EXPECT_EQ(f->text, c.text) << c.path << ' ' << c.key;
  }
}

// Reads the raw body instead of the parsed value, because parsing would undo the escapes this test
// checks. The parsed form of the same bytes is checked in RowValuesInTheirForms.
TEST_F(OfficeForms, StoredBytesAreEscapedInTheAnswer) {
  // The solidus is escaped, every other control character as \u00XX.
  const auto logo = server.Send("GET", "/img_tanda_tangan", R"({"id":"T1"})").body;
  // The solidus must appear in the body as the two characters backslash and slash.
  EXPECT_NE(logo.find(R"("logo":"A\/B")"), std::string::npos) << logo;
  const auto report = server.Send("GET", "/app_sys_report", R"({"report_id":1})").body;
  EXPECT_NE(report.find("\"report_bin\":\"A\\/B\\u0001\xE2\x82\xAC\xC3\xA9\\n\""), std::string::npos) << report;
}

// The approval log's collector code is stored as text but sent as a JSON number. Leading zeros, a
// plus sign and a leading space are accepted and dropped. Letters, hex, a lone sign, blank text
// and NULL make the whole read fail. Each case rewrites row 2 only, and row 1 keeps its seeded
// '00042'.
TEST_F(OfficeForms, ApprovalLogCollectorCodeMustSpellANumber) {
  struct Case {
    const char* stored;  // SQL literal
    // When sent is nullptr the case expects status 500 in place of any body check.
    const char* sent;    // the JSON token; nullptr: the read fails
  } cases[] = {
      {"'00042'", "42"}, {"'7'", "7"}, {"'-5'", "-5"}, {"'+5'", "5"},  {"' 12'", "12"},
      {"'AB'", nullptr}, {"'1A'", nullptr}, {"''", nullptr}, {"' '", nullptr}, {"NULL", nullptr},
      {"'0x1F'", nullptr}, {"'-'", nullptr},
  };
  for (const auto& c : cases) {
    // The stored literal is spliced straight into the SQL, which is why the cases hold quoted
    // literals and the bare word NULL.
    RunSql(std::string("UPDATE bss_approval_log SET kolektor_id = ") + c.stored + " WHERE kartu_number = 2",
           "vzq_online");
    // An unfiltered read, so the rewritten row 2 is part of the answer.
    const auto r = server.Send("GET", "/bss_approval_log");
    if (!c.sent) {
      // One row that cannot be sent as a number fails the entire read, not just that row.
      EXPECT_EQ(r.status, 500) << c.stored;
    } else {
      // ASSERT stops the test here, so Column is not run on an error body.
      ASSERT_EQ(r.status, 200) << c.stored;
      // Index 1 is kartu_number 2 in the database's order. at throws if fewer rows come back,
      // which gtest reports as a failure.
      EXPECT_EQ(Column(r.body, "kolektor_id").at(1), c.sent) << c.stored;
    }
    // The other row alone still reads.
    EXPECT_EQ(Column(server.Send("GET", "/bss_approval_log", R"({"kartu_number":"1"})").body, "kolektor_id"),
              std::vector<std::string>{"42"})
        << c.stored;
  }
  // Puts back the seeded '7'. Other tests in the suite expect kolektor_id 7 for this row, and they
  // may run after this one.
  RunSql("UPDATE bss_approval_log SET kolektor_id = '7' WHERE kartu_number = 2", "vzq_online");
}

}  // namespace
}  // namespace lumora
