// A person's accounts in the bank's database and in the second institution's,
// which runs on a MariaDB server of its own as in production, and one
// account's statement or schedule; the second connection's settings from the
// parameter store.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/Json.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::DbConfig;
using test::QueryValue;
using test::Json;
using test::Member;
using test::FieldRequired;
using test::RunSql;
using test::TestServer;

// The list and detail routes answer an empty result with this success envelope rather than an
// "Empty Data!" one; the tests compare it byte for byte, so any change to the message or to the
// key order breaks them.
constexpr const char* kNoRows = R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[]})";

// Each row of an answer as its compact JSON text.
std::vector<std::string> Rows(const std::string& answer) {
  // An answer with no "result" member, such as the error page, yields an empty vector rather than
  // a failure, so size checks simply read zero.
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  if (const JsonValue* result = v.find("result")) {
    for (const auto& row : result->items) {
      std::string text;
      // Each row is written back through AppendJson, so expectations are compared as compact text
      // with the members in the order the answer sent them.
      AppendJson(text, row);
      out.push_back(text);
    }
  }
  return out;
}

// A schema script loaded under another database name.
void LoadSchemaAs(const std::string& schema, const std::string& as, bool second) {
  // The script is read from the source tree's db directory under the schema's own name; only the
  // database it is loaded into changes.
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/db/" + schema + ".sql");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Only back-quoted occurrences of the name are replaced, and the search resumes just past the
  // inserted text, so a new name that contains the old one is not matched again; loading
  // "vzq_online" as "lumora_bank_b", each next search starts 15 characters after the hit.
  for (std::size_t at = 0; (at = text.find("`" + schema + "`", at)) != std::string::npos; at += as.size() + 2)
    text.replace(at, schema.size() + 2, "`" + as + "`");
  // No database is named for the run, so the script's own statements choose where to create and
  // use tables; `second` sends it to the second server.
  RunSql(text, "", second);
}

// The same person and products in either database; `db` prefixes the account numbers.
std::string Fixture(const std::string& p) {
  // Besides the four accounts each database must list for N1, the fixture holds rows that must
  // stay out: savings with status 2, a deposit with no principal, an inactive deposit, a loan with
  // zero balance, a loan on the inactive product K2 and savings of another person. Account 002 is
  // held jointly with N2 under type QQ; its statement rows include one after the test window and
  // one booked on 001, and the schedule rows are inserted out of installment order.
  return R"(
    INSERT INTO nasabah (NASABAH_ID, NAMA_NASABAH, NO_ID) VALUES
      ('N1', 'Budi', '3201'), ('N2', 'Ani', '3202'), ('N9', 'Lain', '9999');
    INSERT INTO tab_produk (kode_produk, deskripsi_produk) VALUES ('T1', 'Tabungan Umum');
    INSERT INTO dep_produk (kode_produk, deskripsi_produk) VALUES ('D1', 'Deposito 12');
    INSERT INTO kre_produk (kode_produk, DESKRIPSI_PRODUK, flg_aktif) VALUES ('K1', 'Kredit Umum', 1),
                                                                          ('K2', 'Kredit Lama', 0);
    INSERT INTO tabung (NO_REKENING, NASABAH_ID, KODE_PRODUK, STATUS, SALDO_AKHIR, saldo_blokir, type_join,
                        nasabah_id_join) VALUES
      (')" + p + R"(001', 'N1', 'T1', 1, 1500.5, NULL, NULL, NULL),
      (')" + p + R"(002', 'N1', 'T1', 1, 10, 2.5, 'QQ', 'N2'),
      (')" + p + R"(003', 'N1', 'T1', 2, 99, NULL, NULL, NULL),
      (')" + p + R"(009', 'N9', 'T1', 1, 1, NULL, NULL, NULL);
    INSERT INTO deposito (NO_REKENING, NASABAH_ID, kode_produk, saldo_akhir_pokok, saldo_jam_kredit,
                          STATUS_AKTIF) VALUES
      (')" + p + R"(D01', 'N1', 'D1', 5000000, NULL, 1),
      (')" + p + R"(D02', 'N1', 'D1', 0, NULL, 1),
      (')" + p + R"(D03', 'N1', 'D1', 100, 7, 0);
    INSERT INTO kredit (NO_REKENING, NASABAH_ID, kode_produk, POKOK_SALDO_AKHIR) VALUES
      (')" + p + R"(101', 'N1', 'K1', 3000000000.5),
      (')" + p + R"(102', 'N1', 'K1', 0),
      (')" + p + R"(104', 'N1', 'K2', 100);
    INSERT INTO tabtrans (TGL_TRANS, NO_REKENING, MY_KODE_TRANS, KETERANGAN, POKOK) VALUES
      ('2024-01-01', ')" + p + R"(002', 101, '[Setor] tunai', 50000),
      ('2024-01-02', ')" + p + R"(002', 101, 'koreksi', -50000),
      ('2024-01-03', ')" + p + R"(002', 201, 'tarik', 20000),
      ('2024-01-04', ')" + p + R"(002', 201, 'batal tarik', -7),
      ('2024-01-31', ')" + p + R"(002', 301, 'bunga', 99),
      ('2024-02-01', ')" + p + R"(002', 101, 'later', 1),
      ('2024-01-05', ')" + p + R"(001', 101, 'other account', 1);
    INSERT INTO test (no_rekening, angke, tgl_jt_tempo, pokok, bunga, tgl_bayar, byr_pokok, byr_bunga) VALUES
      (')" + p + R"(101', 2, '2024-03-28', 1000, 150.5, NULL, NULL, NULL),
      (')" + p + R"(101', 1, '2024-02-28', 1000, 150.5, '2024-02-27', 1000, 150);
  )";
}

