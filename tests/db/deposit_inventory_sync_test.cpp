// Time-deposit, inventory, collateral-custody and mobile back-office tables:
// the pulls by name with their row rules and departures, and the plain
// reads of the deposit transactions and the asset register with their
// filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::FieldRequired;
using test::Pull;
using test::Retrieved;
using test::Json;
using test::Member;
using test::RunSql;
using test::TestServer;

// The whole body a plain read gives when no row matches: code 200, status true, an empty result
// array. It is compared as raw text, so key order and spacing both count.
const std::string kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";

// Each test gets its own TestServer, but the schema is loaded only once for the suite. Rows left
// by one test are still there in the next, so every test empties the tables it seeds before
// inserting.
class DepositInventorySync : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite and not again. The DELETE statements at the head
  // of each test are what keep the seeds apart.
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  TestServer server;
  // Sends a GET with a JSON body and keeps only the response body. Every assertion below therefore
  // works on the raw text or on its parsed form; the status code is never checked.
  std::string Get(const std::string& path, const std::string& body) { return server.Send("GET", path, body).body; }
  // Runs the given statements against the same vzq_online schema the server reads. Several
  // statements joined by semicolons go in as one string.
  static void Sql(const std::string& sql) { RunSql(sql, "vzq_online"); }
};

