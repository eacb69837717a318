// The accounting and report-form reads over HTTP: the financial dashboard
// tables, the month labels, the regulator's report forms with their reference
// tables (schema rudez2) and the accounting tables. Each case is a fixture, a
// request and the rows it selects or the exact answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::FieldRequired;
using test::Json;
using test::Member;
using test::RunSql;
using test::TestServer;

// Routes here answer a read without rows with this "Empty Data!" envelope, compared byte for byte.
constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";
// The exact answer to a request carrying a key the server does not accept.
constexpr const char* kUnauthorized = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";

// Member names in the order the parsed row holds them, which KeyOrder compares with each route's
// expected order.
std::vector<std::string> Keys(const JsonValue& row) {
  std::vector<std::string> keys;
  for (const auto& m : row.members) keys.push_back(m.first);
  return keys;
}

// The field names of the catalogue query with that name, in the catalogue's order; KeyOrder uses
// them as the expected keys of the routes built on that query.
std::vector<std::string> FieldNames(const char* query) {
  std::vector<std::string> names;
  for (const auto& f : Catalogue::Get().query(query).fields) names.push_back(f.name);
  return names;
}

// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const std::string& key) {
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  const JsonValue* result = v.find("result");
  // An answer without "result" becomes one marker string carrying the whole body, so a failed
  // comparison prints what came back.
  if (!result) return {"<no result: " + answer + ">"};
  for (const auto& row : result->items) {
    const JsonValue* f = row.find(key);
    // A row lacking the key gets a marker instead of being skipped, so the row count still
    // matches; values are compared as their text, numbers included.
    out.push_back(f ? f->text : "<no " + key + ">");
  }
  return out;
}

// The compact text of the answer's rows, one string per row.
std::vector<std::string> Rows(const std::string& answer) {
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  const JsonValue* result = v.find("result");
  // The same marker as in Column, so a missing result shows the body in the failure.
  if (!result) return {"<no result: " + answer + ">"};
  for (const auto& row : result->items) {
    std::string text;
    AppendJson(text, row);
    // The writer escapes the solidus; the expectations read plainer without.
    for (std::size_t at; (at = text.find("\\/")) != std::string::npos;) text.erase(at, 1);
    out.push_back(text);
  }
  return out;
}