class AccountList : public ::testing::Test {
 protected:
  // Both schemas and fixtures are loaded once for the suite; the second database's accounts carry
  // the prefix "Z", which is how the answers show which database each row came from.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    test::LoadSchema("zovuzi", /*second=*/true);
    RunSql(Fixture(""), "vzq_online");
    RunSql(Fixture("Z"), "zovuzi", /*second=*/true);
  }
  // The second institution's server as the parameter store names it; the
  // credentials stored enciphered.
  void SetUp() override {
    // Runs before each test, so every test starts from five working settings even after an earlier
    // test broke one; port2 is the second server's port, and user and password pass through
    // EncryptPass before they are stored.
    const DbConfig c = DbConfig::FromEnv();
    StoreSettings(c.host, std::to_string(c.port2), "zovuzi", EncryptPass(c.user), EncryptPass(c.password));
  }
  static void StoreSettings(const std::string& host, const std::string& port, const std::string& db,
                            const std::string& user, const std::string& password) {
    // The LIKE pattern escapes the underscore so only ids ending in the literal "_ZOVUZI" are
    // removed before the five rows are written again; the values are spliced into the SQL as text.
    RunSql("DELETE FROM parameter WHERE id LIKE '%\\_ZOVUZI';"
           "INSERT INTO parameter (id, value) VALUES ('SERVERDB_ZOVUZI', '" + host + "'), ('PORTDB_ZOVUZI', '" +
               port + "'), ('DATABASE_ZOVUZI', '" + db + "'), ('USERDB_ZOVUZI', '" + user +
               "'), ('PASSWORDDB_ZOVUZI', '" + password + "');",
           "vzq_online");
  }
  // Only updates a row that exists; an id without a row stays absent.
  static void StoreOne(const std::string& id, const std::string& value) {
    RunSql("UPDATE parameter SET value = '" + value + "' WHERE id = '" + id + "'", "vzq_online");
  }
  // Built with the fixture, which gtest does before SetUp writes the settings; tests that change
  // settings build a fresh server afterwards so the new values are the ones it reads.
  TestServer server;
};

