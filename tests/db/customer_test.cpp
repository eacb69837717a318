// The customer-side reads over HTTP: savings and loan accounts, one loan
// account's transactions and schedule, collateral documents, the
// anti-money-laundering lists, the sanction lists and the month-end savings.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Json;
using test::Member;
using test::FieldRequired;
using test::RunSql;
using test::TestServer;

// The exact body a route answers when its filters match no row. Tests compare it byte for byte, so
// a change in key order, spacing or message text fails every empty case at once.
constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";

// Returns a row's keys in the order they appear in the answer, so comparing against FieldNames
// checks the order and not only the set of keys.
std::vector<std::string> Keys(const JsonValue& row) {
  std::vector<std::string> keys;
  for (const auto& m : row.members) keys.push_back(m.first);
  return keys;
}

// Asks the catalogue for the named query's fields and returns their names in catalogue order. This
// is the reference list that the answers' keys are checked against, key by key.
std::vector<std::string> FieldNames(const char* query) {
  std::vector<std::string> names;
  for (const auto& f : Catalogue::Get().query(query).fields) names.push_back(f.name);
  return names;
}

// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key) {
  // Collects one entry per row, so duplicates and row order both take part in the comparisons that
  // use it.
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  // Takes each row's value as its text, so a numeric id comes back as its digits (id 17 gives
  // "17") and matches string ids in the expectations.
  for (const auto& row : Member(v, "result").items) out.push_back(Member(row, key).text);
  return out;
}

// One expected key of a row, as its JSON kind and text. For true and false the text is expected to
// be empty, as the POSTED_TO_GL cases show.
struct Expect {
  const char* key;
  JsonKind kind;
  const char* text;
};

// Checks each listed key in turn; the row may hold more keys than are listed.
void CheckValues(const JsonValue& row, const std::vector<Expect>& cases) {
  for (const auto& c : cases) {
    const JsonValue* f = row.find(c.key);
    // A missing key ends this helper at once through ASSERT, so the keys listed after it go
    // unchecked. The key name is streamed into the failure message.
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
}

// How many keys of a row travel in each form. Counted on rows whose columns
// are mostly NULL, every key's form shows: numbers (0 for NULL), dates
// ("1899-12-30" for NULL), "hh.mm.ss" times, true/false, and text ("").
struct Census {
  // One counter per form; Count increments exactly one of them for each key of a row.
  std::size_t numbers = 0, dates = 0, times = 0, literals = 0, texts = 0;
  // The defaulted comparison lets EXPECT_EQ compare whole censuses in one step.
  bool operator==(const Census&) const = default;
};

// Lets gtest print a failing census as readable counts instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Census& c) {
  return os << "{numbers " << c.numbers << ", dates " << c.dates << ", times " << c.times << ", literals "
            << c.literals << ", texts " << c.texts << "}";
}

// The length must match exactly. Then each '9' must be a digit and every other character must
// match literally, so "09.05.07" fits "99.99.99" while "12.5" fails on length alone.
bool Shaped(const std::string& s, const char* shape) {  // '9' stands for any digit
  // The length is checked first, so the loop below never indexes past the end of shape.
  if (s.size() != std::char_traits<char>::length(shape)) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  return true;
}

// The order of the tests matters. The JSON kind is checked first, so numbers and true/false never
// reach the shape tests. A string shaped like a date counts as a date, one shaped like a time
// counts as a time, and anything else, the empty text of NULL included, counts as text.
Census Count(const JsonValue& row) {
  Census c;
  for (const auto& [key, v] : row.members) {
    if (v.kind == JsonKind::Number)
      ++c.numbers;
    else if (v.kind == JsonKind::True || v.kind == JsonKind::False)
      ++c.literals;
    else if (Shaped(v.text, "9999-99-99"))
      ++c.dates;
    else if (Shaped(v.text, "99.99.99"))
      ++c.times;
    else
      ++c.texts;
  }
  // Returns the tally by value; EXPECT_EQ compares it with the expected census using the defaulted
  // operator==.
  return c;
}