// Every table of the four routes' lists, with as many keys as its row
// carries: a row holding only its first column and last_update shows the
// whole key list (NULL columns take their NULL forms), and the table is
// served by its own route only.
TEST_F(DepositInventorySync, EveryTableIsServedByItsRouteWithItsKeys) {
  // The route, the table name sent in the pull, and how many members the single seeded row must
  // come back with.
  struct Case {
    const char* path;
    const char* source;
    std::size_t keys;
  } cases[] = {
      {"/DepGrup1", "dep_accru_fee", 15},        {"/DepGrup1", "dep_bukti_potong", 3},
      {"/DepGrup1", "dep_daftar_kuitansi", 5},   {"/DepGrup1", "dep_history_perpanjangan", 19},
      {"/DepGrup1", "dep_integrasi", 33},        {"/DepGrup1", "dep_kode_group1", 4},
      {"/DepGrup1", "dep_kode_group2", 4},       {"/DepGrup1", "dep_kode_group3", 4},
      {"/DepGrup1", "dep_kode_group4", 7},       {"/DepGrup1", "dep_kode_group5", 36},
      {"/DepGrup1", "dep_kode_group6", 4},       {"/DepKMN", "dep_kode_jenis", 7},
      {"/DepKMN", "dep_kode_keterkaitan", 2},    {"/DepKMN", "dep_kode_lokasi", 2},
      {"/DepKMN", "dep_kode_pemilik", 2},        {"/DepKMN", "dep_kode_trans", 8},
      {"/DepKMN", "dep_metode_hitung_bunga", 2}, {"/DepKMN", "dep_nomin_clp", 5},
      {"/DepKMN", "dep_nomin_konsol", 19},       {"/DepKMN", "dep_nomin_konsol_ued", 18},
      {"/DepKMN", "dep_nominatif", 57},          {"/DepKMN", "dep_produk", 28},
      {"/DepRSV", "dep_rekap_bulanan", 14},      {"/DepRSV", "dep_rekap_temp", 11},
      {"/DepRSV", "dep_sandi_trans", 7},         {"/DepRSV", "dep_suku_bunga_varian", 14},
      {"/DepRSV", "deposito", 20},               {"/InvJiKode", "inv_jenis", 3},
      {"/InvJiKode", "inv_kode_group1", 4},      {"/InvJiKode", "inv_kode_group2", 4},
      {"/InvJiKode", "inv_kode_group3", 4},      {"/InvJiKode", "inv_kode_integrasi", 12},
      {"/InvJiKode", "inv_kode_trans", 8},       {"/InvJiKode", "inv_merk", 4},
      {"/InvIrf", "inv_status", 4},              {"/InvIrf", "irf_app", 4},
      {"/JASMERKGroup", "jaminan_asuransi", 18}, {"/JASMERKGroup", "jaminan_dokument_fintech", 46},
      {"/JASMERKGroup", "jaminan_header", 27},   {"/JASMERKGroup", "jaminan_header_fintech", 22},
      {"/JASMERKGroup", "jaminan_history", 22},  {"/JASMERKGroup", "jaminan_jenis_kendaraan", 6},
      {"/JASMERKGroup", "jaminan_merk_kendaraan", 6},
      {"/JamPEPIRETYroup", "jaminan_pemindahan", 11},
      {"/JamPEPIRETYroup", "jaminan_pemindahan_detail", 6},
      {"/JamPEPIRETYroup", "jaminan_pengurusan", 4},
      {"/JamPEPIRETYroup", "jaminan_pinjam", 28},
      {"/JamPEPIRETYroup", "jaminan_request_pemindahan", 14},
      {"/JamPEPIRETYroup", "jaminan_request_pemindahan_detail", 4},  // the five NULL keys left out
      {"/JamPEPIRETYroup", "jaminan_type_kendaraan", 8},
      {"/ZelGroup", "zel_agreement", 6},         {"/ZelGroup", "zel_banner", 7},
      {"/ZelGroup", "zel_compare_log", 6},       {"/ZelGroup", "zel_jual_aset", 9},
      {"/ZelGroup", "zel_log", 3},               {"/ZelGroup", "zel_lokasi", 7},
      {"/ZelGroup", "zel_news", 10},             {"/Zel", "zel_notification", 10},
      {"/Zel", "zel_produk", 9},                 {"/Zel", "zel_user", 29},
      {"/Zel", "zel_visi_misi", 4},              {"/Zel", "dazudaze_access_menu", 3},
      {"/Zel", "dazudaze_log", 4},               {"/Zel", "dazudaze_parameter", 6},
  };
  // Lists the nine routes that appear in cases. The loop uses it to ask every other route for the
  // same table and expect the empty Retrieved() answer.
  const std::vector<std::string> routes = {"/DepGrup1", "/DepKMN",       "/DepRSV",          "/InvJiKode",
                                           "/InvIrf",   "/JASMERKGroup", "/JamPEPIRETYroup", "/ZelGroup",
                                           "/Zel"};
  for (const auto& c : cases) {
    // Tags every failure in this pass with its route and table. Without it, one failing case could
    // not be told apart from the many others.
    SCOPED_TRACE(std::string(c.path) + " " + c.source);
    // The key column, where the table has one, takes '1' (text or number alike).
    const auto key = test::QueryValue(
        std::string("SELECT column_name FROM information_schema.columns WHERE table_schema='vzq_online' "
                    "AND column_key='PRI' AND table_name='") + c.source + "' LIMIT 1");
    // Empties the table, then inserts one row holding only last_update, plus the primary key set
    // to '1' when the information_schema query found one. For a table keyed on id this builds
    // DELETE FROM `t`; INSERT INTO `t` (`id`, last_update) VALUES ('1', ...). The other columns
    // stay at their defaults or NULL, so the member count checks the full key list.
    Sql(std::string("DELETE FROM `") + c.source + "`; INSERT INTO `" + c.source + "` (" +
        (key ? "`" + *key + "`, " : "") + "last_update) VALUES (" + (key ? "'1', " : "") + "'2024-03-05 14:05:09')");
    // Parses the body. find gives null when there is no "result" member, so the ASSERT guards the
    // indexing below; if it fails, it ends the whole test, not just this pass.
    const JsonValue answer = Json(Get(c.path, Pull(c.source)));
    const JsonValue* result = answer.find("result");
    ASSERT_TRUE(result && result->items.size() == 1);
    // Counts keys, not values. For jaminan_request_pemindahan_detail the lower count comes from
    // NULL columns being dropped from the row, as the collateral test shows.
    EXPECT_EQ(result->items[0].members.size(), c.keys);
    // A watermark one second past the row's only last_update leaves nothing. A row older than the
    // watermark is not sent.
    EXPECT_EQ(Get(c.path, Pull(c.source, "2024-03-05 14:05:10")), Retrieved());
    for (const auto& other : routes) {
      if (other != c.path) {
        // A table outside a route's list gets the same empty Retrieved() answer as a table with no
        // rows, not an error.
        EXPECT_EQ(Get(other, Pull(c.source)), Retrieved()) << other;
      }
    }
  }
}