TEST_F(AccountList, PersonFoundInBothDatabases) {
  const auto r = server.Send("GET", "/listrekening", R"({"no_ktp":"3201"})");
  ASSERT_EQ(r.status, 200);
  // rfind from position 0 checks that the body begins with the success envelope and the opening of
  // the result array.
  EXPECT_EQ(r.body.rfind(R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[)", 0), 0u);
  const std::vector<std::string> rows = Rows(r.body);
  // The bank's rows first, then the second institution's; within each no order is promised.
  const std::vector<std::string> main(rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), 4));
  const std::vector<std::string> second(rows.begin() + std::min<std::size_t>(rows.size(), 4), rows.end());
  // Takes its vector by value and returns it sorted, so each database's rows compare regardless of
  // their order.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Open savings (status 1), deposits with principal and active, loans with a
  // balance on an active product; a loan has no blocked amount and status 1.
  const std::vector<std::string> expectedMain = {
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"001","jenis":"Tabungan Umum","saldo_akhir":1500.5,"saldo_blokir":0,"tipe":"TAB","status_rekening":1,"instansi":"Zel"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi join QQ Ani","no_rekening":"002","jenis":"Tabungan Umum","saldo_akhir":10,"saldo_blokir":2.5,"tipe":"TAB","status_rekening":1,"instansi":"Zel"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"D01","jenis":"Deposito 12","saldo_akhir":5000000,"saldo_blokir":0,"tipe":"DEP","status_rekening":1,"instansi":"Zel"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"101","jenis":"Kredit Umum","saldo_akhir":3000000000.5,"saldo_blokir":0,"tipe":"KRE","status_rekening":1,"instansi":"Zel"})",
  };
  EXPECT_EQ(sorted(main), sorted(expectedMain));
  const std::vector<std::string> expectedSecond = {
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"Z001","jenis":"Tabungan Umum","saldo_akhir":1500.5,"saldo_blokir":0,"tipe":"TAB","status_rekening":1,"instansi":"ZOVUZI"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi join QQ Ani","no_rekening":"Z002","jenis":"Tabungan Umum","saldo_akhir":10,"saldo_blokir":2.5,"tipe":"TAB","status_rekening":1,"instansi":"ZOVUZI"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"ZD01","jenis":"Deposito 12","saldo_akhir":5000000,"saldo_blokir":0,"tipe":"DEP","status_rekening":1,"instansi":"ZOVUZI"})",
      R"({"no_ktp":"3201","nasabah_id":"N1","nama_nasabah":"Budi","no_rekening":"Z101","jenis":"Kredit Umum","saldo_akhir":3000000000.5,"saldo_blokir":0,"tipe":"KRE","status_rekening":1,"instansi":"ZOVUZI"})",
  };
  EXPECT_EQ(sorted(second), sorted(expectedSecond));
}

TEST_F(AccountList, ListWithoutAHolderAnswersNoRows) {
  // Missing, null, unreadable or unmatched holder ids all give the no-rows envelope, while a
  // holder id of only spaces is refused as a required field.
  struct Case {
    const char* body;
    std::string expected;
  } cases[] = {
      {"", kNoRows},  // never "Empty Data!"
      {"{}", kNoRows},
      {"not json", kNoRows},
      {R"({"no_ktp":null})", kNoRows},
      {R"({"nasabah_id":"N1"})", kNoRows},
      {R"({"no_ktp":"0000"})", kNoRows},
      {R"({"no_ktp":"   "})", FieldRequired("no_ktp")},
  };
  for (const auto& c : cases) EXPECT_EQ(server.Send("GET", "/listrekening", c.body).body, c.expected) << c.body;
  // Person N9 has one open savings account in each database, hence two rows; a numeric no_ktp
  // matches like its text form.
  EXPECT_EQ(Rows(server.Send("GET", "/listrekening", R"({"no_ktp":9999})").body).size(), 2u);  // a number too
  // A JSON array is no object a holder id can be read from, and the answer is the error page with
  // status 500.
  EXPECT_EQ(server.Send("GET", "/listrekening", "[1]").status, 500);
}