// Shared fixture for every test in this file. SetUpTestSuite runs once for the whole suite, so all
// tests read the same seeded rows. The two tests that add rows handle them differently: the
// row-limit test deletes its generated rows, and the sanction test empties its tables first.
class Customer : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() {
    // Loads the schema under the same database name that every RunSql call below targets.
    test::LoadSchema("vzq_online");
    // Most tables get a filled row, a partly filled row and a mostly NULL row, so the same data
    // serves the filters, the value forms and the census. The x.5 amounts show rounding both ways:
    // 1500000.5 becomes 1500000 and 1500001.5 becomes 1500002. The value 3000000000.5 is beyond 32
    // bits.
    RunSql(R"(
      INSERT INTO tabung (NO_REKENING, KODE_GROUP1altx, SALDO_AKHIR, saldo_penyesuaian, SUKU_BUNGA, TGL_JT,
                          created_at, last_update, no_pin, no_pin_sms, JKW, saldo_blokir, NAMA_QQ,
                          TOTAL_POIN_UNDIAN, akumulasi_setoran, TGL_TAB_TIDAK_AKTIF, STATUS)
      VALUES ('001', 'AX', 1500000.5, -2.5, 12.5, NULL, '2024-01-02 13:14:15', '2024-03-01 10:00:00',
              '1234', '5678', 12, 3000000000.5, 'Sité / QQ', NULL, 7.5, '2023-12-31', 1),
             ('002', NULL, 1500001.5, NULL, NULL, '2025-06-30', NULL, '2024-02-01 00:00:00',
              NULL, NULL, NULL, NULL, NULL, 3, NULL, NULL, 2),
             ('003', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO kredit (NO_REKENING, NASABAH_ID, PHOTO_LOKASI, PHOTO_JAMINAN, SUKU_BUNGA_PER_TAHUN,
                          JML_PINJAMAN, TGL_REALISASI, KOLEKTIBILITAS, STATUS, KODE_GROUP4, MIg_tunggakan_bunga,
                          DEP_Yg_DIJAMINKAN, last_update, created_at, kode_produk, POKOK_SALDO_AKHIR)
      VALUES ('101', 'N1', 'site-photo', NULL, 12.5, 3000000000.5, '2024-01-31', 2, 1, 'G4', 0.5, 1.5,
              '2024-05-01 08:00:00', '2024-01-31 09:00:00', 'K1', 100),
             ('102', 'N2', NULL, 'x', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
              '2024-01-01 00:00:00', NULL, 'K1', 0),
             ('103', 'N3', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'K1', 0);
      INSERT INTO kretrans (KRETRANS_ID, TGL_TRANS, NO_REKENING, pokok, bunga, POSTED_TO_GL, jam,
                            kode_kantor_cost_center, KETERANGAN, suku_bunga, USERID, tgl_transfer)
      VALUES (1, '2024-02-01', '101', 1250000.5, NULL, 1, '09:05:07', 'CC1', 'Angsuran [1]', 12.75, 4, NULL),
             (2, '2024-03-01', '101', -3, 0.5, 0, NULL, 'CC1', NULL, NULL, NULL, '2024-03-02'),
             (3, '2024-04-01', '101', 1E20, 0.00005, NULL, '23:59:59', NULL, NULL, NULL, NULL, NULL),
             (4, '2024-04-01', '102', 1, 1, 1, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO test (no_rekening, tgl_jt_tempo, tgl_bayar, angke, realisasi, pokok, bunga, byr_pokok,
                        byr_bunga, hari_denda, no_bukti, tob)
      VALUES ('101', '2024-02-28', '2024-02-27', 1, 3000000000.5, 1250000.5, 100, 1250000.5, 100, 2.5, 'B1', 'T'),
             ('101', '2024-03-28', NULL, 2, NULL, 1250001.5, 100, NULL, NULL, NULL, NULL, NULL),
             ('102', '2024-03-28', NULL, 1, NULL, 5, 5, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO jaminan_dokument (id, agunan_id, no_rekening_agunan, luas_tanah, tgl_sertifikat, last_update,
                                    tahun, keterangan, karat, nama_bpkb, persen_dijaminkan_detail)
      VALUES (1, 'A1', '101', 120.5, NULL, '2024-04-01 10:11:12', 2015, 'two\nlines', 24, 'Sité', 99.5),
             (2, 'A2', '101', NULL, '2020-02-29', '2024-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL),
             (3, 'A3', '102', NULL, NULL, '2024-05-01 00:00:00', NULL, NULL, NULL, NULL, NULL);
      INSERT INTO daftar_negatiflist (application_id, ktp_no_id, ktp_pasangan_no_id, kk_no_id, tgl_register,
                                      user_id, alasan_tolak, ktp_nama_nasabah, last_update)
      VALUES ('N1', '3201', NULL, NULL, '2024-01-31', 9, 'ditolak\nkarena', 'Ani', '2024-02-01 12:00:00'),
             ('N2', '3300', '3201', NULL, NULL, NULL, NULL, NULL, '2024-03-01 00:00:00'),
             ('N3', '3400', NULL, '3201', NULL, NULL, NULL, NULL, '2024-04-01 00:00:00');
      INSERT INTO daftar_blacklist (NASABAH_ID, NAMA_NASABAH, PHOTO, TANDATANGAN, TANDATANGAN1, TANDATANGAN2,
                                    TANDATANGAN3, TANDATANGAN4, penghasilan_utama, flag_backlist, USERID,
                                    TGLLAHIR, last_update)
      VALUES ('B1', 'Budi', 'img', 's0', 's1', 's2', 's3', 's4', 2500000.5, 1, 3, NULL, '2024-02-01 00:00:00'),
             ('B2', 'Ani', NULL, NULL, NULL, NULL, NULL, NULL, 2500001.5, NULL, NULL, '1990-05-06',
              '2024-03-01 00:00:00');
    )",
           "vzq_online");
  }
  // Each test sends its requests through this server. Send returns the HTTP status and the body of
  // the answer.
  TestServer server;
};

// ------------------------------------------------------------ account tables

TEST_F(Customer, AccountTablesFilterByAccountAndWatermark) {
  // Each body is sent to both routes, with the account numbers expected from each. The two tables
  // use different account numbers, so naming one account always empties the other route's answer.
  struct Case {
    const char* body;
    std::vector<std::string> tabung, kredit;  // account numbers; empty: "Empty Data!"
  } cases[] = {
      {"", {"001", "002", "003"}, {"101", "102", "103"}},
      {"{}", {"001", "002", "003"}, {"101", "102", "103"}},
      {"not json", {"001", "002", "003"}, {"101", "102", "103"}},
      {R"({"no_rekening":null,"last_update":true})", {"001", "002", "003"}, {"101", "102", "103"}},
      {R"({"no_rekening":"002"})", {"002"}, {}},
      {R"({"no_rekening":"102"})", {}, {"102"}},
      {R"({"last_update":"2024-02-01"})", {"001", "002"}, {"101"}},
      {R"({"no_rekening":"001","last_update":"2024-03-01 10:00:00"})", {"001"}, {}},
      {R"({"no_rekening":"001","last_update":"2024-03-02"})", {}, {}},
      {R"({"no_rekening":"nobody"})", {}, {}},
  };
  // The cases cover four behaviours. Empty bodies, an empty object, non-JSON text and non-string
  // values all act as no filter. A watermark keeps rows changed at or after it, the equal time
  // included, and drops rows whose last_update is NULL.
  for (const auto& c : cases) {
    // Both routes run the same filter chain, so a single table of cases drives them both.
    for (const auto& [path, want] : {std::pair{"/tabung", c.tabung}, std::pair{"/kredit", c.kredit}}) {
      const auto r = server.Send("GET", path, c.body);
      // An empty expectation means the exact empty-data body, not an empty result list inside a
      // success answer.
      if (want.empty()) {
        EXPECT_EQ(r.body, kEmpty) << path << ' ' << c.body;
      } else {
        // The account numbers must match in the order listed.
        EXPECT_EQ(Column(r.body, "NO_REKENING"), want) << path << ' ' << c.body;
      }
    }
  }
  // A string filter that is empty or only blanks is refused with the field-required answer naming
  // that key.
  struct Refusal {
    const char* body;
    const char* key;
  } refusals[] = {
      {R"({"no_rekening":""})", "no_rekening"},
      {R"({"no_rekening":"  "})", "no_rekening"},
      {R"({"no_rekening":"001","last_update":" "})", "last_update"},
      {R"({"last_update":" ","no_rekening":""})", "no_rekening"},  // the chain's order, not the body's
  };
  // Each refusal is checked on both routes, and each route must name the same key.
  for (const auto& c : refusals) {
    for (const char* path : {"/tabung", "/kredit"}) {
      EXPECT_EQ(server.Send("GET", path, c.body).body, FieldRequired(c.key)) << path << ' ' << c.body;
    }
  }
}

TEST_F(Customer, SavingsAccountRowCarriesEveryColumnInItsForm) {
  // Filtering on one account yields a single row, which is taken by index below.
  const JsonValue v = Json(server.Send("GET", "/tabung", R"({"no_rekening":"001"})").body);
  const JsonValue& row = Member(v, "result").items.at(0);
  // The row carries every column of the query, 141 keys in all.
  EXPECT_EQ(row.members.size(), 141u);
  EXPECT_EQ(Keys(row), FieldNames("MyQTabung"));
  // This guard makes a short row fail here instead of reading past the end at index 1.
  ASSERT_GE(row.members.size(), 2u);
  EXPECT_EQ(Keys(row)[1], "KODE_GROUP1altx");
  // Each listed key must have the given kind and text. Amounts are rounded half to even: -2.5
  // gives -2, 12.5 gives 12, 7.5 gives 8 and 3000000000.5 gives 3000000000. NULL numbers become 0
  // and NULL text becomes "". Date-times keep only their date, and no_pin is sent empty even
  // though the table stores it.
  CheckValues(row, {
                       {"NO_REKENING", JsonKind::String, "001"},
                       {"KODE_GROUP1altx", JsonKind::String, "AX"},
                       {"SALDO_AKHIR", JsonKind::Number, "1500000"},     // half to even
                       {"saldo_penyesuaian", JsonKind::Number, "-2"},
                       {"SUKU_BUNGA", JsonKind::Number, "12"},
                       {"saldo_blokir", JsonKind::Number, "3000000000"},  // beyond 32 bits
                       {"akumulasi_setoran", JsonKind::Number, "8"},
                       {"MINIMUM", JsonKind::Number, "0"},                // NULL float
                       {"TGL_JT", JsonKind::String, "1899-12-30"},        // NULL date
                       {"TGL_TAB_TIDAK_AKTIF", JsonKind::String, "2023-12-31"},
                       {"created_at", JsonKind::String, "2024-01-02"},    // date-times lose the time
                       {"last_update", JsonKind::String, "2024-03-01"},
                       {"JKW", JsonKind::Number, "12"},
                       {"STATUS", JsonKind::Number, "1"},
                       {"TOTAL_POIN_UNDIAN", JsonKind::Number, "0"},      // NULL integer
                       {"NAMA_QQ", JsonKind::String, "Sité / QQ"},
                       {"keterangan", JsonKind::String, ""},              // NULL text
                       {"no_pin", JsonKind::String, ""},                  // PINs never leave the database
                       {"no_pin_sms", JsonKind::String, ""},
                   });
  // The second row shows the other half of the rounding rule, 1500001.5 becoming 1500002. Against
  // the first row it also swaps a filled TGL_JT with a NULL created_at, which shows the NULL-date
  // placeholder.
  const JsonValue other = Json(server.Send("GET", "/tabung", R"({"no_rekening":"002"})").body);
  CheckValues(Member(other, "result").items.at(0), {{"SALDO_AKHIR", JsonKind::Number, "1500002"},
                                                   {"TGL_JT", JsonKind::String, "2025-06-30"},
                                                   {"created_at", JsonKind::String, "1899-12-30"}});
}

TEST_F(Customer, LoanAccountRowCarriesEveryColumnInItsForm) {
  // The empty body applies no filter, so all three seeded loan rows come back in insert order.
  const JsonValue v = Json(server.Send("GET", "/kredit", "").body);
  const auto& rows = Member(v, "result").items;
  // This guard ensures that the rows[1] lookup below cannot go out of range.
  ASSERT_EQ(rows.size(), 3u);
  // Each loan row carries 408 keys.
  EXPECT_EQ(rows[0].members.size(), 408u);
  EXPECT_EQ(Keys(rows[0]), FieldNames("MyQKredit"));
  // The photo columns are sent empty, whatever is stored in them. Rounding is again half to even,
  // so 0.5 gives 0 and 1.5 gives 2. TGL_JATUH_TEMPO was never inserted, so it shows the NULL-date
  // placeholder.
  CheckValues(rows[0], {
                           {"PHOTO_LOKASI", JsonKind::String, ""},  // photographs are never sent
                           {"PHOTO_JAMINAN", JsonKind::String, ""},
                           {"SUKU_BUNGA_PER_TAHUN", JsonKind::Number, "12"},
                           {"JML_PINJAMAN", JsonKind::Number, "3000000000"},
                           {"MIg_tunggakan_bunga", JsonKind::Number, "0"},
                           {"DEP_Yg_DIJAMINKAN", JsonKind::Number, "2"},
                           {"TGL_REALISASI", JsonKind::String, "2024-01-31"},
                           {"TGL_JATUH_TEMPO", JsonKind::String, "1899-12-30"},
                           {"KOLEKTIBILITAS", JsonKind::Number, "2"},
                           {"STATUS", JsonKind::Number, "1"},
                           {"KODE_GROUP4", JsonKind::String, "G4"},
                           {"created_at", JsonKind::String, "2024-01-31"},
                           {"last_update", JsonKind::String, "2024-05-01"},
                       });
  // PHOTO_JAMINAN holds 'x' in this row and is still sent empty. The NULL numbers come out as 0.
  CheckValues(rows[1], {{"PHOTO_JAMINAN", JsonKind::String, ""},
                        {"SUKU_BUNGA_PER_TAHUN", JsonKind::Number, "0"},
                        {"KOLEKTIBILITAS", JsonKind::Number, "0"}});
}

// ------------------------------------------------- one loan account's history

TEST_F(Customer, LoanHistoryReadsOnlyTheNamedAccount) {
  // The three results a history request can have.
  enum Outcome { Nothing, Refused, Account101 };
  // Unlike /tabung and /kredit, a request that names no account reads nothing and answers with
  // empty data rather than all rows. Blanks are refused. A JSON number is matched by its text. A
  // last_update key is ignored here.
  struct Case {
    const char* body;
    Outcome outcome;
  } cases[] = {
      {"", Nothing},  // no account named, nothing read
      {"{}", Nothing},
      {"not json", Nothing},
      {R"({"no_rekening":null})", Nothing},
      {R"({"no_rekening":"nobody"})", Nothing},
      {R"({"no_rekening":"  "})", Refused},
      {R"({"no_rekening":101})", Account101},  // a number names the account by its text
      {R"({"no_rekening":"101","last_update":"2030-01-01"})", Account101},  // no other filter
  };
  // accountKey is the account column in that route's rows, spelled in a different case on each
  // route. rows is how many rows account 101 has in the seed data.
  struct Route {
    const char* path;
    const char* accountKey;
    std::size_t rows;
  } routes[] = {{"/kretrans", "NO_REKENING", 3}, {"/test", "no_rekening", 2}};
  // Every case runs against both history routes.
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      const auto r = server.Send("GET", route.path, c.body);
      switch (c.outcome) {
        case Nothing:
          EXPECT_EQ(r.body, kEmpty) << route.path << ' ' << c.body;
          break;
        case Refused:
          EXPECT_EQ(r.body, FieldRequired("no_rekening")) << route.path << ' ' << c.body;
          break;
        case Account101:
          // The expected list is exactly route.rows copies of "101". This also shows that account
          // 102's rows never appear.
          EXPECT_EQ(Column(r.body, route.accountKey), std::vector<std::string>(route.rows, "101"))
              << route.path << ' ' << c.body;
          break;
      }
    }
    // A body of "[1]" is valid JSON but not an object. It gets status 500, whereas text that is
    // not JSON at all is treated as no filter.
    EXPECT_EQ(server.Send("GET", route.path, "[1]").status, 500) << route.path;
  }
}

