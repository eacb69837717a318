// The loan and savings nominative lists: report date, paging and its
// validation, the row forms, and the report date staying with its request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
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

constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";
constexpr const char* kInvalid = R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})";

// "tgl_laporan/no_rekening" of every row of an answer.
std::vector<std::string> Accounts(const std::string& answer) {
  std::vector<std::string> out;
  const JsonValue v = Json(answer);
  for (const auto& row : Member(v, "result").items)
    out.push_back(Member(row, "tgl_laporan").text + "/" + Member(row, "no_rekening").text);
  return out;
}

class Nominative : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    RunSql(R"(
      INSERT INTO kre_nominatif (tgl_laporan, no_rekening, nama_nasabah, jml_plafond, baki_debet, jangka_waktu,
                                 kolek_bi, ktp_kelurahan, last_update, tgl_lunas, tgl_buka_blokir) VALUES
        ('2024-01-31', 'A1', 'Sité', 12.75, 1E20, 12, 2, 3201010001, '2024-01-31 17:00:00', NULL, NULL),
        ('2024-01-31', 'A2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-01-15', '2024-01-20 08:00:00'),
        ('2024-01-31', 'A3', 'x', 1, 1, 1, 1, 1, NULL, NULL, NULL),
        ('2024-01-31', 'A4', 'x', 1, 1, 1, 1, 1, NULL, NULL, NULL),
        ('2024-01-31', 'A5', 'x', 1, 1, 1, 1, 1, NULL, NULL, NULL),
        ('2024-02-29', 'B1', 'y', 2, 2, 2, 2, 2, NULL, NULL, NULL),
        ('2024-02-29', 'B2', 'y', 2, 2, 2, 2, 2, NULL, NULL, NULL);
      INSERT INTO tab_nominatif (tgl_laporan, no_rekening, nama_nasabah, abp, suku_bunga, saldo_akhir,
                                 freq_penarikan, create_date, last_update, update_by, tgl_blokir) VALUES
        ('2024-01-31', 'T1', 'Sité', 1, 2.5, 1500000.25, 3, '2024-01-31 09:00:00', '2024-02-01 10:00:00', 7, NULL),
        ('2024-01-31', 'T2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
        ('2024-02-29', 'T3', 'z', 0, 0, 0, 0, NULL, NULL, NULL, '2024-02-01');
    )",
           "vzq_online");
  }
  TestServer server;
};

// Offsets 0, 2 and 4 with limit 2 over the five January rows give pages of 2, 2 and 1. Limit and
// offset go as strings here, while later calls send JSON numbers, so the lists accept both forms.
TEST_F(Nominative, LoanListPagesThroughOneReportDate) {
  std::vector<std::string> all;
  for (int offset = 0; offset < 6; offset += 2) {
    const auto r = server.Send("GET", "/krenominatif",
                               R"({"tanggal":"2024-01-31","limit":"2","offset":")" + std::to_string(offset) + "\"}");
    const auto page = Accounts(r.body);
    EXPECT_EQ(page.size(), offset < 4 ? 2u : 1u) << offset;
    all.insert(all.end(), page.begin(), page.end());
  }
  // Sorting keeps the check free of any server row order, yet still catches a row that shows up on
  // two pages or on none.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"2024-01-31/A1", "2024-01-31/A2", "2024-01-31/A3", "2024-01-31/A4",
                                           "2024-01-31/A5"}));
  // Past the last row, another date, no date at all.
  EXPECT_EQ(server.Send("GET", "/krenominatif", R"({"tanggal":"2024-01-31","limit":2,"offset":5})").body, kEmpty);
  EXPECT_EQ(Accounts(server.Send("GET", "/krenominatif", R"({"tanggal":"2024-02-29","limit":50,"offset":0})").body),
            (std::vector<std::string>{"2024-02-29/B1", "2024-02-29/B2"}));
  // With no tanggal the loan list answers empty, unlike the savings list, which then pages through
  // every date.
  EXPECT_EQ(server.Send("GET", "/krenominatif", R"({"limit":50,"offset":0})").body, kEmpty);
  EXPECT_EQ(server.Send("GET", "/krenominatif", R"({"tanggal":"2024-03-31","limit":50,"offset":0})").body, kEmpty);
  // The date is a bound value: a quote in it matches nothing.
  EXPECT_EQ(server.Send("GET", "/krenominatif", R"({"tanggal":"x' OR '1'='1","limit":9,"offset":0})").body,
            kEmpty);
  // A 300-digit date is not turned away as invalid; it simply matches no row.
  EXPECT_EQ(server.Send("GET", "/krenominatif", R"({"tanggal":")" + std::string(300, '9') + R"(","limit":9,"offset":0})")
                .body,
            kEmpty);
}