TEST_F(AccountList, SavingsStatementBetweenTwoDates) {
  // Both institutions hold the same fixture, so the same five rows are expected from each,
  // differing only in the account prefix.
  for (const auto& [instansi, account] : {std::pair{"Zel", "002"}, std::pair{"ZOVUZI", "Z002"}}) {
    const std::string body = std::string(R"({"instansi":")") + instansi + R"(","tipe":"TAB","no_rekening":")" +
                             account + R"(","tgl_awal":"2024-01-01","tgl_akhir":"2024-01-31"})";
    const auto r = server.Send("GET", "/rekeningdetail", body);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> rows = Rows(r.body);
    // The window includes both end dates: the row on its last day is listed, the later row and the
    // one booked on 001 are not. As a worked case, the class 201 row with amount -7 comes back as
    // a deposit of 7.
    std::sort(rows.begin(), rows.end());
    // The statement joins the holder names with an upper-case "JOIN", where the account list
    // writes "join".
    const std::string head = std::string(R"({"nama_nasabah":"Budi JOIN QQ Ani","no_rekening":")") + account + "\",";
    // Class 1 (x01) is a deposit, class 2 a withdrawal, a negative amount the
    // other way round; any other class moves nothing. Brackets are dropped.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        head + R"("tgl_trans":"2024-01-01","keterangan":"Setor tunai","setoran":50000,"penarikan":0})",
                        head + R"("tgl_trans":"2024-01-02","keterangan":"koreksi","setoran":0,"penarikan":50000})",
                        head + R"("tgl_trans":"2024-01-03","keterangan":"tarik","setoran":0,"penarikan":20000})",
                        head + R"("tgl_trans":"2024-01-04","keterangan":"batal tarik","setoran":7,"penarikan":0})",
                        head + R"("tgl_trans":"2024-01-31","keterangan":"bunga","setoran":0,"penarikan":0})",
                    }))
        << instansi;
  }
}