TEST_F(Customer, LoanTransactionRowsInTheirForms) {
  // Account 101 has three transactions in the seed data.
  const JsonValue v = Json(server.Send("GET", "/kretrans", R"({"no_rekening":"101"})").body);
  const auto& rows = Member(v, "result").items;
  // This guard ensures that the rows[1] and rows[2] lookups below stay in range.
  ASSERT_EQ(rows.size(), 3u);
  // 119 keys: every field but the cost centre, which is read and not sent.
  std::vector<std::string> expected = FieldNames("MyQKreTrans");
  // The cost centre must be the catalogue's last field, so that removing it yields the keys
  // actually sent. If the field order changes, this assertion stops the test before it makes a
  // misleading comparison.
  ASSERT_EQ(expected.back(), "kode_kantor_cost_center");
  expected.pop_back();
  EXPECT_EQ(Keys(rows[0]), expected);
  // That leaves 119 keys.
  EXPECT_EQ(rows[0].members.size(), 119u);
  // Besides the order check, the cost centre must be absent from the row altogether.
  EXPECT_EQ(rows[0].find("kode_kantor_cost_center"), nullptr);
  // Amounts here are not rounded, so 1250000.5 stays as it is. A stored 1 becomes JSON true. The
  // time is written with dots, as hh.mm.ss. NULL floats and NULL dates take their placeholders.
  CheckValues(rows[0], {
                           {"KRETRANS_ID", JsonKind::Number, "1"},
                           {"TGL_TRANS", JsonKind::String, "2024-02-01"},
                           {"pokok", JsonKind::Number, "1250000.5"},  // amounts as they are
                           {"bunga", JsonKind::Number, "0"},          // NULL float
                           {"suku_bunga", JsonKind::Number, "12.75"},
                           {"POSTED_TO_GL", JsonKind::True, ""},
                           {"jam", JsonKind::String, "09.05.07"},
                           {"KETERANGAN", JsonKind::String, "Angsuran [1]"},
                           {"USERID", JsonKind::Number, "4"},
                           {"tgl_transfer", JsonKind::String, "1899-12-30"},
                       });
  // -3 and 0.5 come through unchanged. A stored 0 becomes false. A NULL time becomes "00.00.00"
  // and a NULL integer becomes 0.
  CheckValues(rows[1], {{"pokok", JsonKind::Number, "-3"},
                        {"bunga", JsonKind::Number, "0.5"},
                        {"POSTED_TO_GL", JsonKind::False, ""},
                        {"jam", JsonKind::String, "00.00.00"},  // NULL time
                        {"USERID", JsonKind::Number, "0"},
                        {"tgl_transfer", JsonKind::String, "2024-03-02"}});
  // Very large and very small amounts use exponent form: 1E20 stays 1E20 and 0.00005 becomes 5E-5.
  // A NULL boolean is sent as false.
  CheckValues(rows[2], {{"pokok", JsonKind::Number, "1E20"},
                        {"bunga", JsonKind::Number, "5E-5"},
                        {"POSTED_TO_GL", JsonKind::False, ""},  // NULL boolean
                        {"jam", JsonKind::String, "23.59.59"}});
}