TEST_F(DepositInventorySync, TimeDepositTablesGoOutAsTextWithTheirDepartures) {
  // The UPDATE leaves fee_id NULL, so its expected "0" below is the NULL text of a number column.
  // The dep_kode_jenis rows test number text: 0.00005 goes out as "5E-5", 1E15 stays "1E15",
  // 0.1+0.2 becomes "0.3" and 25E19 becomes "2.5E20".
  Sql(R"(
    DELETE FROM dep_kode_group1; DELETE FROM dep_kode_group2; DELETE FROM dep_accru_fee;
    DELETE FROM dep_kode_jenis; DELETE FROM dep_rekap_temp; DELETE FROM dep_nomin_konsol; DELETE FROM deposito;
    INSERT INTO dep_kode_group1 VALUES ('G1', 'Satu', '001', 1, '2024-01-01');
    INSERT INTO dep_kode_group2 VALUES ('G2', 'Dua', '001', 1, '2024-01-01');
    INSERT INTO dep_accru_fee (fee_id, last_update) VALUES (0, '2024-01-01');
    UPDATE dep_accru_fee SET fee_id = NULL;
    INSERT INTO dep_kode_jenis (KODE_JENIS_DEPOSITO, SUKU_BUNGA_, PPH, last_update) VALUES
      ('A', 6.75, 0.00005, '2024-01-01'), ('B', 1E15, 1500000, '2024-01-02'), ('C', 0.1 + 0.2, 25E19, '2024-01-03');
    INSERT INTO dep_rekap_temp (KODE, JML_REKENING, last_update) VALUES
      ('A', 41.5, '2024-01-01'), ('B', 40.5, '2024-01-02'), ('C', NULL, '2024-01-03');
    INSERT INTO dep_nomin_konsol (no_rekening, tgl_laporan, last_update) VALUES ('R1', '2024-01-31 23:59:58', '2024-01-01');
    INSERT INTO deposito (NO_REKENING, TGL_REGISTRASI, created_at, last_update) VALUES
      ('D1', '2024-03-05', '2024-03-05 00:00:00', '2024-03-06 10:15:00'),
      ('D2', NULL, '2024-03-05 08:30:00', '2024-03-07 00:00:00');
  )");
  // An empty answer marks a case whose text is checked column by column through values() below.
  // Note the departure between the first two cases: flg_aktif is the text "1" for dep_kode_group1
  // but the number 1 for dep_kode_group2.
  struct Case {
    const char* path;
    std::string body, answer;
  } cases[] = {
      {"/DepGrup1", Pull("dep_kode_group1"),
       Retrieved(R"({"kode_group1":"G1","deskripsi_group1":"Satu","kode_kantor":"001","flg_aktif":"1"})")},
      {"/DepGrup1", Pull("dep_kode_group2"),
       Retrieved(R"({"kode_group2":"G2","deskripsi_group2":"Dua","kode_kantor":"001","flg_aktif":1})")},
      {"/DepGrup1", Pull("dep_accru_fee"),
       Retrieved(R"({"fee_id":"0","tgl_trans":"1899-12-30","tgl_mulai":"1899-12-30","jkw":"0",)"
                 R"("tgl_jt":"1899-12-30","no_rekening":"","kode_kantor":"","my_kode_trans":"0","fee_dep":"0",)"
                 R"("fee_amr":"0","fee_saldo":"0","trans_id_source":"0","trans_id_hapus":"0","userid":"0",)"
                 R"("keterangan":""})")},
      {"/DepKMN", Pull("dep_kode_jenis"),
       Retrieved(R"({"KODE_JENIS_DEPOSITO":"A","DESKRIPSI_JENIS_DEPOSITO":"","KODE_PERK":"","SUKU_BUNGA_":"6.75",)"
                 R"("PPH":"5E-5","JKW":"0","KODE_PERK_BIAYA":""},)"
                 R"({"KODE_JENIS_DEPOSITO":"B","DESKRIPSI_JENIS_DEPOSITO":"","KODE_PERK":"","SUKU_BUNGA_":"1E15",)"
                 R"("PPH":"1500000","JKW":"0","KODE_PERK_BIAYA":""},)"
                 R"({"KODE_JENIS_DEPOSITO":"C","DESKRIPSI_JENIS_DEPOSITO":"","KODE_PERK":"","SUKU_BUNGA_":"0.3",)"
                 R"("PPH":"2.5E20","JKW":"0","KODE_PERK_BIAYA":""})")},
      {"/DepKMN", Pull("dep_nomin_konsol"), ""},
      {"/DepRSV", Pull("dep_rekap_temp"), ""},
      {"/DepRSV", Pull("deposito"), ""},
      // Names are exact, and each route serves its own list only.
      {"/DepRSV", Pull("DEPOSITO"), Retrieved()},
      {"/DepGrup1", Pull("dep_produk"), Retrieved()},
      {"/DepGrup1", R"({"last_update":"2000-01-01"})", Retrieved()},
  };
  for (const auto& c : cases) {
    // Skips the cases with no expected body; they are only there to list the pulls handled below.
    if (!c.answer.empty()) {
      EXPECT_EQ(Get(c.path, c.body), c.answer) << c.body;
    }
  }

  // Gathers the text of one column from every result row, in the order the rows come back. One
  // column is compared at a time, so a mismatch shows just that column.
  auto values = [&](const char* path, const char* source, const char* key) {
    std::vector<std::string> out;
    const JsonValue v = Json(Get(path, Pull(source)));
    for (const auto& row : Member(v, "result").items) out.push_back(Member(row, key).text);
    return out;
  };
  // Half-way counts go to the even neighbour; NULL is "0".
  EXPECT_EQ(values("/DepRSV", "dep_rekap_temp", "JML_REKENING"), (std::vector<std::string>{"42", "40", "0"}));
  // A datetime column of dep_nomin_konsol keeps both its date and its time in year-month-day form.
  EXPECT_EQ(values("/DepKMN", "dep_nomin_konsol", "tgl_laporan"),
            std::vector<std::string>{"2024-01-31 23:59:58"});
  // TGL_REGISTRASI goes out as month/day/year, and NULL goes out as the NULL date form.
  EXPECT_EQ(values("/DepRSV", "deposito", "TGL_REGISTRASI"), (std::vector<std::string>{"03/05/2024", "12/30/1899"}));
  // created_at is month/day/year. A midnight time is dropped and any other time is kept, which is
  // why D1 and D2 differ in length.
  EXPECT_EQ(values("/DepRSV", "deposito", "created_at"),
            (std::vector<std::string>{"03/05/2024", "03/05/2024 08:30:00"}));
  // deposito's last_update goes out as the date only, and the 10:15 time is dropped too.
  EXPECT_EQ(values("/DepRSV", "deposito", "last_update"), (std::vector<std::string>{"2024-03-06", "2024-03-07"}));
}