TEST_F(AccountList, LoanScheduleInDueDateOrder) {
  for (const auto& [instansi, account] : {std::pair{"Zel", "101"}, std::pair{"ZOVUZI", "Z101"}}) {
    const std::string body =
        std::string(R"({"instansi":")") + instansi + R"(","tipe":"KRE","no_rekening":")" + account + R"("})";
    const auto r = server.Send("GET", "/rekeningdetail", body);
    // A std::string copy of the account, so it can be joined to the raw string literals with +.
    const std::string a = account;
    // Rows come in installment order though the second was inserted first. Each due amount is
    // principal plus interest, 1000 + 150.5 = 1150.5, and the payment is paid principal plus paid
    // interest, 1000 + 150 = 1150; the unpaid installment shows payment 0, flag 0 and the default
    // date form for its NULL payment date.
    EXPECT_EQ(r.body,
              R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[)"
              R"({"no_rekening":")" + a + R"(","angsuran_ke":1,"tgl_jt_tempo_angsuran":"2024-02-28","jumlah_angsuran":1150.5,"tgl_bayar":"2024-02-27","jumlah_pembayaran":1150,"flag_bayar":1},)"
              R"({"no_rekening":")" + a + R"(","angsuran_ke":2,"tgl_jt_tempo_angsuran":"2024-03-28","jumlah_angsuran":1150.5,"tgl_bayar":"1899-12-30","jumlah_pembayaran":0,"flag_bayar":0}]})")
        << instansi;
  }
}

TEST_F(AccountList, DetailDispatchAndMissingKeys) {
  // NoRows is the success envelope without rows, ErrorPage status 500 without the envelope, Rows1
  // the two schedule rows of loan 101, Refused the required-field answer naming `key`.
  enum Outcome { NoRows, ErrorPage, Rows1, Refused };
  struct Case {
    const char* body;
    Outcome outcome;
    // Read only for Refused cases.
    const char* key = "";
  } cases[] = {
      {"", NoRows},
      {R"({"instansi":"zel","tipe":"TAB","no_rekening":"002","tgl_awal":"2024-01-01","tgl_akhir":"2024-12-31"})",
       NoRows},  // exact comparison
      {R"({"instansi":"Zel","tipe":"DEP","no_rekening":"D01"})", NoRows},
      {R"({"instansi":"Other"})", NoRows},  // "tipe" is not read for an unknown institution
      {R"({"instansi":"Zel","tipe":"KRE","no_rekening":"001"})", NoRows},  // not a loan account
      {R"({"tipe":"TAB"})", ErrorPage},                                    // "instansi" is always read
      {"not json", ErrorPage},
      {"[1]", ErrorPage},
      {R"({"instansi":"Zel"})", ErrorPage},
      {R"({"instansi":"Zel","tipe":"TAB","no_rekening":"002"})", ErrorPage},  // the statement needs its dates
      {R"({"instansi":"ZOVUZI","tipe":"KRE"})", ErrorPage},
      {R"({"instansi":"Zel","tipe":"KRE","no_rekening":"101","tgl_awal":"x"})", Rows1},  // dates unused
      {R"({"instansi":"","tipe":""})", Refused, "instansi"},
      {R"({"instansi":"Zel","tipe":"TAB","no_rekening":"002","tgl_awal":"2024-01-01","tgl_akhir":" "})", Refused,
       "tgl_akhir"},
      {R"({"no_rekening":" ","tipe":" "})", Refused, "tipe"},
  };
  for (const auto& c : cases) {
    const auto r = server.Send("GET", "/rekeningdetail", c.body);
    switch (c.outcome) {
      case NoRows:
        EXPECT_EQ(r.body, kNoRows) << c.body;
        break;
      case ErrorPage:
        EXPECT_EQ(r.status, 500) << c.body;
        EXPECT_EQ(r.body.find("\"result\""), std::string::npos) << c.body;  // the error page, no envelope
        break;
      case Rows1:
        // Loan 101 has two schedule rows, so a loan request carrying an unused, unreadable date
        // still yields both.
        EXPECT_EQ(Rows(r.body).size(), 2u) << c.body;
        break;
      case Refused:
        EXPECT_EQ(r.body, FieldRequired(c.key)) << c.body;
        break;
    }
  }
}

TEST_F(AccountList, SecondDatabaseDownFailsTheListWithoutRows) {
  // The port is changed before `fresh` is built, so its first attempt to reach the second server
  // fails.
  StoreOne("PORTDB_ZOVUZI", std::to_string(test::FreePort()));  // nothing listens there
  TestServer fresh;
  // With the second database unreachable the list fails as a whole with status 500; even the empty
  // body, which otherwise answers no rows, fails.
  for (const char* body : {R"({"no_ktp":"3201"})", ""}) {
    const auto r = fresh.Send("GET", "/listrekening", body);
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_EQ(r.body.find("3201"), std::string::npos) << body;  // not even the bank's own rows
  }
  // The bank's own statement does not need the second institution.
  const auto own = fresh.Send("GET", "/rekeningdetail", R"({"instansi":"Zel","tipe":"KRE","no_rekening":"101"})");
  EXPECT_EQ(Rows(own.body).size(), 2u);
  // A loan detail of the second institution needs that connection and fails with 500.
  EXPECT_EQ(fresh.Send("GET", "/rekeningdetail", R"({"instansi":"ZOVUZI","tipe":"KRE","no_rekening":"Z101"})").status,
            500);

  // While it is not connected the settings are read afresh: once the
  // operator corrects the port the next request gets through.
  StoreOne("PORTDB_ZOVUZI", std::to_string(DbConfig::FromEnv().port2));
  // Eight rows: the four of each database for holder 3201.
  EXPECT_EQ(Rows(fresh.Send("GET", "/listrekening", R"({"no_ktp":"3201"})").body).size(), 8u);
  // Once connected, the open sessions are kept.
  StoreOne("PORTDB_ZOVUZI", std::to_string(test::FreePort()));  // nothing listens there
  // The port points nowhere again, yet the list still returns eight rows through the sessions the
  // previous request opened.
  EXPECT_EQ(Rows(fresh.Send("GET", "/listrekening", R"({"no_ktp":"3201"})").body).size(), 8u);
}

TEST_F(AccountList, SettingsComeFromTheParameterStore) {
  // Each refused case restores the five working settings, breaks one, and builds a new server so
  // the broken value is what it reads; a user stored without EncryptPass is refused like a wrong
  // password.
  const DbConfig c = DbConfig::FromEnv();
  struct Case {
    const char* label;
    const char* id;
    std::string value;
  } refused[] = {
      {"credentials stored in the clear", "USERDB_ZOVUZI", c.user},
      {"a wrong password", "PASSWORDDB_ZOVUZI", EncryptPass("not-the-password")},
      {"a port that is no number", "PORTDB_ZOVUZI", "33x05"},
      {"a database that does not exist", "DATABASE_ZOVUZI", "no_such_db"},
  };
  for (const auto& cs : refused) {
    // Calling SetUp directly rewrites all five ids, undoing the previous case's change.
    SetUp();
    StoreOne(cs.id, cs.value);
    TestServer fresh;
    EXPECT_EQ(fresh.Send("GET", "/listrekening", R"({"no_ktp":"3201"})").status, 500) << cs.label;
  }

  // Ids without a row are stored with their defaults, which name no credential.
  RunSql("DELETE FROM parameter WHERE id LIKE '%\\_ZOVUZI'", "vzq_online");
  {
    // The server's first request writes the defaults; the block ends the server before the rows
    // are read back.
    TestServer fresh;
    fresh.Send("GET", "/listrekening", "");
  }
  for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{{"SERVERDB_ZOVUZI", "localhost"},
                                                                                  {"DATABASE_ZOVUZI", "zovuzi"},
                                                                                  {"PORTDB_ZOVUZI", "3305"},
                                                                                  {"USERDB_ZOVUZI", ""},
                                                                                  {"PASSWORDDB_ZOVUZI", ""}}) {
    // The stored text is compared exactly; user and password default to empty text.
    EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id = '" + id + "'"), value) << id;
  }
}