TEST_F(Customer, InstalmentScheduleRowsInTheirForms) {
  // Account 101 has two schedule rows in the seed data.
  const JsonValue v = Json(server.Send("GET", "/test", R"({"no_rekening":"101"})").body);
  const auto& rows = Member(v, "result").items;
  // This guard ensures that the rows[1] lookup below stays in range.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Keys(rows[0]), FieldNames("MyQTest"));
  // Each schedule row carries 19 keys.
  EXPECT_EQ(rows[0].members.size(), 19u);
  // Here, unlike in the transactions, amounts are rounded half to even: 1250000.5 gives 1250000
  // and hari_denda 2.5 gives 2. denda was never inserted, so it shows 0.
  CheckValues(rows[0], {
                           {"no_rekening", JsonKind::String, "101"},
                           {"tgl_jt_tempo", JsonKind::String, "2024-02-28"},
                           {"tgl_bayar", JsonKind::String, "2024-02-27"},
                           {"angke", JsonKind::Number, "1"},
                           {"realisasi", JsonKind::Number, "3000000000"},
                           {"pokok", JsonKind::Number, "1250000"},  // rounded here, unlike /kretrans
                           {"hari_denda", JsonKind::Number, "2"},
                           {"denda", JsonKind::Number, "0"},
                           {"no_bukti", JsonKind::String, "B1"},
                           {"tob", JsonKind::String, "T"},
                       });
  // 1250001.5 rounds up to 1250002. A NULL payment date shows the placeholder, and a NULL no_bukti
  // shows "".
  CheckValues(rows[1], {{"tgl_bayar", JsonKind::String, "1899-12-30"},
                        {"pokok", JsonKind::Number, "1250002"},
                        {"no_bukti", JsonKind::String, ""}});
}

// ------------------------------------------------------ collateral documents