TEST_F(Nominative, LoanRowCarriesTheViewsColumnsInTheirForms) {
  // The test relies on A1 and A2 making up this first page of two. a1 and a2 are then picked by
  // account, so either order within the page passes.
  const JsonValue v = Json(server.Send("GET", "/krenominatif", R"({"tanggal":"2024-01-31","limit":2,"offset":0})").body);
  const auto& rows = Member(v, "result").items;
  ASSERT_EQ(rows.size(), 2u);
  const auto& fields = Catalogue::Get().query("MyQKreNominatif").fields;
  // Each key is checked at its position against the catalogue's MyQKreNominatif fields, so a
  // column reordered or renamed in the row fails here.
  ASSERT_EQ(rows[0].members.size(), 192u);
  ASSERT_EQ(fields.size(), 192u);
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(rows[0].members[i].first, fields[i].name);
  const JsonValue& a1 = Member(rows[0], "no_rekening").text == "A1" ? rows[0] : rows[1];
  const JsonValue& a2 = Member(rows[0], "no_rekening").text == "A1" ? rows[1] : rows[0];
  // Each case names a row, a key, the expected JSON kind and the text as sent. For numbers the
  // text is the literal in the body, so "1E20" and "12.75" show amounts are not reformatted. The
  // A2 cases show NULL forms: "" for text, 0 for numbers and "1899-12-30" for dates. A date-time
  // such as last_update keeps only its date part.
  struct Case {
    const JsonValue* row;
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      {&a1, "tgl_laporan", JsonKind::String, "2024-01-31"},
      {&a1, "nama_nasabah", JsonKind::String, "Sité"},
      {&a1, "jml_plafond", JsonKind::Number, "12.75"},  // amounts as they are
      {&a1, "baki_debet", JsonKind::Number, "1E20"},
      {&a1, "jangka_waktu", JsonKind::Number, "12"},
      {&a1, "kolek_bi", JsonKind::Number, "2"},
      {&a1, "ktp_kelurahan", JsonKind::Number, "3201010001"},
      {&a1, "last_update", JsonKind::String, "2024-01-31"},  // the date part only
      {&a1, "tgl_lunas", JsonKind::String, "1899-12-30"},
      {&a2, "nama_nasabah", JsonKind::String, ""},
      {&a2, "jml_plafond", JsonKind::Number, "0"},
      {&a2, "jangka_waktu", JsonKind::Number, "0"},
      {&a2, "ktp_kelurahan", JsonKind::Number, "0"},
      {&a2, "tgl_lunas", JsonKind::String, "2024-01-15"},
      {&a2, "tgl_buka_blokir", JsonKind::String, "2024-01-20"},
      {&a2, "last_update", JsonKind::String, "1899-12-30"},
  };
  // ASSERT ends the test at the first missing key, since f is dereferenced next. A wrong kind or
  // text is reported with its key, and the loop goes on.
  for (const auto& c : cases) {
    const JsonValue* f = c.row->find(c.key);
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
}

// With a date only that date's rows come back. Without one, all three rows across both dates come
// back, so limit 1 and offset 2 reach T3.
TEST_F(Nominative, SavingsListPagesWithOrWithoutADate) {
  EXPECT_EQ(Accounts(server.Send("GET", "/tabnominatif", R"({"tanggal":"2024-01-31","limit":10,"offset":0})").body),
            (std::vector<std::string>{"2024-01-31/T1", "2024-01-31/T2"}));
  // These comparisons are not sorted, so they also require the rows in the order T1, T2, T3.
  EXPECT_EQ(Accounts(server.Send("GET", "/tabnominatif", R"({"limit":"10","offset":"0"})").body),
            (std::vector<std::string>{"2024-01-31/T1", "2024-01-31/T2", "2024-02-29/T3"}));
  EXPECT_EQ(Accounts(server.Send("GET", "/tabnominatif", R"({"limit":"1","offset":"2"})").body),
            (std::vector<std::string>{"2024-02-29/T3"}));
  EXPECT_EQ(server.Send("GET", "/tabnominatif", R"({"tanggal":"2023-12-31","limit":10,"offset":0})").body, kEmpty);
  EXPECT_EQ(server.Send("GET", "/tabnominatif", R"({"tanggal":"x' OR '1'='1","limit":9,"offset":0})").body,
            kEmpty);

  const JsonValue v = Json(server.Send("GET", "/tabnominatif", R"({"tanggal":"2024-01-31","limit":1,"offset":0})").body);
  const JsonValue& row = Member(v, "result").items.at(0);
  // 45 keys: every field but update_by, the last one last_update.
  const auto& fields = Catalogue::Get().query("MyQTabNominatif").fields;
  ASSERT_EQ(fields.size(), 46u);
  ASSERT_EQ(fields.back().name, "update_by");
  ASSERT_EQ(row.members.size(), 45u);
  // Only the first 45 fields are compared by position, since the 46th, update_by, has no key in
  // the row.
  for (std::size_t i = 0; i < 45; ++i) EXPECT_EQ(row.members[i].first, fields[i].name);
  EXPECT_EQ(row.members.back().first, "last_update");
  EXPECT_EQ(row.find("update_by"), nullptr);
  // create_by and kode_produk were left out of the insert, so they show the NULL forms 0 and "".
  // tgl_blokir, NULL for T1, comes back as "1899-12-30".
  struct Case {
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      {"tgl_laporan", JsonKind::String, "2024-01-31"},    {"nama_nasabah", JsonKind::String, "Sité"},
      {"abp", JsonKind::Number, "1"},                      {"suku_bunga", JsonKind::Number, "2.5"},
      {"saldo_akhir", JsonKind::Number, "1500000.25"},     {"freq_penarikan", JsonKind::Number, "3"},
      {"create_date", JsonKind::String, "2024-01-31"},     {"last_update", JsonKind::String, "2024-02-01"},
      {"tgl_blokir", JsonKind::String, "1899-12-30"},      {"create_by", JsonKind::Number, "0"},
      {"kode_produk", JsonKind::String, ""},
  };
  for (const auto& c : cases) {
    const JsonValue* f = row.find(c.key);
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
}

// Rows whose columns are NULL but for the report date and the account show
// every key's form: JSON numbers (0), "yyyy-mm-dd" dates ("1899-12-30"), text ("").
TEST_F(Nominative, EveryKeyTravelsInTheFormOfItsColumn) {
  // Each case gives the list, its nearly all-NULL account and how many keys should come out as
  // numbers, dates and texts. The expected sums are 90+17+85=192 and 15+5+25=45, the key counts
  // asserted earlier, so no key of another JSON kind can go uncounted.
  struct Case {
    const char* path;
    const char* account;
    std::size_t numbers, dates, texts;
  } cases[] = {
      // 61 float, 15 integer, 12 small and 2 large integer columns; 14 dates and 3 date-times.
      {"/krenominatif", "A2", 90, 17, 85},
      // 11 float, 2 small and 2 integer columns; 3 dates and 2 date-times (update_by is not sent).
      {"/tabnominatif", "T2", 15, 5, 25},
  };
  for (const auto& c : cases) {
    const JsonValue v =
        Json(server.Send("GET", c.path, R"({"tanggal":"2024-01-31","limit":100,"offset":0})").body);
    const JsonValue* row = nullptr;
    for (const auto& r : Member(v, "result").items)
      if (Member(r, "no_rekening").text == c.account) row = &r;
    ASSERT_NE(row, nullptr) << c.path;
    // A String counts as a date only if it is 10 characters with dashes at indexes 4 and 7, as
    // "1899-12-30" is. A NULL text column sends "", which lands in texts, so each key's bucket
    // follows its column's type.
    std::size_t numbers = 0, dates = 0, texts = 0;
    for (const auto& [key, value] : row->members) {
      const std::string& t = value.text;
      if (value.kind == JsonKind::Number)
        ++numbers;
      else if (value.kind == JsonKind::String && t.size() == 10 && t[4] == '-' && t[7] == '-')
        ++dates;
      else if (value.kind == JsonKind::String)
        ++texts;
    }
    EXPECT_EQ(numbers, c.numbers) << c.path;
    EXPECT_EQ(dates, c.dates) << c.path;
    EXPECT_EQ(texts, c.texts) << c.path;
  }
}

TEST_F(Nominative, PageAndDateAreValidatedBeforeTheQueryRuns) {
  // Bodies are compared whole, so the cases also pin the order of the checks: a blank key is
  // reported first, tanggal before limit before offset. A page left out comes next, with limit
  // before offset, and only then a limit or offset that is not bare digits. An empty body answers
  // kEmpty, while "not json" is read as an object with no keys.
  struct Case {
    const char* body;
    std::string expected;
  } cases[] = {
      {"", kEmpty},  // nothing asked, nothing read
      // Blank keys first, in the order tanggal, limit, offset.
      {R"({"offset":" ","limit":" ","tanggal":" "})", FieldRequired("tanggal")},
      {R"({"tanggal":"2024-01-31","limit":" ","offset":"x"})", FieldRequired("limit")},
      {R"({"limit":"2","offset":""})", FieldRequired("offset")},
      // Then a page left out.
      {"{}", FieldRequired("limit")},
      {"not json", FieldRequired("limit")},
      {R"({"tanggal":"2024-01-31","offset":"0"})", FieldRequired("limit")},
      {R"({"limit":null,"offset":0})", FieldRequired("limit")},
      {R"({"tanggal":"2024-01-31","limit":"2"})", FieldRequired("offset")},
      {R"({"limit":"abc","offset":"0"})", kInvalid},
      // Only whole numbers of digits reach the statement.
      {R"({"limit":"2","offset":"1; DROP TABLE kre_nominatif"})", kInvalid},
      {R"({"limit":"-1","offset":"0"})", kInvalid},
      {R"({"limit":"1.5","offset":"0"})", kInvalid},
      {R"({"limit":5e1,"offset":0})", kInvalid},
      {R"({"limit":" 2","offset":"0"})", kInvalid},
      {R"({"limit":"2","offset":"+1"})", kInvalid},
      {R"({"limit":"99999999999999999999999","offset":"0"})", kInvalid},
  };
  // Every case goes to both lists, so the two lists must validate in the same way.
  for (const char* path : {"/krenominatif", "/tabnominatif"}) {
    for (const auto& c : cases) EXPECT_EQ(server.Send("GET", path, c.body).body, c.expected) << path << ' ' << c.body;
    // A JSON array is neither empty nor an object and gets HTTP status 500 instead of one of the
    // JSON answers above.
    EXPECT_EQ(server.Send("GET", path, "[1]").status, 500) << path;
  }
  // Leading zeros are a whole number all the same.
  EXPECT_EQ(Accounts(server.Send("GET", "/tabnominatif", R"({"limit":"001","offset":"002"})").body),
            (std::vector<std::string>{"2024-02-29/T3"}));
}

// Eight threads, four per date, send 15 requests each, 120 answers in all. January must give 5
// rows and February 2.
TEST_F(Nominative, ReportDateStaysWithItsRequest) {
  // Requests side by side, each with its own date: the date a request leaves
  // in its session is the one its view reads.
  std::atomic<int> wrong{0}, answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value so each thread keeps its own index. Everything else is captured by
    // reference, and that stays valid because every thread is joined before the test returns.
    clients.emplace_back([&, t] {
      const bool jan = t % 2 == 0;
      const std::string body = std::string(R"({"tanggal":")") + (jan ? "2024-01-31" : "2024-02-29") +
                               R"(","limit":100,"offset":0})";
      for (int i = 0; i < 15; ++i) {
        // Each thread sends through test::Send with the server's port instead of the fixture's
        // Send.
        const auto rows = Accounts(test::Send(server.port(), "GET", "/krenominatif", body).body);
        ++answered;
        // A wrong row count, or any row whose key lacks this thread's date prefix, counts as
        // wrong. rfind from position 0 works as a prefix test.
        if (rows.size() != (jan ? 5u : 2u)) ++wrong;
        for (const auto& r : rows)
          if (r.rfind(jan ? "2024-01-31/" : "2024-02-29/", 0) != 0) ++wrong;
      }
    });
  }
  // Joining every thread before the loads makes each increment visible to the checks below.
  for (auto& c : clients) c.join();
  // A count below 120 would mean some request never came back to be counted, even if nothing wrong
  // was seen.
  EXPECT_EQ(answered.load(), 120);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace lumora