TEST_F(DepositInventorySync, TransactionReadsFilterByOneKeyOrByAPair) {
  Sql(R"(
    DELETE FROM deptrans_bunga; DELETE FROM deptrans_history; DELETE FROM deptrans_accrual;
    INSERT INTO deptrans_bunga (no_rekening, tgl_trans, bunga) VALUES
      ('R1', '2024-03-05', 12500.5), ('R1', '2024-03-06', 1), ('R2', '2024-03-05', 2);
    INSERT INTO deptrans_history (DEPTRANS_ID, TGL_TRANS, POSTED_TO_GL, KETERANGAN, jam) VALUES
      (15, '2024-03-05', 1, NULL, '14:05:09'), (16, '2024-03-05', 0, 'x', NULL);
    INSERT INTO deptrans_accrual (deptrans_id_accrual, bunga, userid) VALUES (15, 1, 9), (16, 2, 9);
  )");
  // Same as values() in the test above, but takes any body, so filtered reads can be checked.
  auto ids = [&](const char* path, const std::string& body, const char* key) {
    std::vector<std::string> out;
    const JsonValue v = Json(Get(path, body));
    for (const auto& row : Member(v, "result").items) out.push_back(Member(row, key).text);
    return out;
  };
  using V = std::vector<std::string>;
  // With both keys of the pair given, only the R1 row on that day matches.
  EXPECT_EQ(ids("/deptrans_bunga", R"({"no_rekening":"R1","tgl_trans":"2024-03-05"})", "bunga"), V{"12500.5"});
  EXPECT_EQ(ids("/deptrans_bunga", R"({"no_rekening":"R1"})", "bunga").size(), 3u);  // one key of the pair: no filter
  // An empty body on /deptrans_bunga_aba yields an empty result array. The next line shows the
  // full text is kEmpty.
  EXPECT_EQ(ids("/deptrans_bunga_aba", "", "bunga"), V{});
  EXPECT_EQ(Get("/deptrans_bunga_aba", ""), kEmpty);
  // The label names both keys; the writer escapes its "/".
  EXPECT_EQ(Get("/deptrans_bunga", R"({"no_rekening":"","tgl_trans":"2024-03-05"})"),
            FieldRequired("no_rekening/tgl_trans"));
  // The same rule holds on deptrans_history: a blank first key fails the pair even when TGL_TRANS
  // is filled.
  EXPECT_EQ(Get("/deptrans_history", R"({"DEPTRANS_ID":"","TGL_TRANS":"x"})"), FieldRequired("DEPTRANS_ID/TGL_TRANS"));
  // The id may arrive as a JSON number; it is still matched against the stored value.
  EXPECT_EQ(ids("/deptrans_history", R"({"DEPTRANS_ID":15,"TGL_TRANS":"2024-03-05"})", "DEPTRANS_ID"), V{"15"});
  // Lower-case names are not recognised as the pair, so no filter applies and both rows come back.
  // Key names are case-sensitive.
  EXPECT_EQ(ids("/deptrans_history", R"({"deptrans_id":15,"tgl_trans":"2024-03-05"})", "DEPTRANS_ID").size(), 2u);
  // A single-key route filters on that key alone: id 15 has bunga 1.
  EXPECT_EQ(ids("/deptrans_accrual", R"({"deptrans_id_accrual":15})", "bunga"), V{"1"});
  // A JSON null counts as absent, so no filter applies and both rows come back.
  EXPECT_EQ(ids("/deptrans_accrual", R"({"deptrans_id_accrual":null})", "bunga").size(), 2u);
  // A blank value made of spaces only is refused as a missing field, unlike null, which just drops
  // the filter.
  EXPECT_EQ(Get("/deptrans_accrual", R"({"deptrans_id_accrual":" "})"), FieldRequired("deptrans_id_accrual"));
  // Every value as its field text; userid is read but not sent.
  const JsonValue h = Json(Get("/deptrans_history", R"({"DEPTRANS_ID":15,"TGL_TRANS":"2024-03-05"})"));
  // at(0) throws if the filtered read returned nothing, so this also checks that the row exists.
  const JsonValue& row = Member(h, "result").items.at(0);
  EXPECT_EQ(Member(row, "TGL_TRANS").text, "03/05/2024");
  // The stored flag 1 goes out as the text "True".
  EXPECT_EQ(Member(row, "POSTED_TO_GL").text, "True");
  // NULL text goes out as the empty string, not as JSON null.
  EXPECT_EQ(Member(row, "KETERANGAN").text, "");
  EXPECT_EQ(Member(row, "jam").text, "14:05:09");
  // All 34 columns are sent, NULL ones included.
  EXPECT_EQ(row.members.size(), 34u);
  const JsonValue a = Json(Get("/deptrans_accrual", R"({"deptrans_id_accrual":15})"));
  // Only 9 members come back, because userid is left out of the row, as the next line checks.
  EXPECT_EQ(Member(a, "result").items.at(0).members.size(), 9u);
  EXPECT_EQ(Member(a, "result").items.at(0).find("userid"), nullptr);
}