TEST_F(Customer, CollateralDocumentsFilterAndForms) {
  // Every filter that is given must hold. The no_rekening filter is compared with
  // no_rekening_agunan. Null and array values act as no filter. A3 belongs to account 102, so A3
  // with 101 is empty. The watermark drops A2, whose change is older.
  struct Case {
    const char* body;
    std::vector<std::string> ids;  // empty: "Empty Data!"
  } cases[] = {
      {"", {"1", "2", "3"}},
      {R"({"agunan_id":null,"no_rekening":[]})", {"1", "2", "3"}},
      {R"({"no_rekening":"101"})", {"1", "2"}},  // compared with no_rekening_agunan
      {R"({"agunan_id":"A1","no_rekening":"101","last_update":"2024-03-01"})", {"1"}},
      {R"({"agunan_id":"A2","no_rekening":"101","last_update":"2024-03-01"})", {}},
      {R"({"agunan_id":"A3","no_rekening":"101"})", {}},
      {R"({"last_update":"2024-03-01"})", {"1", "3"}},
      {R"({"no_rekening":"102","last_update":"2024-03-01"})", {"3"}},
  };
  // Each case reads the collateral documents once.
  for (const auto& c : cases) {
    const auto r = server.Send("GET", "/jaminandokumen", c.body);
    if (c.ids.empty()) {
      EXPECT_EQ(r.body, kEmpty) << c.body;
    } else {
      EXPECT_EQ(Column(r.body, "id"), c.ids) << c.body;
    }
  }
  // A blank no_rekening is refused even when a valid agunan_id comes with it. A blank agunan_id is
  // refused after a valid no_rekening.
  EXPECT_EQ(server.Send("GET", "/jaminandokumen", R"({"agunan_id":"A1","no_rekening":""})").body,
            FieldRequired("no_rekening"));
  EXPECT_EQ(server.Send("GET", "/jaminandokumen", R"({"no_rekening":"101","agunan_id":" "})").body,
            FieldRequired("agunan_id"));

  // A single agunan_id filter yields one row, whose forms are checked below.
  const JsonValue v = Json(server.Send("GET", "/jaminandokumen", R"({"agunan_id":"A1"})").body);
  const JsonValue& row = Member(v, "result").items.at(0);
  EXPECT_EQ(Keys(row), FieldNames("MyQJaminanDokumen"));
  // Each collateral row carries 130 keys.
  EXPECT_EQ(row.members.size(), 130u);
  // Rounding is half to even, so 120.5 gives 120 and 99.5 gives 100. A memo keeps its embedded
  // newline. NULL integers give 0 and NULL dates show the placeholder.
  CheckValues(row, {
                       {"id", JsonKind::Number, "1"},
                       {"tahun", JsonKind::Number, "2015"},
                       {"luas_tanah", JsonKind::Number, "120"},
                       {"persen_dijaminkan_detail", JsonKind::Number, "100"},
                       {"karat", JsonKind::Number, "24"},
                       {"berat", JsonKind::Number, "0"},
                       {"tgl_sertifikat", JsonKind::String, "1899-12-30"},
                       {"last_update", JsonKind::String, "2024-04-01"},
                       {"keterangan", JsonKind::String, "two\nlines"},  // memo: its whole text
                       {"lain_lain", JsonKind::String, ""},
                       {"nama_bpkb", JsonKind::String, "Sité"},
                       {"no_rekening_agunan", JsonKind::String, "101"},
                   });
}

// ------------------------------------------- anti-money-laundering lists

TEST_F(Customer, NegativeListSearchesTheApplicantsIdentityOnly) {
  // no_id is matched only against ktp_no_id. The value 3201 is also stored as N2's spouse id and
  // N3's family-card id, yet only N1 comes back. A watermark one second later than N1's last
  // change returns nothing, so the comparison includes the time of day and not only the date.
  struct Case {
    const char* body;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"N1", "N2", "N3"}},
      {R"({"no_id":"3201"})", {"N1"}},  // not the spouse's, not the family card's
      {R"({"no_id":3201,"last_update":"2024-02-01 12:00:01"})", {}},
      {R"({"last_update":"2024-03-01"})", {"N2", "N3"}},
  };
  // Each case reads the negative list once.
  for (const auto& c : cases) {
    const auto r = server.Send("GET", "/daftarnegatiflist", c.body);
    if (c.ids.empty()) {
      EXPECT_EQ(r.body, kEmpty) << c.body;
    } else {
      EXPECT_EQ(Column(r.body, "application_id"), c.ids) << c.body;
    }
  }
  // When both keys are blank, no_id is named, which is the chain's order.
  EXPECT_EQ(server.Send("GET", "/daftarnegatiflist", R"({"no_id":"","last_update":""})").body,
            FieldRequired("no_id"));
  // A blank watermark is refused after a valid no_id.
  EXPECT_EQ(server.Send("GET", "/daftarnegatiflist", R"({"no_id":"3201","last_update":" "})").body,
            FieldRequired("last_update"));

  const JsonValue v = Json(server.Send("GET", "/daftarnegatiflist", R"({"no_id":"3201"})").body);
  const JsonValue& row = Member(v, "result").items.at(0);
  EXPECT_EQ(Keys(row), FieldNames("MyQdaftar_negatiflist"));
  // Each negative-list row carries 76 keys.
  EXPECT_EQ(row.members.size(), 76u);
  // The memo text keeps its newline. NULL dates show the placeholder and NULL text shows "".
  // last_update is sent as its date only.
  CheckValues(row, {{"tgl_register", JsonKind::String, "2024-01-31"},
                    {"ktp_tgl_lahir", JsonKind::String, "1899-12-30"},
                    {"user_id", JsonKind::Number, "9"},
                    {"alasan_tolak", JsonKind::String, "ditolak\nkarena"},
                    {"ktp_nama_nasabah", JsonKind::String, "Ani"},
                    {"kk_no_id", JsonKind::String, ""},
                    {"last_update", JsonKind::String, "2024-02-01"}});
}

TEST_F(Customer, BlacklistSendsNoImagesAndRoundsTheIncome) {
  // A watermark before B1's change keeps B1, and one after it drops B1. B2 is newer, so it
  // survives the later watermark.
  struct Case {
    const char* body;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"B1", "B2"}},
      {R"({"nasabah_id":"B1","last_update":"2024-01-15"})", {"B1"}},
      {R"({"nasabah_id":"B1","last_update":"2024-02-15"})", {}},
      {R"({"last_update":"2024-02-15"})", {"B2"}},
  };
  // Each case reads the blacklist once.
  for (const auto& c : cases) {
    const auto r = server.Send("GET", "/daftarblacklist", c.body);
    if (c.ids.empty()) {
      EXPECT_EQ(r.body, kEmpty) << c.body;
    } else {
      EXPECT_EQ(Column(r.body, "NASABAH_ID"), c.ids) << c.body;
    }
  }
  // A blank nasabah_id is refused with the field-required answer.
  EXPECT_EQ(server.Send("GET", "/daftarblacklist", R"({"nasabah_id":" "})").body, FieldRequired("nasabah_id"));

  // The empty body reads both blacklist rows in insert order.
  const JsonValue v = Json(server.Send("GET", "/daftarblacklist", "").body);
  const auto& rows = Member(v, "result").items;
  // This guard ensures that the rows[1] lookup below stays in range.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Keys(rows[0]), FieldNames("MyQdaftar_blacklist"));
  // Each blacklist row carries 130 keys.
  EXPECT_EQ(rows[0].members.size(), 130u);
  // The photo and signature columns are sent empty even though the first row stores text in them.
  // The income 2500000.5 rounds to 2500000.
  CheckValues(rows[0], {{"PHOTO", JsonKind::String, ""},
                        {"TANDATANGAN", JsonKind::String, ""},
                        {"TANDATANGAN1", JsonKind::String, ""},
                        {"TANDATANGAN4", JsonKind::String, ""},
                        {"penghasilan_utama", JsonKind::Number, "2500000"},
                        {"flag_backlist", JsonKind::Number, "1"},
                        {"USERID", JsonKind::Number, "3"},
                        {"TGLLAHIR", JsonKind::String, "1899-12-30"},
                        {"last_update", JsonKind::String, "2024-02-01"}});
  // The income 2500001.5 rounds to 2500002. A NULL flag_backlist gives 0, and a filled birth date
  // is sent as stored.
  CheckValues(rows[1], {{"penghasilan_utama", JsonKind::Number, "2500002"},
                        {"flag_backlist", JsonKind::Number, "0"},
                        {"TGLLAHIR", JsonKind::String, "1990-05-06"}});
}