class AccountingReads : public ::testing::Test {
 protected:
  // Loads the schema and all fixtures once for the suite. Rows full of NULLs show the NULL value
  // of each form, and last_update values lie on both sides of the dates the filters use.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    RunSql(R"(
      INSERT INTO acc_das_financial_report VALUES
        ('2024-12-31', 'K01', 1, 10, 0.75, 1500000.5, 12.5, '2024-12-31 08:05:09', 7, '2025-01-02 00:00:00', 8),
        ('2024-12-31', 'K02', 2, 20, 1, 2, 3, '2024-12-31 00:00:00', 7, '2024-06-01 00:00:00', 8),
        ('2025-01-31', 'K01', 2, 30, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO acc_das_financial_report_master VALUES
        (1, 'NERACA', 1, 'Kas', '101,102', 1, 'A', 'K1', '2024-01-02 03:04:05', 7, '2024-06-01 10:00:00', 8),
        (2, 'LABA', 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00', NULL);
      INSERT INTO acc_das_rasio VALUES
        ('2024-12-31', 'K01', 'NPL', 1500000.5, 0.25, 3.75, '2024-12-31 08:05:09', 7, '2025-01-02 09:00:00', 8),
        ('2024-12-31', 'K02', 'LDR', 1, 2, 0.5, NULL, NULL, '2024-06-01 00:00:00', NULL),
        ('2025-01-31', 'K01', 'ROA', NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO acc_das_rasio_master VALUES
        (1, 'NPL', 'Non performing loan', '141', '142', 1, '2024-01-02 03:04:05', 7, '2024-06-01 10:00:00', 8),
        (2, 'LDR', NULL, NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00', NULL);
      INSERT INTO acc_das_kpmm (tgl_laporan, kode_kantor, id, jumlah_nominal_kol1, jumlah_ppap_kol1,
                                jumlah_nominal_kol5, total_nominal, jumlah_atmr, create_date, create_by,
                                last_update, update_by)
      VALUES ('2024-12-31', 'K01', 1, 1500000.5, 0.75, 3, 1500003.5, 2000, '2024-12-31 08:05:09', 7,
              '2025-01-02 00:00:00', 8),
             ('2024-11-30', 'K02', 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-06-01 00:00:00', NULL);
      INSERT INTO acc_das_kpmm_master VALUES
        (1, 'A1', 'MODAL', 1, 'Modal inti', 0.5, '301', '302', '2024-01-02 03:04:05', 7, '2025-01-02 00:00:00', 8),
        (2, 'A2', 'ATMR', 2, NULL, NULL, NULL, NULL, NULL, NULL, '2024-06-01 00:00:00', NULL);
      INSERT INTO acc_das_rencana_realisasi VALUES
        ('2024-12-31', 'K01', 'KREDIT', 1500000.5, 0.75, 12.5, '2024-12-31 08:05:09', 7, '2025-01-02 00:00:00', 8),
        ('2024-11-30', 'K01', 'DPK', NULL, NULL, NULL, NULL, NULL, '2024-06-01 00:00:00', NULL);
      INSERT INTO acc_das_rencana_realisasi_master VALUES
        ('KREDIT', '141', 1, '2024-01-02 03:04:05', 7, '2025-01-02 00:00:00', 8),
        ('DPK', NULL, NULL, NULL, NULL, '2024-06-01 00:00:00', NULL);
      INSERT INTO dashboard_bulan VALUES (1, 'JAN', 'Januari'), (2, 'FEB', 'Februari');

      INSERT INTO apolo_f1100_tabungan (kode_kantor, nasabah_id, no_rekening, jenis, tgl_mulai, suku_bunga,
                                        nominal, status_data)
      VALUES ('K01', 'N1', 'T1', '10', '2024-12-31', 2.5, 1500000.5, 'A'),
             ('K02', 'N1', 'T2', NULL, NULL, NULL, NULL, NULL),
             ('K01', 'N2', 'T3', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO apolo_f1200_deposito (kode_kantor, nasabah_id, no_rekening)
      VALUES ('K01', 'N1', 'D1'), ('K02', 'N2', 'D2');
      INSERT INTO apolo_f1300_simpanan_bank_lain (sandi_kantor, nasabah_id, no_rekening)
      VALUES ('K01', 'N1', 'S1'), ('K01', 'N2', 'S2');
      INSERT INTO apolo_f1500_debius (kode_kantor, nasabah_id, no_rekening, tunggakan_bungan_per_posisi_laporan)
      VALUES ('K01', 'N1', 'W1', 1.5), ('K01', 'N2', 'W2', NULL);

      INSERT INTO apolo_f0005_nasabah VALUES
        ('N1', 'Ani', 'ID1', 'Jl. Satu', '01', '02'),
        ('N1', 'Budi', 'ID2', NULL, NULL, NULL),
        ('N2', 'Ani', 'ID3', NULL, NULL, NULL);
      INSERT INTO apolo_f0500_aba (no_rekening, sandi_kantor, jangka_waktu_mulai, jumlah)
      VALUES ('A1', 'K01', '2024-01-31', 1500000.5), ('A2', 'K02', NULL, NULL);
      INSERT INTO apolo_f0600_kredit (sandi_kantor, nasabah_id, no_rekening, jangka_waktu_mulai, plafon_awal,
                                      baki_debet, bagian_dijamin, jenis_ckpn)
      VALUES ('K01', 'N1', 'L1', '2024-01-31', 5000000, 4000000.5, 0.75, 'X'), ('K01', 'N2', 'L2', NULL, NULL,
              NULL, NULL, NULL);
      INSERT INTO apolo_f0601_agunan (sandi_kantor, no_agunan, no_rekening, nilai_diagunkan)
      VALUES ('K01', 'AG1', 'L1', 100), ('K01', 'AG2', 'L1', 200), ('K01', 'AG3', 'L2', NULL);
      INSERT INTO apolo_f0700_ayda (no_rekening, sandi_kantor, tgl_pengambilalihan, nilai_bersih)
      VALUES ('Y1', 'K01', '2024-01-31', 1.5), ('Y2', 'K02', NULL, NULL);
      INSERT INTO apolo_f0800_ati (no_rekening, sandi_kantor, nilai_tercatat)
      VALUES ('R1', 'K01', 1.5), ('R2', 'K02', NULL);

      INSERT INTO acc_antarbank_trans (ab_trans, no_bukti, tgl_trans, jml_trans, datetime)
      VALUES (1, 'B1', '2024-12-31', 1500000.5, '2024-12-31 08:05:09'), (2, 'B2', NULL, NULL, '2024-12-31 00:00:00');
      INSERT INTO acc_cadangan_amortisasi (id, kode_trans, nominal, tgl_mulai, tgl_proses_terakhir)
      VALUES (1, '01', 2.5, '2024-01-31', '2024-02-01 13:00:00'), (2, '02', NULL, NULL, NULL);
      INSERT INTO acc_camel (id, no_id, jenis, bobot_resiko) VALUES (1, 'C1', 'ATMR', 0.2), (2, 'C2', NULL, NULL);
      INSERT INTO acc_daftar_eliminasi VALUES ('101', 'K01', 'E1'), ('102', 'K01', 'E2');
      INSERT INTO acc_definisi_jurnal_khusus (DESKRIPSI_TRANSAKSI, KODE_JURNAL, KODE_PERK1, DEBET1, KREDIT1,
                                              KODE_PERK2, KREDIT2, NOMINAL_TRANSAKSI, keterangan, last_update)
      VALUES ('Gaji', 'J01', '501', 1500.5, 0, '101', 1500.5, 1500.5, 'bulanan', '2025-01-02 00:00:00'),
             ('Sewa', 'J02', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-06-01 00:00:00');
      INSERT INTO acc_kode_cadamor VALUES
        ('01', 'Sewa', '2024-01-02 03:04:05', 7, '2025-01-02 09:00:00', 8, 1),
        ('02', 'Asuransi', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO acc_kode_jurnal VALUES ('J01', 'Memorial', 'MEM', 1), ('J02', 'Kas', 'KAS', 1),
                                         ('J03', 'Memorial 2', 'MEM', 0);
      INSERT INTO acc_pencatatan_kuitansi VALUES
        (1, 10, 5, '2024-12-31', 'R1', 1500000.5, 'Setoran', 'Saldo', 'TAB'),
        (2, 10, 6, NULL, 'R2', NULL, NULL, NULL, NULL),
        (3, 11, 5, NULL, 'R3', NULL, NULL, NULL, NULL);
      INSERT INTO acc_rencana_realisasi (kode_konsolidasi, kode_kantor, tahun, rencana_01, rencana_12)
      VALUES ('100', 'K01', 2024, 1500000.5, 12), ('100', 'K01', 2025, NULL, NULL), ('200', 'K01', 2024, NULL, NULL);
      INSERT INTO acc_validasi_harian (validasi_id, tgl_trans, userid, neraca_akiva, kredit_nomin, abp_selisih,
                                       kode_kantor)
      VALUES (1, '2024-01-01', 5, 1500000.5, 2, 0.5, 'K01'), (2, '2024-01-02', 5, NULL, NULL, NULL, 'K01'),
             (3, '2024-01-03', 6, NULL, NULL, NULL, 'K02');
      INSERT INTO acc_daftar_cek (no_cek, tgl_terima, nominal, status, last_update)
      VALUES ('C1', '2024-12-31', 1500000.5, 1, '2025-01-02 00:00:00'), ('C2', NULL, NULL, NULL, '2024-06-01 00:00:00');
    )",
           "vzq_online");
    // The reference tables go into their own schema, rudez2, through a function a test can call
    // again.
    LoadReferences();
    // One server serves every test of the suite, so all of them read the data loaded here through
    // it.
    server_ = std::make_unique<TestServer>();
  }
  // Kept separate so a test that drops rudez2 can rebuild it for the tests after it.
  static void LoadReferences() {
    test::LoadSchema("rudez2");
    RunSql(R"(
      INSERT INTO apolo_ref_hub_pihak_terkait VALUES (1, 'A1', 'Pemegang saham', 1), (2, 'B2', 'Direksi', 0);
      INSERT INTO apolo_ref_jenis_pihak_terkait VALUES (1, 'A1', 'Perorangan', 1), (2, 'B2', 'Badan', 1);
    )",
           "rudez2");
  }
  // Releases the shared server when the suite ends, not at static destruction.
  static void TearDownTestSuite() { server_.reset(); }

  // Sends with the default request options, under which these routes answer 200;
  // RefusalsAndFailures calls Send itself to pass a bad key.
  static test::HttpReply Get(const std::string& target, const std::string& body = "") {
    return server_->Send("GET", target, body);
  }

  static std::unique_ptr<TestServer> server_;
};

std::unique_ptr<TestServer> AccountingReads::server_;

// Which rows each body selects (named by one key of the row), or the exact
// answer where the read ends without rows.
TEST_F(AccountingReads, Filters) {
  // Each case either lists the values of `key` across the rows in the order sent, or, when
  // `answer` is set, gives the exact body.
  struct Case {
    std::string target, body, key;
    std::vector<std::string> rows;
    std::string answer = "";  // when set, the exact answer instead
  };
  // The cases show the filter rules: a key matches given as number or text alike, such as
  // report_id 2 or "2"; values that are neither, like true or null, are ignored, as is a body that
  // is not JSON, giving every row; a key present but blank, "" or " ", is refused as required; key
  // names are case-sensitive, so type_jurnal or id leave the read unfiltered. last_update keeps
  // rows updated after the given date and drops NULLs; where a far later date still returns every
  // row, the route does not filter by it.
  const std::vector<Case> cases = {
      // Dashboard tables: conditions join with AND in the route's order, whatever the body's.
      {"/acc_das_financial_report", "", "rencana", {"10", "20", "30"}},
      {"/acc_das_financial_report", R"({"report_id":2})", "rencana", {"20", "30"}},
      {"/acc_das_financial_report", R"({"tgl_laporan":"2024-12-31","report_id":"2"})", "rencana", {"20"}},
      {"/acc_das_financial_report", R"({"kode_kantor":"K01"})", "rencana", {"10", "30"}},
      {"/acc_das_financial_report", R"({"last_update":"2025-01-01"})", "rencana", {"10"}},
      {"/acc_das_financial_report", R"({"report_id":true,"kode_kantor":null})", "rencana", {"10", "20", "30"}},
      {"/acc_das_financial_report", "not json", "rencana", {"10", "20", "30"}},
      {"/acc_das_financial_report", R"({"report_id":1,"tgl_laporan":" "})", "", {}, FieldRequired("tgl_laporan")},
      {"/acc_das_financial_report", R"({"report_id":9})", "", {}, kEmpty},
      {"/acc_das_financial_report_master", R"({"id":2})", "id", {"2"}},
      {"/acc_das_financial_report_master", R"({"last_update":"2024-03-01"})", "id", {"1"}},
      {"/acc_das_rasio", R"({"kode_kantor":"K01","tgl_laporan":"2024-12-31"})", "jenis", {"NPL"}},
      {"/acc_das_rasio", R"({"last_update":"2024-01-01"})", "jenis", {"LDR", "NPL"}},
      {"/acc_das_rasio", R"({"kode_kantor":""})", "", {}, FieldRequired("kode_kantor")},
      {"/acc_das_rasio_master", R"({"no_urut":1})", "no_urut", {"1"}},
      {"/acc_das_kpmm", R"({"tgl_laporan":"2024-11-30"})", "id", {"2"}},
      {"/acc_das_kpmm", R"({"id":1,"last_update":"2024-01-01"})", "id", {"1"}},
      {"/acc_das_kpmm_master", R"({"no_id":"A2"})", "id", {"2"}},
      {"/acc_das_kpmm_master", R"({"no_id":"A2","id":1})", "", {}, kEmpty},
      {"/acc_das_rencana_realisasi", R"({"tgl_laporan":"2024-11-30"})", "jenis", {"DPK"}},
      {"/acc_das_rencana_realisasi", R"({"last_update":"2024-12-01"})", "jenis", {"KREDIT"}},
      {"/acc_das_rencana_realisasi_master", R"({"jenis":"DPK"})", "jenis", {"DPK"}},
      {"/dashboard_bulan", R"({"nama_bulan":"FEB"})", "bulan", {"2"}},
      {"/dashboard_bulan", R"({"last_update":"2099-01-01"})", "bulan", {"1", "2"}},
      {"/dashboard_bulan", R"({"bulan":""})", "", {}, FieldRequired("bulan")},
      // Report forms: only F1100 filters by office; the reference tables live in rudez2.
      {"/apolo_f1100_tabungan", R"({"nasabah_id":"N1","kode_kantor":"K02"})", "no_rekening", {"T2"}},
      {"/apolo_f1100_tabungan", R"({"kode_kantor":"K01"})", "no_rekening", {"T1", "T3"}},
      {"/apolo_f1200_deposito", R"({"kode_kantor":"K01"})", "no_rekening", {"D1", "D2"}},
      {"/apolo_f1200_deposito", R"({"nasabah_id":"N2"})", "no_rekening", {"D2"}},
      {"/apolo_f1300_simpanan_bank_lain", R"({"nasabah_id":"N2"})", "no_rekening", {"S2"}},
      {"/apolo_f1500_debius", R"({"nasabah_id":"N1","last_update":"2099-01-01"})", "no_rekening", {"W1"}},
      {"/apolo_ref_hub_pihak_terkait", R"({"sandi":"B2"})", "id", {"2"}},
      {"/apolo_ref_hub_pihak_terkait", R"({"hub_pihak_terkait":"Pemegang saham"})", "id", {"1"}},
      {"/apolo_ref_jenis_pihak_terkait", R"({"jenis_pihak_terkait":"Badan","id":2})", "id", {"2"}},
      {"/apolo_ref_jenis_pihak_terkait", R"({"id":""})", "", {}, FieldRequired("id")},
      {"/apolo_f0005_nasabah", R"({"nasabah_id":"N1"})", "nama_terkait", {"Ani", "Budi"}},
      {"/apolo_f0005_nasabah", R"({"nama_terkait":"Ani"})", "nasabah_id", {"N1", "N2"}},
      {"/apolo_f0005_nasabah", R"({"nama_terkait":"Ani","nasabah_id":"N1"})", "no_identitas", {"ID1"}},
      {"/apolo_f0500_aba", R"({"no_rekening":"A2"})", "no_rekening", {"A2"}},
      {"/apolo_f0600_kredit", R"({"no_rekening":"L2"})", "no_rekening", {"L2"}},
      {"/apolo_f0601_agunan", R"({"no_rekening":"L1"})", "no_agunan", {"AG1", "AG2"}},
      {"/apolo_f0700_ayda", R"({"no_rekening":"Y1"})", "no_rekening", {"Y1"}},
      {"/apolo_f0800_ati", R"({"no_rekening":"R2"})", "no_rekening", {"R2"}},
      {"/apolo_f0800_ati", R"({"no_rekening":""})", "", {}, FieldRequired("no_rekening")},
      // Accounting tables.
      {"/acc_antarbank_trans", R"({"ab_trans":2})", "no_bukti", {"B2"}},
      {"/acc_cadangan_amortisasi", R"({"id":"1"})", "kode_trans", {"01"}},
      {"/acc_camel", R"({"id":2})", "no_id", {"C2"}},
      {"/acc_daftar_eliminasi", R"({"kode_perk":"102"})", "kode", {"E2"}},
      {"/acc_definisi_jurnal_khusus", R"({"last_update":"2025-01-01"})", "KODE_JURNAL", {"J01"}},
      {"/acc_definisi_jurnal_khusus", R"({"DESKRIPSI_TRANSAKSI":"Sewa","last_update":"2024-01-01"})",
       "KODE_JURNAL",
       {"J02"}},
      {"/acc_kode_cadamor", R"({"last_update":"2025-01-01"})", "kode_trans", {"01"}},
      {"/acc_kode_cadamor", R"({"kode_trans":"02","last_update":"2025-01-01"})", "", {}, kEmpty},
      {"/acc_kode_jurnal", R"({"TYPE_JURNAL":"MEM"})", "KODE_JURNAL", {"J01", "J03"}},
      {"/acc_kode_jurnal", R"({"TYPE_JURNAL":"MEM","KODE_JURNAL":"J03"})", "KODE_JURNAL", {"J03"}},
      {"/acc_kode_jurnal", R"({"type_jurnal":"MEM"})", "KODE_JURNAL", {"J01", "J02", "J03"}},
      {"/acc_pencatatan_kuitansi", R"({"id":1})", "Id", {"1", "2", "3"}},
      {"/acc_pencatatan_kuitansi", R"({"UserId":5})", "Id", {"1", "3"}},
      {"/acc_pencatatan_kuitansi", R"({"Id":3,"UserId":"5"})", "Id", {"3"}},
      {"/acc_rencana_realisasi", R"({"tahun":2024})", "kode_konsolidasi", {"100", "200"}},
      {"/acc_rencana_realisasi", R"({"kode_konsolidasi":"100","tahun":"2025"})", "tahun", {"2025"}},
      {"/acc_validasi_harian", R"({"tgl_trans":"2024-01-02"})", "validasi_id", {"2", "3"}},
      {"/acc_validasi_harian", R"({"validasi_id":3,"tgl_trans":"2024-01-02"})", "validasi_id", {"3"}},
      {"/acc_validasi_harian", R"({"tgl_trans":""})", "", {}, FieldRequired("tgl_trans")},
      {"/acc_daftar_cek", R"({"last_update":"2024-01-01"})", "no_cek", {"C2", "C1"}},
      {"/acc_daftar_cek", R"({"no_cek":"C1"})", "no_cek", {"C1"}},
  };
  // tgl_trans on acc_validasi_harian keeps rows from that date on, while tgl_laporan and tahun
  // match exactly; the acc_daftar_cek case expects C2 before C1, pinning the order rows are sent
  // in. The ASSERT stops the test at the first route not answering 200, with the body in the
  // message.
  for (const auto& c : cases) {
    const auto r = Get(c.target, c.body);
    ASSERT_EQ(r.status, 200) << c.target << " " << c.body << ": " << r.body;
    // A set answer means the read ends without rows or is refused, so the whole body is compared.
    if (!c.answer.empty())
      EXPECT_EQ(r.body, c.answer) << c.target << " " << c.body;
    else
      EXPECT_EQ(Column(r.body, c.key), c.rows) << c.target << " " << c.body;
  }
}

// The keys of a row in the order each route sends them.
TEST_F(AccountingReads, KeyOrder) {
  // Expected keys of the journal definition: its two names, then twenty slots of account code,
  // debit and credit in that order, then total and note, 2 + 60 + 2 = 64.
  auto slots = [] {
    std::vector<std::string> k{"DESKRIPSI_TRANSAKSI", "KODE_JURNAL"};
    for (int i = 1; i <= 20; ++i)
      for (const char* c : {"KODE_PERK", "DEBET", "KREDIT"}) k.push_back(c + std::to_string(i));
    k.push_back("NOMINAL_TRANSAKSI");
    k.push_back("keterangan");
    return k;
  };
  // Daily validation keys: eight fixed ones, then nominal, booked and difference for each of
  // fifteen groups, 8 + 45 = 53.
  auto validation = [] {
    std::vector<std::string> k{"validasi_id", "tgl_trans", "userid", "kode_kantor",
                               "neraca_akiva", "neraca_pasiva", "neraca_selisih", "neraca_aba_rugi"};
    for (const char* g : {"kredit", "tabungan", "deposito", "inventaris", "provisi", "debius", "ayda", "administrasi",
                          "fee_mark", "pyad", "bmhd", "ttp_bunga", "ttp_pokok", "aba", "abp"})
      for (const char* p : {"_nomin", "_acc", "_selisih"}) k.push_back(std::string(g) + p);
    return k;
  };
  // The loan form's keys are written out here rather than taken from the catalogue.
  const std::vector<std::string> loanKeys = {
      "no_rekening", "sandi_kantor", "nasabah_id", "no_identitas", "kode_kelompok_kredit", "jenis",
      "status_restrukturisasi", "jenis_penggunaan", "hubungan_bank", "sumber_dana_pelunasan",
      "periode_pembayaran_pokok", "periode_pembayaran_bunga", "jangka_waktu_mulai", "jangka_waktu_jatuh_tempo",
      "angsuran_pokok_pertama", "kualitas", "tgl_mulai_macet", "jml_hari_tunggakan_pokok",
      "jml_hari_tunggakan_bunga", "nominal_tunggakan_pokok", "nominal_tunggakan_bunga", "jenis_debitur",
      "sandi_bank", "sektor_ekonomi", "kategori_usaha", "lokasi_penggunaan", "suku_bunga_persentase",
      "suku_bunga_cara_hitung", "golongan_penjamin", "bagian_dijamin", "status_bmpk", "klasifikasi_aset",
      "jenis_ckpn"};
  // The count is checked beside the keys so that a catalogue field list that grows or shrinks,
  // which would change the expected and the sent keys together, is still caught.
  struct Case {
    std::string target;
    std::vector<std::string> keys;
    std::size_t count;
  };
  // Most routes are expected to send the fields of the catalogue query named "MyQ" followed by the
  // route's table name.
  const std::vector<Case> cases = {
      {"/acc_das_financial_report", FieldNames("MyQacc_das_financial_report"), 11},
      {"/acc_das_financial_report_master", FieldNames("MyQacc_das_financial_report_master"), 12},
      {"/acc_das_rasio", FieldNames("MyQacc_das_rasio"), 10},
      {"/acc_das_rasio_master", FieldNames("MyQacc_das_rasio_master"), 10},
      {"/acc_das_kpmm", FieldNames("MyQacc_das_kpmm"), 19},
      {"/acc_das_kpmm_master", FieldNames("MyQacc_das_kpmm_master"), 12},
      {"/acc_das_rencana_realisasi", FieldNames("MyQacc_das_rencana_realisasi"), 10},
      {"/acc_das_rencana_realisasi_master", FieldNames("MyQacc_das_rencana_realisasi_master"), 7},
      {"/dashboard_bulan", {"bulan", "nama_bulan", "fullname"}, 3},
      {"/apolo_f1100_tabungan", FieldNames("MyQapolo_f1100_tabungan"), 19},
      {"/apolo_f1200_deposito", FieldNames("MyQapolo_f1200_deposito"), 18},
      {"/apolo_f1300_simpanan_bank_lain", FieldNames("MyQapolo_f1300_simpanan_bank_lain"), 16},
      {"/apolo_f1500_debius", FieldNames("MyQapolo_f1500_debius"), 17},
      {"/apolo_ref_hub_pihak_terkait", {"id", "sandi", "hub_pihak_terkait"}, 3},
      {"/apolo_ref_jenis_pihak_terkait", {"id", "sandi", "jenis_pihak_terkait"}, 3},
      {"/apolo_f0005_nasabah", FieldNames("MyQapolo_f0005_nasabah"), 6},
      {"/apolo_f0500_aba", FieldNames("MyQapolo_f0500_aba"), 23},
      {"/apolo_f0600_kredit", loanKeys, 33},
      {"/apolo_f0601_agunan", FieldNames("MyQapolo_f0601_agunan"), 11},
      {"/apolo_f0700_ayda", FieldNames("MyQapolo_f0700_ayda"), 9},
      {"/apolo_f0800_ati", FieldNames("MyQapolo_f0800_ati"), 9},
      {"/acc_antarbank_trans", FieldNames("MyQacc_antarbank_trans"), 18},
      {"/acc_cadangan_amortisasi", FieldNames("MyQacc_cadangan_amortisasi"), 16},
      {"/acc_camel", FieldNames("MyQacc_camel"), 14},
      {"/acc_daftar_eliminasi", FieldNames("MyQacc_daftar_eliminasi"), 3},
      {"/acc_definisi_jurnal_khusus", slots(), 64},
      {"/acc_kode_cadamor", FieldNames("MyQacc_kode_cadamor"), 7},
      {"/acc_kode_jurnal", FieldNames("MyQacc_kode_jurnal"), 4},
      {"/acc_pencatatan_kuitansi", {"Id", "Master_Id", "UserId", "Tanggal", "No_Rekening", "saldo", "keterangan",
                                    "deskripsi_saldo", "modul"}, 9},
      {"/acc_rencana_realisasi", FieldNames("MyQacc_rencana_realisasi"), 15},
      {"/acc_validasi_harian", validation(), 53},
      {"/acc_daftar_cek", FieldNames("MyQacc_daftar_cek"), 10},
  };
  // Without a body each route returns all its rows; the result must exist and be non-empty so the
  // key checks run, and then every row is checked, NULL rows included.
  for (const auto& c : cases) {
    const auto r = Get(c.target);
    const JsonValue v = Json(r.body);
    ASSERT_NE(v.find("result"), nullptr) << c.target;
    ASSERT_FALSE(Member(v, "result").items.empty()) << c.target;
    for (const auto& row : Member(v, "result").items) {
      EXPECT_EQ(Keys(row), c.keys) << c.target;
      EXPECT_EQ(row.members.size(), c.count) << c.target;
    }
  }
}

// Values in their forms: field text (dates MM/dd/yyyy, NULL ""), numbers
// (NULL 0) and "yyyy-mm-dd" dates (NULL 1899-12-30), a full row and a row of
// NULLs for each route that mixes forms.
TEST_F(AccountingReads, ValueForms) {
  struct Case {
    std::string target, body;
    std::vector<std::string> rows;
  };
  // In field text a time of 08:05:09 is kept while a midnight time is left out; the yyyy-mm-dd
  // form drops the time either way. Columns left out of an insert read as NULL, so the kpmm
  // amounts for classes 2 to 4 come back 0. Forms mix column by column: acc_das_kpmm sends
  // tgl_laporan as field text, amounts as numbers and create_date as yyyy-mm-dd.
  const std::vector<Case> cases = {
      {"/acc_das_financial_report", R"({"kode_kantor":"K01"})",
       {R"({"tgl_laporan":"12/31/2024","kode_kantor":"K01","report_id":"1","rencana":"10","realisasi":"0.75",)"
        R"("realisasi_ytd":"1500000.5","rasio":"12.5","create_date":"12/31/2024 08:05:09","create_by":"7",)"
        R"("last_update":"01/02/2025","update_by":"8"})",
        R"({"tgl_laporan":"01/31/2025","kode_kantor":"K01","report_id":"2","rencana":"30","realisasi":"",)"
        R"("realisasi_ytd":"","rasio":"","create_date":"","create_by":"","last_update":"","update_by":""})"}},
      {"/acc_das_rasio", R"({"kode_kantor":"K01"})",
       {R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"NPL","jumlah1":1500000.5,"jumlah2":0.25,)"
        R"("rasio":3.75,"create_date":"2024-12-31","create_by":"7","last_update":"2025-01-02","update_by":"8"})",
        R"({"tgl_laporan":"2025-01-31","kode_kantor":"K01","jenis":"ROA","jumlah1":0,"jumlah2":0,"rasio":0,)"
        R"("create_date":"1899-12-30","create_by":"","last_update":"1899-12-30","update_by":""})"}},
      {"/acc_das_rasio_master", "",
       {R"({"no_urut":"1","jenis":"NPL","nama":"Non performing loan","kode_perk1":"141","kode_perk2":"142",)"
        R"("flag_mutasi":"1","create_date":"2024-01-02","create_by":"7","last_update":"2024-06-01","update_by":"8"})",
        R"({"no_urut":"2","jenis":"LDR","nama":"","kode_perk1":"","kode_perk2":"","flag_mutasi":"",)"
        R"("create_date":"1899-12-30","create_by":"","last_update":"2024-01-01","update_by":""})"}},
      {"/acc_das_kpmm", R"({"id":2})",
       {R"({"tgl_laporan":"11/30/2024","kode_kantor":"K02","id":"2","jumlah_nominal_kol1":0,"jumlah_ppap_kol1":0,)"
        R"("jumlah_nominal_kol2":0,"jumlah_ppap_kol2":0,"jumlah_nominal_kol3":0,"jumlah_ppap_kol3":0,)"
        R"("jumlah_nominal_kol4":0,"jumlah_ppap_kol4":0,"jumlah_nominal_kol5":0,"jumlah_ppap_kol5":0,)"
        R"("total_nominal":0,"jumlah_atmr":0,"create_date":"1899-12-30","create_by":"",)"
        R"("last_update":"2024-06-01","update_by":""})"}},
      {"/acc_das_kpmm", R"({"id":1})",
       {R"({"tgl_laporan":"12/31/2024","kode_kantor":"K01","id":"1","jumlah_nominal_kol1":1500000.5,)"
        R"("jumlah_ppap_kol1":0.75,"jumlah_nominal_kol2":0,"jumlah_ppap_kol2":0,"jumlah_nominal_kol3":0,)"
        R"("jumlah_ppap_kol3":0,"jumlah_nominal_kol4":0,"jumlah_ppap_kol4":0,"jumlah_nominal_kol5":3,)"
        R"("jumlah_ppap_kol5":0,"total_nominal":1500003.5,"jumlah_atmr":2000,"create_date":"2024-12-31",)"
        R"("create_by":"7","last_update":"2025-01-02","update_by":"8"})"}},
      {"/acc_das_kpmm_master", R"({"id":1})",
       {R"({"id":"1","no_id":"A1","jenis":"MODAL","level":"1","komponen":"Modal inti","bobot_resiko":0.5,)"
        R"("kode_perk1":"301","kode_perk2":"302","create_date":"2024-01-02","create_by":"7",)"
        R"("last_update":"2025-01-02","update_by":"8"})"}},
      {"/acc_das_rencana_realisasi", R"({"tgl_laporan":"2024-12-31"})",
       {R"({"tgl_laporan":"12/31/2024","kode_kantor":"K01","jenis":"KREDIT","rencana":"1500000.5",)"
        R"("realisasi":"0.75","rasio":"12.5","create_date":"2024-12-31","create_by":"7",)"
        R"("last_update":"2025-01-02","update_by":"8"})"}},
      {"/acc_das_rencana_realisasi_master", R"({"jenis":"DPK"})",
       {R"({"jenis":"DPK","kode_perk":"","flag_mutasi":"","create_date":"1899-12-30","create_by":"",)"
        R"("last_update":"2024-06-01","update_by":""})"}},
      {"/dashboard_bulan", R"({"bulan":"1"})", {R"({"bulan":"1","nama_bulan":"JAN","fullname":"Januari"})"}},
      {"/apolo_ref_hub_pihak_terkait", R"({"id":1})", {R"({"id":"1","sandi":"A1","hub_pihak_terkait":"Pemegang saham"})"}},
      {"/apolo_f0700_ayda", "",
       {R"({"no_rekening":"Y1","sandi_kantor":"K01","jenis_agunan":"","alamat_agunan":"",)"
        R"("tgl_pengambilalihan":"01/31/2024","nilai_pengakuan_awal":"","akumulasi_kerugian":"","jumlah":"",)"
        R"("nilai_bersih":"1.5"})",
        R"({"no_rekening":"Y2","sandi_kantor":"K02","jenis_agunan":"","alamat_agunan":"",)"
        R"("tgl_pengambilalihan":"","nilai_pengakuan_awal":"","akumulasi_kerugian":"","jumlah":"",)"
        R"("nilai_bersih":""})"}},
      {"/acc_kode_cadamor", "",
       {R"({"kode_trans":"01","keterangan":"Sewa","create_date":"2024-01-02","create_by":"7",)"
        R"("last_update":"2025-01-02","update_by":"8","flg_aktif":"1"})",
        R"({"kode_trans":"02","keterangan":"Asuransi","create_date":"1899-12-30","create_by":"",)"
        R"("last_update":"1899-12-30","update_by":"","flg_aktif":""})"}},
      {"/acc_pencatatan_kuitansi", R"({"UserId":5})",
       {R"({"Id":"1","Master_Id":"10","UserId":"5","Tanggal":"2024-12-31","No_Rekening":"R1","saldo":"1500000.5",)"
        R"("keterangan":"Setoran","deskripsi_saldo":"Saldo","modul":"TAB"})",
        R"({"Id":"3","Master_Id":"11","UserId":"5","Tanggal":"1899-12-30","No_Rekening":"R3","saldo":"",)"
        R"("keterangan":"","deskripsi_saldo":"","modul":""})"}},
      {"/acc_antarbank_trans", R"({"ab_trans":1})",
       {R"({"ab_trans":"1","no_bukti":"B1","kode_perk":"","tgl_trans":"12/31/2024","my_kode_trans":"",)"
        R"("jml_trans":"1500000.5","pokok":"","bunga":"","userid":"","kode_kantor":"","modul_id_source":"",)"
        R"("trans_id_source":"","verifikasi":"","transfer":"","keterangan":"","kode_perk_lawan":"","no_slip":"",)"
        R"("datetime":"12/31/2024 08:05:09"})"}},
  };
  // Rows are compared in the order sent, so these cases also pin row order.
  for (const auto& c : cases) {
    const auto r = Get(c.target, c.body);
    EXPECT_EQ(Rows(r.body), c.rows) << c.target << " " << c.body;
  }
  // The slot loop sends each account code with its own debit and credit.
  const JsonValue v = Json(Get("/acc_definisi_jurnal_khusus", R"({"DESKRIPSI_TRANSAKSI":"Gaji"})").body);
  // at(0) throws if the read returned no rows, which gtest reports as a failure of this test.
  const JsonValue& row = Member(v, "result").items.at(0);
  const std::vector<std::pair<const char*, const char*>> slots = {
      {"KODE_PERK1", "501"}, {"DEBET1", "1500.5"}, {"KREDIT1", "0"}, {"KODE_PERK2", "101"}, {"DEBET2", ""},
      {"KREDIT2", "1500.5"}, {"KODE_PERK20", ""}, {"NOMINAL_TRANSAKSI", "1500.5"}, {"keterangan", "bulanan"}};
  for (const auto& [key, text] : slots) EXPECT_EQ(Member(row, key).text, text) << key;
}

// The API key comes first; methods a route does not serve get the empty 400
// reply; a query that cannot run is the error page.
TEST_F(AccountingReads, RefusalsAndFailures) {
  // Request options carrying a key the server does not accept.
  test::RequestOptions badKey;
  badKey.key = "0000";
  // The key is checked before the body: this body's blank id would otherwise be refused as a
  // required field.
  EXPECT_EQ(server_->Send("GET", "/acc_das_kpmm", R"({"id":""})", badKey).body, kUnauthorized);
  EXPECT_EQ(server_->Send("GET", "/apolo_ref_hub_pihak_terkait", "", badKey).body, kUnauthorized);

  // For these routes every write method gets status 400 with an empty body, whatever the body
  // holds.
  for (const char* target : {"/acc_das_kpmm", "/acc_das_kpmm_master", "/apolo_f1100_tabungan",
                             "/apolo_ref_jenis_pihak_terkait", "/acc_camel", "/acc_daftar_cek"}) {
    for (const char* method : {"PUT", "POST", "DELETE"}) {
      const auto r = server_->Send(method, target, R"({"id":1})");
      EXPECT_EQ(r.status, 400) << method << " " << target;
      EXPECT_EQ(r.body, "") << method << " " << target;
    }
  }
  // Only DELETE is checked on these routes.
  for (const char* target : {"/acc_das_rasio", "/dashboard_bulan", "/apolo_f0800_ati"})
    EXPECT_EQ(server_->Send("DELETE", target, R"({"id":1})").status, 400) << target;

  // JSON that is not an object is no body a read can filter by.
  EXPECT_EQ(Get("/acc_das_rasio", "[1]").status, 500);
  // A JSON string fails the same way, while text that is not JSON at all reads every row, as in
  // Filters.
  EXPECT_EQ(Get("/acc_kode_jurnal", "\"KAS\"").status, 500);

  // The reference tables are read from rudez2 whatever the profile's database.
  RunSql("DROP DATABASE rudez2");
  // With rudez2 gone the reference route answers the error page even though the profile's database
  // is still there.
  EXPECT_EQ(Get("/apolo_ref_hub_pihak_terkait").status, 500);
  // Rebuilds rudez2 and its rows, since the shared server and any later test still read them.
  LoadReferences();
  // Both reference rows are back, read through the same server as before the drop.
  EXPECT_EQ(Column(Get("/apolo_ref_hub_pihak_terkait").body, "id"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace lumora