TEST_F(DepositInventorySync, InventoryCodesAndTheRegister) {
  Sql(R"(
    DELETE FROM inv_kode_group1; DELETE FROM irf_app; DELETE FROM inventaris_history; DELETE FROM invtrans;
    DELETE FROM inventaris;
    INSERT INTO inv_kode_group1 VALUES ('K1', 'Kendaraan', 1, '2024-02-01 08:30:00');
    INSERT INTO irf_app VALUES (7, 'Teller', NULL, '2024-02-01');
    INSERT INTO inventaris_history (inventaris_id, last_update) VALUES
      ('I1', '2024-01-01'), ('I1', '2024-03-01'), ('I2', '2024-03-01');
    INSERT INTO invtrans (invtrans_id, posted_to_gl, jam, pokok, keterangan, last_update) VALUES
      (1, 1, '14:05:09', 750, NULL, '2024-01-01'), (2, 0, NULL, 1, 'x', '2024-03-01');
    INSERT INTO inventaris (inventaris_id, last_update) VALUES ('I1', '2024-01-01'), ('I2', '2024-03-01');
  )");
  // Here flg_aktif goes out as a number, and the full last_update with its time is kept.
  EXPECT_EQ(Get("/InvJiKode", Pull("inv_kode_group1")),
            Retrieved(R"({"kode_group1":"K1","deskripsi_group1":"Kendaraan","flg_aktif":1,)"
                      R"("last_update":"2024-02-01 08:30:00"})"));
  // The numeric app_id goes out as text, NULL keterangan as "". A date-only last_update gains a
  // midnight time.
  EXPECT_EQ(Get("/InvIrf", Pull("irf_app")),
            Retrieved(R"({"app_id":"7","nama_app":"Teller","keterangan":"","last_update":"2024-02-01 00:00:00"})"));
  // Table names are exact: the upper-case spelling gets the empty answer.
  EXPECT_EQ(Get("/InvJiKode", Pull("INV_MERK")), Retrieved());
  // A table not in this route's list gets the same empty answer.
  EXPECT_EQ(Get("/InvJiKode", Pull("inv_type")), Retrieved());

  // Only the row count matters here, so filters can be checked without column text.
  auto count = [&](const char* path, const std::string& body) {
    const JsonValue v = Json(Get(path, body));
    return Member(v, "result").items.size();
  };
  // last_update acts as a watermark on history and transactions: the early I1 row and invtrans 1
  // drop out. The register ignores it and filters only by id. With both keys given,
  // inventaris_history must match both.
  struct Case {
    const char* path;
    std::string body;
    std::size_t rows;
  } cases[] = {
      {"/inventaris_history", R"({"inventaris_id":"I1","last_update":"2024-02-01"})", 1},
      {"/inventaris_history", R"({"last_update":"2024-02-01"})", 2},
      {"/inventaris_history", R"({"inventaris_id":"I1"})", 2},
      {"/inventaris", R"({"last_update":"2024-02-01"})", 2},  // no watermark on the register itself
      {"/inventaris", R"({"inventaris_id":"I2"})", 1},
      {"/invtrans", R"({"last_update":"2024-02-01"})", 1},
      {"/invtrans", R"({"invtrans_id":1})", 1},
  };
  // Streams the route and body on failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(count(c.path, c.body), c.rows) << c.path << ' ' << c.body;
  // A blank invtrans_id is refused even when a usable last_update is also given.
  EXPECT_EQ(Get("/invtrans", R"({"invtrans_id":"","last_update":"2024-02-01"})"), FieldRequired("invtrans_id"));
  const JsonValue t = Json(Get("/invtrans", R"({"invtrans_id":1})"));
  const JsonValue& row = Member(t, "result").items.at(0);
  // The full 24-column row of invtrans comes back.
  EXPECT_EQ(row.members.size(), 24u);
  // Same departures as deptrans_history: the flag as "True", the time kept, NULL text as "".
  EXPECT_EQ(Member(row, "posted_to_gl").text, "True");
  EXPECT_EQ(Member(row, "jam").text, "14:05:09");
  EXPECT_EQ(Member(row, "pokok").text, "750");
  EXPECT_EQ(Member(row, "keterangan").text, "");
}