// ------------------------------------------------------------ row limits

// The screening and month-end lists answer at most 1000 rows; the account,
// history, collateral and anti-money-laundering reads send every row.
TEST_F(Customer, OnlyTheSanctionListsStopAtAThousandRows) {
  // Each case fills one table with 1001 generated rows, reads them through one route and deletes
  // them again. rows is the count the answer must hold: 1001 where every row is sent, 1000 where
  // the route caps it.
  struct Case {
    const char* path;
    const char* table;
    const char* columns;  // filled for 1001 generated rows, n = 1..1001
    const char* values;
    const char* body;     // selects exactly the generated rows
    const char* cleanup;  // condition naming them
    // The expected number of objects in the answer's result array.
    std::size_t rows;
  } cases[] = {
      {"/tabung", "tabung", "NO_REKENING, last_update", "CONCAT('L', n), '2030-01-01'",
       R"({"last_update":"2030-01-01"})", "NO_REKENING LIKE 'L%'", 1001},
      {"/kredit", "kredit", "NO_REKENING, last_update", "CONCAT('L', n), '2030-01-01'",
       R"({"last_update":"2030-01-01"})", "NO_REKENING LIKE 'L%'", 1001},
      {"/kretrans", "kretrans", "NO_REKENING", "'L'", R"({"no_rekening":"L"})", "NO_REKENING = 'L'", 1001},
      {"/test", "test", "no_rekening", "'L'", R"({"no_rekening":"L"})", "no_rekening = 'L'", 1001},
      {"/jaminandokumen", "jaminan_dokument", "no_rekening_agunan", "'L'", R"({"no_rekening":"L"})",
       "no_rekening_agunan = 'L'", 1001},
      {"/daftarnegatiflist", "daftar_negatiflist", "application_id, ktp_no_id", "CONCAT('L', n), 'L'",
       R"({"no_id":"L"})", "ktp_no_id = 'L'", 1001},
      {"/daftarblacklist", "daftar_blacklist", "NASABAH_ID, last_update", "CONCAT('L', n), '2030-01-01'",
       R"({"last_update":"2030-01-01"})", "NASABAH_ID LIKE 'L%'", 1001},
      {"/dttot_individu", "dttot_individu", "referensi", "'L'", R"({"referensi":"L"})", "referensi = 'L'", 1000},
      {"/dttot_entitas", "dttot_entitas", "referensi", "'L'", R"({"referensi":"L"})", "referensi = 'L'", 1000},
      {"/dttot_alias", "dttot_alias", "master_id", "999999", R"({"master_id":999999})", "master_id = 999999",
       1000},
      {"/dttot_alamat", "dttot_alamat", "master_id", "999999", R"({"master_id":999999})", "master_id = 999999",
       1000},
      {"/dttot_aml_newsletter", "dttot_aml_newsletter", "sumber", "'L'", R"({"sumber":"L"})", "sumber = 'L'",
       1000},
      {"/dttot_judi_online", "dttot_judi_online", "jenis", "'L'", R"({"jenis":"L"})", "jenis = 'L'", 1000},
      {"/eom_tabungan", "eom_tabungan", "tgl_eom, kode_kantor, kode_integrasi", "'2030-01-31', LPAD(n, 4, '0'), '01'",
       R"({"tgl_eom":"2030-01-31"})", "tgl_eom = '2030-01-31'", 1000},
  };
  // The cases run one after another against the same database.
  for (const auto& c : cases) {
    // The recursive CTE yields n from 1 to 1001, and c.values is evaluated once per n. The session
    // recursion limit is raised above 1001 so the CTE can reach 1001.
    RunSql(std::string("SET SESSION max_recursive_iterations = 5000; INSERT INTO ") + c.table + " (" + c.columns +
               ") WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1001) SELECT " +
               c.values + " FROM s;",
           "vzq_online");
    // The answer is read before the delete, which then runs even when the assertions below fail.
    // This keeps the generated rows out of later cases and tests.
    const std::string answer = server.Send("GET", c.path, c.body).body;
    RunSql(std::string("DELETE FROM ") + c.table + " WHERE " + c.cleanup, "vzq_online");
    // Rows are flat objects of mostly NULL columns: counting the seams between
    // them is enough (and far cheaper than parsing a few megabytes).
    const std::string head = R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{)";
    // The answer must begin with the success message and a result array whose first item is an
    // object. On failure, the first 200 characters are shown.
    ASSERT_EQ(answer.compare(0, head.size(), head), 0) << c.path << ' ' << answer.substr(0, 200);
    // The count starts at 1 because n objects have n-1 seams: 1001 rows show 1000 occurrences of
    // "},{\"". This relies on no value containing that sequence.
    std::size_t rows = 1;
    // Moving past each hit keeps find from matching the same seam again.
    for (std::size_t at = 0; (at = answer.find("},{\"", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, c.rows) << c.path;
  }
}

// ------------------------------------------------ forms of every key

// Each row below has its columns NULL but for a key or two, so every key shows
// its form; the counts are those of the tables' column kinds.
TEST_F(Customer, EveryKeyTravelsInTheFormOfItsColumn) {
  // Each case selects one mostly-NULL row. The expected counts are ordered numbers, dates, times,
  // literals, texts.
  struct Case {
    const char* path;
    const char* body;
    Census expected;
  } cases[] = {
      // 19 integer and 64 float columns, 13 dates and 2 date-times, 43 texts (the PINs among them).
      {"/tabung", R"({"no_rekening":"003"})", {83, 15, 0, 0, 43}},
      // 45 integer and 176 float columns, 25 dates and date-times, 160 texts and the 2 photographs.
      {"/kredit", R"({"no_rekening":"103"})", {221, 25, 0, 0, 162}},
      // 17 integer and 58 float columns, 2 dates, the time, the posting flag, 40 texts.
      {"/kretrans", R"({"no_rekening":"102"})", {75, 2, 1, 1, 40}},
      {"/test", R"({"no_rekening":"102"})", {14, 2, 0, 0, 3}},
      // 2 integer and 10 float columns, 8 dates and last_update, 107 texts and 2 memos.
      {"/jaminandokumen", R"({"agunan_id":"A3"})", {12, 9, 0, 0, 109}},
      {"/daftarnegatiflist", R"({"no_id":"3400"})", {1, 9, 0, 0, 66}},
      // USERID, flag_backlist and the income; 18 dates and last_update; 102 texts and 6 images.
      {"/daftarblacklist", R"({"nasabah_id":"B2"})", {3, 19, 0, 0, 108}},
  };
  // Each case reads one row and tallies its keys by form.
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", c.path, c.body).body);
    const JsonValue* result = v.find("result");
    ASSERT_NE(result, nullptr) << c.path;
    // The filter must select exactly one row, so the census describes that row alone.
    ASSERT_EQ(result->items.size(), 1u) << c.path;
    // A mismatch prints both censuses through the operator<< above, with the route path.
    EXPECT_EQ(Count(result->items[0]), c.expected) << c.path;
  }
}

// Every read checks the API key before it looks at the body or at a
// database: no key is 401 even where the body would be the error page or the
// second institution's database cannot be reached.
TEST_F(Customer, EveryReadAnswers401WithoutItsKey) {
  // Every customer read is listed here, including the routes that no other test in this file
  // calls.
  const char* paths[] = {"/tabung",         "/kredit",           "/kretrans",        "/test",
                         "/jaminandokumen", "/listrekening",     "/rekeningdetail",  "/krenominatif",
                         "/tabnominatif",   "/daftarnegatiflist", "/daftarblacklist", "/dttot_individu",
                         "/dttot_entitas",  "/dttot_alias",      "/dttot_alamat",    "/dttot_aml_newsletter",
                         "/dttot_judi_online", "/eom_tabungan"};
  // noKey sends no key at all. wrongKey below sends 64 'a' characters.
  test::RequestOptions noKey;
  noKey.withKey = false;
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  for (const char* path : paths) {
    // Each body would cause a different answer if a valid key were sent. The empty one means no
    // filter. "[1]" gives a 500. The object holds a blank no_rekening. All three must still give
    // the same 401 answer.
    for (const char* body : {"", "[1]", R"({"no_ktp":"3201","instansi":"ZOVUZI","tipe":"KRE","no_rekening":" "})"}) {
      for (const auto* opt : {&noKey, &wrongKey}) {
        const auto r = server.Send("GET", path, body, *opt);
        // The HTTP status stays 200, and the refusal is carried only by the code inside the JSON
        // body.
        EXPECT_EQ(r.status, 200) << path << ' ' << body;
        EXPECT_EQ(r.body, R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})")
            << path << ' ' << body;
      }
    }
  }
}