TEST_F(AccountList, SchemaPrefixesFollowTheConnectionsDatabases) {
  // Copies of both schemas under other names, with account prefixes B and S, show that the routes
  // query the databases named by the server's profile and by DATABASE_ZOVUZI, not the names
  // written in the scripts.
  LoadSchemaAs("vzq_online", "lumora_bank_b", false);
  LoadSchemaAs("zovuzi", "lumora_second_b", true);
  RunSql(Fixture("B"), "lumora_bank_b");
  RunSql(Fixture("S"), "lumora_second_b", true);
  const DbConfig c = DbConfig::FromEnv();
  // The copy's parameter table gets the five settings directly, with DATABASE_ZOVUZI pointing at
  // the second copy.
  RunSql("INSERT INTO parameter (id, value) VALUES ('SERVERDB_ZOVUZI', '" + c.host + "'), ('PORTDB_ZOVUZI', '" +
             std::to_string(c.port2) + "'), ('DATABASE_ZOVUZI', 'lumora_second_b'), ('USERDB_ZOVUZI', '" +
             EncryptPass(c.user) + "'), ('PASSWORDDB_ZOVUZI', '" + EncryptPass(c.password) + "')",
         "lumora_bank_b");
  // The server is started with the copy as its database.
  TestServer other("lumora_bank_b");
  std::vector<std::string> accounts;
  const JsonValue v = Json(other.Send("GET", "/listrekening", R"({"no_ktp":"3201"})").body);
  for (const auto& row : Member(v, "result").items) accounts.push_back(Member(row, "no_rekening").text);
  std::sort(accounts.begin(), accounts.end());
  // Four accounts from each copy and none from the original databases.
  EXPECT_EQ(accounts, (std::vector<std::string>{"B001", "B002", "B101", "BD01", "S001", "S002", "S101", "SD01"}));
  const auto statement = other.Send(
      "GET", "/rekeningdetail",
      R"({"instansi":"ZOVUZI","tipe":"TAB","no_rekening":"S002","tgl_awal":"2024-01-01","tgl_akhir":"2024-01-01"})");
  // A one-day window on S002 holds a single statement row, the deposit.
  EXPECT_EQ(Rows(statement.body).size(), 1u);
  // The checks above are EXPECTs, which do not end the test, so the copies are dropped even when
  // one fails.
  RunSql("DROP DATABASE lumora_bank_b");
  RunSql("DROP DATABASE lumora_second_b", "", true);
}

}  // namespace
}  // namespace lumora