TEST_F(DepositInventorySync, CollateralAndMobileDepartures) {
  Sql(R"(
    DELETE FROM jaminan_request_pemindahan_detail; DELETE FROM jaminan_asuransi; DELETE FROM zel_agreement;
    DELETE FROM zel_user; DELETE FROM dazudaze_access_menu; DELETE FROM dazudaze_log;
    INSERT INTO jaminan_request_pemindahan_detail (id, nomor, no_reff, agunan_id, updated_at, file_ktp, file_rk,
      file_sppj, file_lainnya, last_update) VALUES
      (1, 'N1', 'R1', 'A1', '2024-01-31 14:05:09', 'ktp.pdf', NULL, 'sppj.pdf', NULL, '2024-01-01'),
      (2, 'N2', 'R2', 'A2', NULL, NULL, NULL, NULL, NULL, '2024-01-02');
    INSERT INTO jaminan_asuransi (id, jml_pertanggungan, premi_nasabah, tgl, last_update) VALUES
      (1, 15000000, NULL, NULL, '2024-01-01');
    INSERT INTO zel_agreement (id, judul, created_time, last_update) VALUES
      (1, 'A', '08:30:00', '2024-01-01'), (2, 'B', NULL, '2024-01-02');
    INSERT INTO zel_user (id, username, password, kode_otp, imei, fcm_token, blokir, blokir_date, email, last_update)
      VALUES (1, 'budi', 'e10adc3949ba59abbe56e057f20f883e', 123456, '356938035643809', 'tok:1', NULL, NULL, NULL,
              '2024-01-01');
    INSERT INTO dazudaze_access_menu VALUES ('M1', 'v', 'k', '2024-01-01');
    INSERT INTO dazudaze_log (id, user_id, nm_menu, last_update) VALUES (5, 1, 'Menu', '2024-01-01');
  )");
  // Unlike most tables, NULL columns here are left out of the row entirely. Row 2 has only its
  // four filled columns, and file_rk and file_lainnya never appear. id stays a number.
  EXPECT_EQ(Get("/JamPEPIRETYroup", Pull("jaminan_request_pemindahan_detail")),
            Retrieved(R"({"id":1,"nomor":"N1","no_reff":"R1","agunan_id":"A1","updated_at":"2024-01-31 14:05:09",)"
                      R"("file_ktp":"ktp.pdf","file_sppj":"sppj.pdf"},)"
                      R"({"id":2,"nomor":"N2","no_reff":"R2","agunan_id":"A2"})"));
  const JsonValue a = Json(Get("/JASMERKGroup", Pull("jaminan_asuransi")));
  const JsonValue& ar = Member(a, "result").items.at(0);
  EXPECT_EQ(Member(ar, "jml_pertanggungan").text, "15000000");
  // The amount is checked for kind as well as text, so it must stay a JSON number.
  EXPECT_EQ(Member(ar, "jml_pertanggungan").kind, JsonKind::Number);
  EXPECT_EQ(Member(ar, "premi_nasabah").text, "0");
  // A NULL date goes out as the NULL date form, not as empty text.
  EXPECT_EQ(Member(ar, "tgl").text, "1899-12-30");
  // jaminan_pinjam is served by /JamPEPIRETYroup, so this route answers it as empty.
  EXPECT_EQ(Get("/JASMERKGroup", Pull("jaminan_pinjam")), Retrieved());
  EXPECT_EQ(Get("/JASMERKGroup", Pull("Jaminan_header")), Retrieved());

  // A NULL created_date takes the NULL date form and a NULL created_time takes "00:00:00". A
  // date-only last_update gains a midnight time.
  EXPECT_EQ(Get("/ZelGroup", Pull("zel_agreement")),
            Retrieved(R"({"id":1,"judul":"A","deskripsi":"","created_date":"1899-12-30","created_time":"08:30:00",)"
                      R"("last_update":"2024-01-01 00:00:00"},)"
                      R"({"id":2,"judul":"B","deskripsi":"","created_date":"1899-12-30","created_time":"00:00:00",)"
                      R"("last_update":"2024-01-02 00:00:00"})"));
  const JsonValue u = Json(Get("/Zel", Pull("zel_user")));
  const JsonValue& ur = Member(u, "result").items.at(0);
  // All 29 columns are present; the masked ones below are emptied, not removed.
  EXPECT_EQ(ur.members.size(), 29u);
  // The stored password and one-time code stay in the bank; device ids and tokens are sent.
  EXPECT_EQ(Member(ur, "password").text, "");
  // The emptied password stays a string rather than null or absent.
  EXPECT_EQ(Member(ur, "password").kind, JsonKind::String);
  // kode_otp is stored as a number but still goes out as empty text.
  EXPECT_EQ(Member(ur, "kode_otp").text, "");
  EXPECT_EQ(Member(ur, "imei").text, "356938035643809");
  EXPECT_EQ(Member(ur, "fcm_token").text, "tok:1");
  // A NULL blokir goes out as "0", and a NULL datetime as the NULL date form with a midnight time.
  EXPECT_EQ(Member(ur, "blokir").text, "0");
  EXPECT_EQ(Member(ur, "blokir_date").text, "1899-12-30 00:00:00");
  EXPECT_EQ(Member(ur, "email").text, "");
  // last_update is not part of the dazudaze_access_menu row.
  EXPECT_EQ(Get("/Zel", Pull("dazudaze_access_menu")), Retrieved(R"({"id":"M1","value":"v","keterangan":"k"})"));
  // waktu was never seeded, so it takes the NULL datetime form; last_update is again left out.
  EXPECT_EQ(Get("/Zel", Pull("dazudaze_log")),
            Retrieved(R"({"id":5,"user_id":1,"nm_menu":"Menu","waktu":"1899-12-30 00:00:00"})"));
  // zel_user belongs to /Zel and zel_news to /ZelGroup, so each other route gives the empty
  // answer.
  EXPECT_EQ(Get("/ZelGroup", Pull("zel_user")), Retrieved());
  EXPECT_EQ(Get("/Zel", Pull("zel_news")), Retrieved());
}

}  // namespace
}  // namespace lumora