// ---------------------------------------- sanction lists, month-end savings

struct ListRoute {
  // One sanction or month-end route, with the catalogue query whose field order its keys follow.
  const char* path;
  const char* query;
  const char* idKey;  // the key that tells rows apart in the answers below
  // The number of keys every row of this route must carry.
  std::size_t keys;
  // One request body and the ids it must yield.
  struct Filtered {
    const char* body;
    std::vector<std::string> ids;  // in answer order; empty: "Empty Data!"
  };
  // The filter cases, run in order against the rows inserted by this test.
  std::vector<Filtered> cases;
  std::vector<const char*> refusedKeys;  // each sent blank alone gets its field-required answer
};

// The sanction and month-end routes send every value as text and write dates as month/day/year.
// With a watermark, they list the oldest change first.
TEST_F(Customer, SanctionListsFilterByTheirChains) {
  // The tables are emptied first so that only the rows inserted here are counted, whatever state
  // earlier tests left.
  RunSql(R"(
    DELETE FROM dttot_individu; DELETE FROM dttot_entitas; DELETE FROM dttot_alias;
    DELETE FROM dttot_alamat; DELETE FROM dttot_aml_newsletter; DELETE FROM dttot_judi_online;
    DELETE FROM eom_tabungan;
    INSERT INTO dttot_individu (id, referensi, nama, tanggal_lahir, user_id, create_date, last_update) VALUES
      (17, 'R1', 'Satu', NULL, 5, '2024-01-31 00:00:00', '2024-03-01 00:00:00'),
      (18, 'R1', 'Dua', '1970-01-02', NULL, NULL, '2024-01-01 00:00:00'),
      (19, 'R2', 'Tiga', NULL, NULL, NULL, '2024-02-01 00:00:00');
    INSERT INTO dttot_entitas (id, referensi, nama, last_update) VALUES
      (1, 'E1', 'PT A', '2024-03-01 00:00:00'), (2, 'E2', 'PT B', '2024-01-01 00:00:00');
    INSERT INTO dttot_alias (id, master_id, nama_alias, last_update) VALUES
      (1, 17, 'S', '2024-03-01 00:00:00'), (2, 18, 'D', '2024-01-01 00:00:00'), (3, 17, 'T', '2024-02-01 00:00:00');
    INSERT INTO dttot_alamat (id, master_id, alamat, last_update) VALUES
      (1, 17, 'Jl. A', '2024-03-01 00:00:00'), (2, 18, 'Jl. B', '2024-01-01 00:00:00');
    INSERT INTO dttot_aml_newsletter (id, sumber, tanggal, create_date, last_update) VALUES
      (1, 'Kompas', '2024-01-31', '2024-01-31', '2024-03-01 00:00:00'),
      (2, 'Tempo', NULL, NULL, '2024-01-01 00:00:00');
    INSERT INTO dttot_judi_online (id, jenis, nik, nomor_rekening, last_update) VALUES
      (1, 'BANK', '3201', '0011', '2024-03-01 00:00:00'), (2, 'EWALLET', '3202', '0812', '2024-01-01 00:00:00');
    INSERT INTO eom_tabungan (tgl_eom, kode_kantor, nama_kantor, kode_integrasi, bunga, pajak, create_at,
                              last_update) VALUES
      ('2024-01-31', '001', 'Pusat', '01', 12.5, 1E20, '2024-02-01 08:30:00', '2024-02-01 00:00:00'),
      ('2024-01-31', '002', 'Cabang', '01', NULL, -3, NULL, '2024-03-01 00:00:00'),
      ('2024-02-29', '001', 'Pusat', '01', 1, 2, NULL, '2024-03-01 00:00:00');
  )",
         "vzq_online");
  // The eom_tabungan route tells rows apart by nama_kantor, so its expected lists repeat "Pusat".
  // Its watermark case filters on last_update, which the route does not send.
  const std::vector<ListRoute> routes = {
      {"/dttot_individu", "MyQdttot_individu", "id", 16,
       {{"", {"17", "18", "19"}},
        {R"({"id":17})", {"17"}},  // a number filters on its text
        {R"({"referensi":"R1"})", {"17", "18"}},
        {R"({"referensi":"R1","last_update":"2024-01-15"})", {"17"}},
        // With the watermark the oldest change comes first (the list has a LIMIT).
        {R"({"last_update":"2024-01-15"})", {"19", "17"}},
        {R"({"id":"18","referensi":"R2"})", {}}},
       {"id", "referensi", "last_update"}},
      {"/dttot_entitas", "MyQdttot_entitas", "id", 9,
       {{"", {"1", "2"}}, {R"({"referensi":"E2"})", {"2"}}, {R"({"id":"1","referensi":"E2"})", {}}},
       {"id", "referensi", "last_update"}},
      {"/dttot_alias", "MyQdttot_alias", "id", 7,
       {{"", {"1", "2", "3"}},
        {R"({"master_id":17})", {"1", "3"}},
        {R"({"master_id":17,"last_update":"2024-01-15"})", {"3", "1"}},
        {R"({"id":2,"master_id":17})", {}}},
       {"id", "last_update", "master_id"}},
      {"/dttot_alamat", "MyQdttot_alamat", "id", 6,
       {{"", {"1", "2"}}, {R"({"master_id":"18"})", {"2"}}},
       {"id", "last_update", "master_id"}},
      {"/dttot_aml_newsletter", "MyQdttot_aml_newsletter", "id", 14,
       {{"", {"1", "2"}}, {R"({"sumber":"Tempo"})", {"2"}}, {R"({"last_update":"2024-02-01"})", {"1"}}},
       {"id", "sumber", "last_update"}},
      {"/dttot_judi_online", "MyQdttot_judi_online", "id", 9,
       {{"", {"1", "2"}}, {R"({"jenis":"EWALLET"})", {"2"}}, {R"({"id":1,"jenis":"EWALLET"})", {}}},
       {"id", "jenis", "last_update"}},
      {"/eom_tabungan", "MyQeom_tabungan", "nama_kantor", 18,
       {{"", {"Pusat", "Cabang", "Pusat"}},
        {R"({"tgl_eom":"2024-01-31","kode_kantor":"002"})", {"Cabang"}},
        {R"({"kode_kantor":"001","last_update":"2024-02-15"})", {"Pusat"}},  // a column it does not send
        {R"({"tgl_eom":"2024-03-31"})", {}}},
       {"tgl_eom", "kode_kantor", "last_update"}},
  };
  // SCOPED_TRACE tags every failure inside the loop with the route path.
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    // Each case is sent as-is and its answer compared with the expected ids.
    for (const auto& c : route.cases) {
      const auto r = server.Send("GET", route.path, c.body);
      if (c.ids.empty()) {
        // The empty-data body has no rows to inspect, so the rest of the loop is skipped.
        EXPECT_EQ(r.body, kEmpty) << c.body;
        continue;
      }
      // The ids must match in answer order. For the watermark cases this is ascending last_update:
      // 3 comes before 1 for alias master 17.
      EXPECT_EQ(Column(r.body, route.idKey), c.ids) << c.body;
      // Every key of every row is field text, in the order of the fields.
      const JsonValue answer = Json(r.body);
      // Every row is checked, not only the first.
      for (const auto& row : Member(answer, "result").items) {
        EXPECT_EQ(row.members.size(), route.keys);
        EXPECT_EQ(Keys(row), FieldNames(route.query));
        // On these routes ids and amounts are JSON strings too, unlike the account routes, where
        // they are numbers.
        for (const auto& [key, value] : row.members) EXPECT_EQ(value.kind, JsonKind::String) << key;
      }
    }
    // Each refused key is sent alone as a single blank, as {"key":" "}.
    for (const char* key : route.refusedKeys) {
      EXPECT_EQ(server.Send("GET", route.path, std::string(R"({")") + key + R"(":" "})").body,
                FieldRequired(key));
    }
  }
  // Numbers and dates as the process format writes them.
  const JsonValue person = Json(server.Send("GET", "/dttot_individu", R"({"id":"17"})").body);
  // Dates use slashes in month/day/year order, and a NULL date is sent as "" rather than the
  // placeholder used by the account routes.
  CheckValues(Member(person, "result").items.at(0), {{"id", JsonKind::String, "17"},
                                                   {"user_id", JsonKind::String, "5"},
                                                   {"create_date", JsonKind::String, "01/31/2024"},
                                                   {"tanggal_lahir", JsonKind::String, ""},
                                                   {"last_update", JsonKind::String, "03/01/2024"}});
  // The status is kept here only to read the body, which is checked both parsed and raw below.
  const auto eom = server.Send("GET", "/eom_tabungan", R"({"tgl_eom":"2024-01-31","kode_kantor":"001"})");
  const JsonValue eomRows = Json(eom.body);
  // Amounts are not rounded: 12.5 stays 12.5 and 1E20 keeps its exponent form. create_at keeps its
  // time after the date.
  CheckValues(Member(eomRows, "result").items.at(0), {{"tgl_eom", JsonKind::String, "01/31/2024"},
                                                           {"bunga", JsonKind::String, "12.5"},
                                                           {"pajak", JsonKind::String, "1E20"},
                                                           {"admin", JsonKind::String, ""},
                                                           {"create_at", JsonKind::String, "02/01/2024 08:30:00"}});
  // last_update can be filtered on, but it is not part of the row that is sent.
  EXPECT_EQ(Member(eomRows, "result").items.at(0).find("last_update"), nullptr);
  // In the raw body the slashes are escaped as "\/". The parsed values above show them unescaped.
  EXPECT_NE(eom.body.find(R"("tgl_eom":"01\/31\/2024")"), std::string::npos);
}

}  // namespace
}  // namespace lumora
