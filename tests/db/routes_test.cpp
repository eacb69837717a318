// The first routes end to end over HTTP: dispatch, the customer master, the
// sync table and the error log, and requests running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "framework/json/Json.h"
#include "framework/db/Catalogue.h"
#include "framework/request/MyTemLib.h"
#include "framework/shapes/Writes.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Env;
using test::Json;
using test::Member;
using test::RunSql;
using test::TestServer;

const char* kDefaultPage =
    "<html><head><title>API-Lumora Online</title></head><body>Web Server Application "
    "API-Lumora Online</body></html>";

// Fixture shared by every test here: SetUpTestSuite loads and seeds the schema once per test
// suite, and gtest runs it again for each suite whose fixture derives from this one. The
// TestServer member is built anew for every test.
class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    // Seed values chosen for the forms checked later. Customer '123' carries an escaped memo, a
    // non-ASCII name, a NULL birth date and user id, 12.5 and 2.0 for rounding, a value above 32
    // bits, and trailing blanks. In error_log, last_update runs in the order 2, 3, 1 rather than
    // by id.
    RunSql(R"(
      INSERT INTO nasabah (NASABAH_ID, NAMA_NASABAH, KETERANGAN, TGLLAHIR, TGL_REGISTER, USERID,
                           pangsa_pemilikan, jumlah_tanggungan, penghasilan_utama, phone_pin,
                           SMART_PIN, TANDATANGAN, kode_group1, ALAMAT_KTP)
      VALUES ('123', 'Budi / Sité', 'line1\nline2 "q" \\ tab\t', NULL, '2024-08-31', NULL,
              12.5, 2.0, 3000000000.5, '123456', '9999', 'sig-bytes', 'G1', 'Jl. Mawar 1  '),
             ('0000000002', 'Ani', NULL, '1990-01-02', NULL, 7, 13.5, -2.5, NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan) VALUES
        (1, 'nasabah', 'b1', 1, '2024-01-31 08:00:00', 'k1'),
        (2, 'kredit', 'b2', 0, '2024-02-01 00:00:00', NULL),
        (3, 'tabung', 'b3', 1, '2023-12-31 23:59:59', 'k3');
      INSERT INTO error_log (id, user, kd_menu, waktu, ket, AppVer, last_update) VALUES
        (1, 'ani', 'M1', '2024-03-01 10:00:00', 'late', '1.0', '2024-03-05 00:00:00'),
        (2, 'budi', 'M2', '2024-03-02 00:00:00', 'early', '1.0', '2024-03-01 00:00:00'),
        (3, 'ani', 'M3', NULL, NULL, NULL, '2024-03-03 00:00:00');
    )",
           "vzq_online");
  }
  TestServer server;
};

// Table-driven dispatch: each case names the expected HTTP status and which of three body checks
// applies. An unknown path, or a known path with a method its route does not serve, falls through
// to the default page. A method with no handler answers 400 with no body.
TEST_F(Routes, DispatchByPathAndMethod) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    enum { Envelope, DefaultPage, EmptyBody } body;
  } cases[] = {
      {"GET", "/nasabah", 200, Case::Envelope},
      {"GET", "/NASABAH", 200, Case::Envelope},           // paths compare without regard to case
      {"GET", "/nasabah?nasabah_id=9", 200, Case::Envelope},  // the query string takes no part
      {"GET", "/nasabah/", 200, Case::DefaultPage},
      {"GET", "/nasabah/x", 200, Case::DefaultPage},
      {"GET", "/", 200, Case::DefaultPage},
      {"GET", "/no-such-route", 200, Case::DefaultPage},
      {"POST", "/loginuser", 200, Case::DefaultPage},     // GET-only route
      {"HEAD", "/loginuser", 200, Case::EmptyBody},       // the default page, head only
      {"HEAD", "/nasabah", 400, Case::EmptyBody},
      {"PUT", "/nasabah", 400, Case::EmptyBody},          // no handler for the method
      {"PATCH", "/users", 400, Case::EmptyBody},
      {"get", "/nasabah", 400, Case::EmptyBody},          // methods compare exactly
      {"OPTIONS", "/sync_tabel", 200, Case::EmptyBody},   // the two routes that answer 200
      {"DELETE", "/sync_tabel", 200, Case::EmptyBody},
      {"DELETE", "/Sys_Pesan", 200, Case::EmptyBody},
      {"PUT", "/error_log", 400, Case::EmptyBody},
      {"GET", "/trust", 400, Case::EmptyBody},
  };
  // Each case is sent with Send's default body and options, so only the method and the target vary
  // between cases.
  for (const auto& c : cases) {
    const auto r = server.Send(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.target;
    switch (c.body) {
      case Case::Envelope:
        EXPECT_EQ(r.contentType, "application/json; charset=\"UTF-8\"") << c.target;
        // rfind with position 0 is a prefix test: only the start of the success envelope is
        // checked, not the rows.
        EXPECT_EQ(r.body.rfind("{\"code\":200,\"status\":true,", 0), 0u) << c.target;
        break;
      case Case::DefaultPage:
        EXPECT_EQ(r.body, kDefaultPage) << c.method << ' ' << c.target;
        break;
      case Case::EmptyBody:
        EXPECT_EQ(r.body, "") << c.method << ' ' << c.target;
        break;
    }
  }
}

// Every method of every route whose handler is built, found by walking the
// route table rather than from a list kept by hand: a wrong key, and a right
// key without its Date, get the 401 answer before anything else is done.
TEST_F(Routes, EveryBuiltHandlerRefusesAWrongKeyAndAMissingDate) {
  // The refusal is an envelope carrying code 401, yet the HTTP status stays 200, as checked below.
  const std::string refused = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  test::RequestOptions noDate;
  noDate.withDate = false;
  std::set<std::string> walked;  // a handler may serve two routes
  // For each route, the handler name in each method slot is tried. Slots whose name FindHandler
  // does not resolve are skipped, so routes without a built handler add nothing.
  for (const auto& route : RouteTable()) {
    const std::pair<const char*, const char*> methods[] = {
        {"GET", route.get}, {"PUT", route.put}, {"POST", route.post}, {"DELETE", route.del}};
    for (const auto& [method, handler] : methods) {
      if (!FindHandler(handler)) continue;
      walked.insert(handler);
      // Two refusals times two bodies gives four requests per route and method. The same answer
      // for an empty and a filled body shows the check comes before the body is used.
      for (const auto* opt : {&wrongKey, &noDate}) {
        for (const char* body : {"", R"({"id":"1","last_update":"2024-01-01"})"}) {
          const auto r = server.Send(method, route.path, body, *opt);
          EXPECT_EQ(r.status, 200) << method << ' ' << route.path;
          EXPECT_EQ(r.body, refused) << method << ' ' << route.path << ' ' << handler
                                     << (opt == &noDate ? " without Date" : " with a wrong key");
        }
      }
    }
  }
  // Equality in both directions: every walked handler is registered, and every registered handler
  // is reached from some route in the table.
  std::set<std::string> registered;
  for (const auto& h : HandlerRegistry::Global().handlers()) registered.insert(h.name);
  EXPECT_EQ(walked, registered);
}

TEST_F(Routes, ApiKeyAndBodyChecksOfARead) {
  test::RequestOptions noKey;
  noKey.withKey = false;
  EXPECT_EQ(server.Send("GET", "/nasabah", "", noKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  // Only the key differs from the 500 case further down, which uses the same "[1]" body. So the
  // 401 here shows the key is checked before the body is parsed.
  EXPECT_EQ(server.Send("GET", "/nasabah", "[1]", wrongKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");

  // Filter cases for the customer read. A blank string id is refused with 422, and an unknown id
  // gives an empty success. Every other case has its filter ignored, so the reply must list both
  // seeded customers.
  struct Case {
    const char* body;
    const char* expected;  // "" when the answer lists rows
  } cases[] = {
      {R"({"nasabah_id":"   "})",
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"nasabah_id":"The nasabah_id field is required"}]})"},
      {R"({"nasabah_id":"no-such-id"})", R"({"code":200,"status":true,"message":"Empty Data!","result":[]})"},
      {R"({"nasabah_id":null})", ""},
      {R"({"nasabah_id":true})", ""},
      {R"({"nasabah_id":{}})", ""},
      {R"({"NASABAH_ID":"123"})", ""},  // body keys compare exactly
      {"not json at all", ""},
      {"   ", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    const auto r = server.Send("GET", "/nasabah", c.body);
    // A non-empty expected text means an exact body comparison; an empty one means count the rows
    // instead.
    if (*c.expected) {
      EXPECT_EQ(r.body, c.expected) << c.body;
    } else {
      const JsonValue v = Json(r.body);
      EXPECT_EQ(Member(v, "result").items.size(), 2u) << c.body;
    }
  }
  // JSON that is not an object is the HTTP layer's error page.
  const auto r = server.Send("GET", "/nasabah", "[1]");
  // Unlike non-JSON text, which is read as no filter, JSON that is not an object gets status 500
  // from the HTTP layer.
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("not a JSON object"), std::string::npos);

  // A body reaches the handler only with a Content-Length: sent in chunks,
  // the filter is not seen and the read lists everyone.
  test::RequestOptions chunked;
  chunked.chunked = true;
  // The same filter sent both ways: chunked lists both customers (2 rows), while the plain request
  // that follows it returns only customer '123'.
  const JsonValue v = Json(server.Send("GET", "/nasabah", R"({"nasabah_id":"123"})", chunked).body);
  EXPECT_EQ(Member(v, "result").items.size(), 2u);
  EXPECT_EQ(Member(Json(server.Send("GET", "/nasabah", R"({"nasabah_id":"123"})").body), "result").items.size(), 1u);
}

TEST_F(Routes, CustomerRowCarriesEveryColumnInItsForm) {
  // The numeric id 123 matches the text key '123', so exactly one row comes back.
  const auto r = server.Send("GET", "/nasabah", R"({"nasabah_id":123})");  // a number filters on its text
  const JsonValue v = Json(r.body);
  ASSERT_EQ(Member(v, "message").text, "Successfully Retrieved Data!");
  const auto& rows = Member(v, "result").items;
  ASSERT_EQ(rows.size(), 1u);
  const JsonValue& row = rows[0];

  // 183 keys, in the order of the query's fields, mixed case kept.
  const auto& fields = Catalogue::Get().query("MyQNasabah").fields;
  ASSERT_EQ(row.members.size(), 183u);
  // Compares key names position by position, so a reordering or a case change in the reply fails
  // here.
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(row.members[i].first, fields[i].name);

  // Pairs each column with the JSON kind and text it must have. These cover NULLs mapped to
  // defaults, rounding, 64-bit range, and the PIN and signature columns sent empty.
  struct Case {
    const char* key;
    JsonKind kind;
    const char* text;
  } cases[] = {
      {"NASABAH_ID", JsonKind::String, "123"},
      {"NAMA_NASABAH", JsonKind::String, "Budi / Sité"},
      {"KETERANGAN", JsonKind::String, "line1\nline2 \"q\" \\ tab\t"},
      {"TGLLAHIR", JsonKind::String, "1899-12-30"},  // NULL date
      {"TGL_REGISTER", JsonKind::String, "2024-08-31"},
      {"USERID", JsonKind::Number, "0"},  // NULL integer
      {"pangsa_pemilikan", JsonKind::Number, "12"},  // half to even
      {"jumlah_tanggungan", JsonKind::Number, "2"},
      {"penghasilan_utama", JsonKind::Number, "3000000000"},  // not cut to 32 bits
      {"phone_pin", JsonKind::String, ""},  // PINs never leave the database
      {"SMART_PIN", JsonKind::String, ""},
      {"TANDATANGAN", JsonKind::String, ""},
      {"kode_group1", JsonKind::String, "G1"},
      {"ALAMAT", JsonKind::String, ""},  // NULL text
      {"ALAMAT_KTP", JsonKind::String, "Jl. Mawar 1  "},  // a variable-length text keeps its blanks
  };
  for (const auto& c : cases) {
    const JsonValue* f = row.find(c.key);
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->kind, c.kind) << c.key;
    EXPECT_EQ(f->text, c.text) << c.key;
  }
  // The wire form: solidus escaped, characters above 127 raw.
  EXPECT_NE(r.body.find(R"("NAMA_NASABAH":"Budi \/ Sité")"), std::string::npos);

  // The second customer, addressed by its zero-padded id. Its 13.5 rounds to 14 and its -2.5 to
  // -2: both ties go to the even neighbour.
  const JsonValue other = Json(server.Send("GET", "/nasabah", R"({"nasabah_id":"0000000002"})").body);
  const JsonValue& row2 = Member(other, "result").items.at(0);
  EXPECT_EQ(Member(row2, "pangsa_pemilikan").text, "14");
  EXPECT_EQ(Member(row2, "jumlah_tanggungan").text, "-2");
  EXPECT_EQ(Member(row2, "TGLLAHIR").text, "1990-01-02");
  EXPECT_EQ(Member(row2, "USERID").text, "7");
  EXPECT_EQ(Member(row2, "phone_pin").text, "");
}

// Filter cases for sync_tabel, combined with AND. A last_update of "2024-01-31 08:00:00" keeps row
// 1 (equal) and row 2 (later) but drops row 3 (2023), so the comparison is inclusive. Adding
// "id":2 to "flag_data":1 leaves nothing, since row 2 has flag 0.
TEST_F(Routes, SyncTableReadFiltersAndForms) {
  struct Case {
    const char* body;
    std::vector<int> ids;
  } cases[] = {
      {"", {1, 2, 3}},
      {R"({"flag_data":1})", {1, 3}},
      {R"({"last_update":"2024-01-31 08:00:00"})", {1, 2}},
      {R"({"id":"1","last_update":"2024-01-01","flag_data":"1"})", {1}},
      {R"({"id":2,"flag_data":1})", {}},
  };
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", "/sync_tabel", c.body).body);
    std::vector<int> ids;
    // Here id arrives as a JSON number, so its text goes through stoi.
    for (const auto& row : Member(v, "result").items) ids.push_back(std::stoi(Member(row, "id").text));
    EXPECT_EQ(ids, c.ids) << c.body;
  }
  // The exact form: keys in the query's order, with last_update as MM/DD/YYYY hh:mm:ss and its
  // slashes escaped.
  EXPECT_EQ(server.Send("GET", "/sync_tabel", R"({"id":1})").body,
            R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"id":1,"nama_tabel":"nasabah","body":"b1","flag_data":1,"keterangan":"k1","last_update":"01\/31\/2024 08:00:00"}]})");
  // A date-time at midnight is sent as the date alone; a NULL memo as "".
  EXPECT_EQ(server.Send("GET", "/sync_tabel", R"({"id":2})").body,
            R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"id":2,"nama_tabel":"kredit","body":"b2","flag_data":0,"keterangan":"","last_update":"02\/01\/2024"}]})");
}

// A route finds its columns by name once and keeps what it found; a table
// changed under its "SELECT *" must be read by the new places of its columns,
// and a declared column gone is an error, not another column's value.
TEST_F(Routes, AReadFollowsItsTableWhenItsColumnsChange) {
  // One expected answer for every step that succeeds: column moves and renames must never change
  // what the route sends.
  const std::string one =
      R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"id":1,"nama_tabel":"nasabah","body":"b1","flag_data":1,"keterangan":"k1","last_update":"01\/31\/2024 08:00:00"}]})";
  struct Step {
    const char* change;  // run before the read
    int status;
    std::string answer;  // the body, or a text the error page holds
  } steps[] = {
      {"", 200, one},
      {"ALTER TABLE sync_tabel ADD COLUMN moved_in INT NOT NULL DEFAULT 5 FIRST", 200, one},
      {"ALTER TABLE sync_tabel RENAME COLUMN keterangan TO keterangan_old", 500,
       "Field 'keterangan' not found"},
      {"ALTER TABLE sync_tabel RENAME COLUMN keterangan_old TO KETERANGAN", 200, one},
      {"ALTER TABLE sync_tabel DROP COLUMN moved_in, RENAME COLUMN KETERANGAN TO keterangan", 200, one},
  };
  for (const auto& step : steps) {
    // Schema changes go through RunSql on the same database the server reads.
    if (*step.change) RunSql(step.change, "vzq_online");
    const auto reply = server.Send("GET", "/sync_tabel", R"({"id":1})");
    EXPECT_EQ(reply.status, step.status) << step.change;
    if (step.status == 200)
      EXPECT_EQ(reply.body, step.answer) << step.change;
    else
      EXPECT_NE(reply.body.find(step.answer), std::string::npos) << step.change << "\n" << reply.body;
  }
}

// A row is written into a buffer sized for its values; a value far longer
// than any row so far, full of bytes that need escapes, must come out whole.
TEST_F(Routes, AValueLongerThanAnyRowBeforeComesOutWhole) {
  // 12,000 times a, /, ", \ and the control character 1: 60,000 bytes
  // stored, 156,000 sent.
  std::string escaped;
  for (int i = 0; i < 12000; ++i) escaped += R"(a\/\"\\\u0001)";
  RunSql(R"(INSERT INTO sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan) VALUES
            (9, 'long', 'b9', 1, '2024-01-01 00:00:00', REPEAT(CONCAT('a/"\\', CHAR(1 USING utf8mb4)), 12000)))",
         "vzq_online");
  const auto reply = server.Send("GET", "/sync_tabel", R"({"id":9})");
  // The row is removed before the assertion, so a mismatch still leaves sync_tabel as other tests
  // expect it.
  RunSql("DELETE FROM sync_tabel WHERE id = 9", "vzq_online");
  EXPECT_EQ(reply.body,
            R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"id":9,"nama_tabel":"long","body":"b9","flag_data":1,"keterangan":")" +
                escaped + R"(","last_update":"01\/01\/2024"}]})");
}

// With no watermark, rows come by id. With last_update 2024-01-01, all three match and come as 2,
// 3, 1 (March 1st, 3rd, 5th). With ani and 2024-03-02, row 1 (5th) and row 3 (3rd) match, giving
// 3, 1. With id 2 and 2024-03-02, row 2's March 1st falls before the mark.
TEST_F(Routes, ErrorLogFiltersAndWatermarkOrder) {
  struct Case {
    const char* body;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"1", "2", "3"}},
      {R"({"user":"ani"})", {"1", "3"}},
      // With the watermark, the oldest change comes first, so a client that
      // keeps the last row's last_update loses nothing to the LIMIT.
      {R"({"last_update":"2024-01-01"})", {"2", "3", "1"}},
      {R"({"user":"ani","last_update":"2024-03-02"})", {"3", "1"}},
      {R"({"id":"2","last_update":"2024-03-02"})", {}},
  };
  for (const auto& c : cases) {
    const JsonValue v = Json(server.Send("GET", "/error_log", c.body).body);
    std::vector<std::string> ids;
    for (const auto& row : Member(v, "result").items) ids.push_back(Member(row, "id").text);
    EXPECT_EQ(ids, c.ids) << c.body;
  }
  const JsonValue v = Json(server.Send("GET", "/error_log", R"({"id":3})").body);
  const JsonValue& row = Member(v, "result").items.at(0);
  std::vector<std::string> keys;
  for (const auto& m : row.members) keys.push_back(m.first);
  // The reply has six keys; last_update is filtered on but never sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "user", "kd_menu", "waktu", "ket", "AppVer"}));
  // Row 3 has a NULL waktu; the check below expects it as "".
  EXPECT_EQ(Member(row, "id").kind, JsonKind::String);  // every key field text
  EXPECT_EQ(Member(row, "waktu").text, "");
}

// Before each test, sync_tabel is emptied, its AUTO_INCREMENT reset, and row 10
// ('old','ob',0,'ok', 2020-01-01) seeded. The WriteShapes tests call SetUp() by hand between cases
// to get this state back.
class SyncWrites : public Routes {
 protected:
  void SetUp() override {
    RunSql("DELETE FROM sync_tabel; ALTER TABLE sync_tabel AUTO_INCREMENT = 1;"
           "INSERT INTO sync_tabel (id, nama_tabel, body, flag_data, last_update, keterangan) VALUES"
           " (10, 'old', 'ob', 0, '2020-01-01 00:00:00', 'ok');",
           "vzq_online");
  }
  // The column text is pasted into the SELECT as written. Callers therefore pass expressions such
  // as COUNT(*) or a comparison, which come back as "0" or "1".
  std::optional<std::string> Col(const std::string& col, int id) {
    return test::QueryValue("SELECT " + col + " FROM sync_tabel WHERE id=" + std::to_string(id));
  }
};

// An existing id takes the update branch. The reply echoes the sent body unchanged inside result.
TEST_F(SyncWrites, UpsertUpdatesAnExistingIdAndInsertsANewOne) {
  const std::string upd = R"({"id":10,"nama_tabel":"t","body":"it's","flag_data":2,"keterangan":"rem"})";
  EXPECT_EQ(server.Send("POST", "/sync_tabel", upd).body,
            R"({"code":200,"status":true,"message":"Successfully Updated Data!","result":[)" + upd + "]}");
  EXPECT_EQ(Col("body", 10), "it's");
  EXPECT_EQ(Col("keterangan", 10), "rem");
  // The update moves last_update past its seeded 2020 value, though the body never names it.
  EXPECT_EQ(Col("last_update > '2020-01-01'", 10), "1");

  // A new id: inserted with the database's id; the sent id and remark are not kept.
  const std::string ins = R"({"id":999,"nama_tabel":"","body":"nb","flag_data":"1","keterangan":"x"})";
  // SetUp left only row 10, so "id <> 10" below picks the single inserted row. The flag_data text
  // "1" is stored as 1, and keterangan stays NULL.
  EXPECT_EQ(server.Send("POST", "/sync_tabel", ins).body,
            R"({"code":200,"status":true,"message":"Successfully Created Data!","result":[)" + ins + "]}");
  EXPECT_EQ(Col("COUNT(*)", 999), "0");
  EXPECT_EQ(test::QueryValue("SELECT CONCAT(nama_tabel, '|', body, '|', flag_data, '|', IFNULL(keterangan, 'NULL')) FROM sync_tabel WHERE id <> 10"),
            "|nb|1|NULL");
}

TEST_F(SyncWrites, UpsertFailuresFollowTheirBranch) {
  // Existing id without "keterangan": the update branch catches nothing.
  auto r = server.Send("POST", "/sync_tabel", R"({"id":10,"nama_tabel":"t","body":"b","flag_data":1})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Col("nama_tabel", 10), "old");
  // New id without "keterangan" is fine; without "body" it is the error-text answer.
  r = server.Send("POST", "/sync_tabel", R"({"id":11,"nama_tabel":"t","body":"b","flag_data":1})");
  EXPECT_EQ(Member(Json(r.body), "message").text, "Successfully Created Data!");
  // A new id missing body fails in the insert branch. That answer is HTTP 200 with code 422, and a
  // message that starts with the database's error text after "Invalid Parameter! ".
  r = server.Send("POST", "/sync_tabel", R"({"id":12,"nama_tabel":"t","flag_data":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Member(Json(r.body), "code").text, "422");
  EXPECT_EQ(Member(Json(r.body), "message").text.rfind("Invalid Parameter! ", 0), 0u);
  // No id at all: the error page, nothing written.
  EXPECT_EQ(server.Send("POST", "/sync_tabel", R"({"nama_tabel":"t"})").status, 500);
  // Two rows: the seeded row 10 and the one created for id 11. The 500s and the 422 wrote nothing.
  EXPECT_EQ(test::QueryValue("SELECT COUNT(*) FROM sync_tabel"), "2");
  // Blank and malformed bodies.
  EXPECT_EQ(server.Send("POST", "/sync_tabel", "  \r\n").body,
            R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[]})");
  test::RequestOptions noKey;
  noKey.withKey = false;
  // The key is checked on the head, before the body is read.
  EXPECT_EQ(server.Send("POST", "/sync_tabel", "[1]", noKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");
  EXPECT_EQ(server.Send("POST", "/sync_tabel", "{}", noKey).body,
            R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})");
}

// The trigger logs @pv_flag each time sync_tabel is updated. Sequence: a good POST runs inside the
// bracket (logs 1), then a POST that fails with flag_data "x", then a plain PUT. A log of "1,NULL"
// shows the PUT found the flag cleared.
TEST_F(SyncWrites, TheFlagBracketHoldsOnlyForItsOwnStatement) {
  // A trigger notes @pv_flag as each update of the table sees it.
  RunSql("CREATE TABLE IF NOT EXISTS flag_seen (n INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10));"
         "DELETE FROM flag_seen;"
         "CREATE OR REPLACE TRIGGER sync_tabel_flag BEFORE UPDATE ON sync_tabel FOR EACH ROW "
         "INSERT INTO flag_seen (v) VALUES (IFNULL(@pv_flag, 'NULL'));",
         "vzq_online");
  const char* update = R"({"id":10,"nama_tabel":"t","body":"b","flag_data":1,"keterangan":"k"})";
  EXPECT_EQ(Member(Json(server.Send("POST", "/sync_tabel", update).body), "message").text,
            "Successfully Updated Data!");
  // The bracket's update fails: @pv_flag stays 1 on that session, and the
  // next request, on the same pooled session, must not find it so.
  EXPECT_EQ(server.Send("POST", "/sync_tabel",
                        R"({"id":10,"nama_tabel":"t","body":"b","flag_data":"x","keterangan":"k"})")
                .status,
            500);
  EXPECT_EQ(server.Send("PUT", "/sync_tabel", R"({"id":10,"body":"after"})").status, 200);
  // The failed update never reached the trigger; the PUT has no bracket of its own.
  EXPECT_EQ(test::QueryValue("SELECT GROUP_CONCAT(v ORDER BY n) FROM flag_seen"), "1,NULL");
  // Cleanup runs only if the test reaches this line; the trigger and the log table live in the
  // shared database.
  RunSql("DROP TRIGGER sync_tabel_flag; DROP TABLE flag_seen;", "vzq_online");
}

// Partial updates through PUT. Only the body keys that name columns are set. Unknown keys such as
// "extra" are echoed back but not written.
TEST_F(SyncWrites, PartialUpdateSetsOnlyWhatTheBodyNames) {
  // Only the row key: answered 400 with the body, and last_update is left at its seeded value.
  auto r = server.Send("PUT", "/sync_tabel", R"({"id":10})");
  EXPECT_EQ(r.body, R"({"code":400,"status":false,"message":"There is no Updated Data!","result":[{"id":10}]})");
  EXPECT_EQ(Col("last_update", 10), "2020-01-01 00:00:00");

  r = server.Send("PUT", "/sync_tabel", R"({"id":"10","body":"new body","extra":true})");
  EXPECT_EQ(r.body,
            R"({"code":200,"status":true,"message":"Successfully Updated Data!","result":[{"id":"10","body":"new body","extra":true}]})");
  EXPECT_EQ(Col("body", 10), "new body");
  EXPECT_EQ(Col("nama_tabel", 10), "old");
  EXPECT_EQ(Col("last_update > '2020-01-01'", 10), "1");

  // A blank row key and an empty column value each get the field-required 422. A missing row key
  // or a non-numeric flag_data gets the 500 page.
  EXPECT_EQ(server.Send("PUT", "/sync_tabel", R"({"id":" "})").body,
            R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"id":"The id field is required"}]})");
  EXPECT_EQ(server.Send("PUT", "/sync_tabel", R"({"id":10,"flag_data":""})").body,
            R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"flag_data":"The flag_data field is required"}]})");
  EXPECT_EQ(server.Send("PUT", "/sync_tabel", R"({"body":"x"})").status, 500);  // no row key
  EXPECT_EQ(server.Send("PUT", "/sync_tabel", R"({"id":10,"flag_data":"not a number"})").status, 500);
}

// Forty clients with fifteen requests each, 600 in total. A filtered reply must hold just the
// client's own customer, and an unfiltered one all 42 rows (2 seeded plus 40 added here).
TEST_F(Routes, ConcurrentRequestsNeverSeeEachOthersFilterOrRows) {
  std::string values;
  for (int i = 0; i < 40; ++i) {
    if (i) values += ',';
    values += "('C" + std::to_string(i) + "', 'Nama " + std::to_string(i) + "')";
  }
  // Earlier C rows are deleted first, so a rerun on the same database still totals 42.
  RunSql("DELETE FROM nasabah WHERE NASABAH_ID LIKE 'C%'; INSERT INTO nasabah (NASABAH_ID, NAMA_NASABAH) VALUES " +
             values,
         "vzq_online");
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    // t is captured by value so each thread keeps its own index; the counters and the server are
    // shared by reference.
    threads.emplace_back([&, t] {
      const std::string id = "C" + std::to_string(t);
      for (int i = 0; i < 15; ++i) {
        // Every third request of a client is unfiltered: it must list everyone.
        const bool filtered = i % 3 != 0;
        test::HttpReply r;
        try {
          // A transport exception is counted as wrong and the request is skipped.
          r = server.Send("GET", "/nasabah", filtered ? R"({"nasabah_id":")" + id + "\"}" : "");
        } catch (const std::exception&) {
          ++wrong;
          continue;
        }
        // A 503 counts neither as wrong nor as done; this is why done is only required to exceed
        // 300 of the 600.
        if (r.status == 503) continue;  // over the limit of requests in progress
        const JsonValue v = Json(r.body);
        const auto& rows = Member(v, "result").items;
        if (filtered) {
          if (rows.size() != 1 || Member(rows[0], "NASABAH_ID").text != id) ++wrong;
        } else if (rows.size() != 42) {
          ++wrong;
        }
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(done.load(), 300);
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// The write engines run on descriptions no route of today uses in these
// forms: each case a description, a body, the answer (or the error page) and
// the row the table is left with.
class WriteShapes : public SyncWrites {
 protected:
  // The fixture's own Col (a column of a row) would hide the description's.
  static WriteCol Col(std::string key) { return lumora::Col(std::move(key)); }
  // This overload takes the body key and, separately, the table column it writes.
  static WriteCol Col(std::string key, std::string column) { return lumora::Col(std::move(key), std::move(column)); }
  // The answer, the row and the flag read after one write, compared field by field by each case.
  struct Outcome {
    std::string answer;  // "error page" when the failure escaped
    std::string row;     // nama_tabel|body|flag_data|keterangan of the row, or of row 10
    std::string flag;    // @pv_flag on the request's session afterwards
  };
  // Builds the request by hand with a fixed Date and the key ApiKeyFor derives from it, then calls
  // RunWrite directly, outside HTTP dispatch. Any exception that escapes is recorded as "error
  // page". CONCAT_WS skips NULL columns, so a row with NULL body and flag reads "n|NULL" rather
  // than "n|||NULL".
  Outcome Run(const Write& w, const std::string& body, const std::string& rowWhere = "id = 10") {
    const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
    WebRequest rq{"POST", "/sync_tabel", {{"Date", date}, {"x-api-key", ApiKeyFor(date, test::kSecret)}}, body, true};
    WebResponse rs;
    WebContext ctx(rq, rs, server.services());
    Outcome o;
    try {
      RunWrite(ctx, w);
      o.answer = rs.contentText();
    } catch (const std::exception& e) {
      o.answer = "error page";
    }
    o.row = test::QueryValue("SELECT CONCAT_WS('|', nama_tabel, body, flag_data, IFNULL(keterangan, 'NULL')) "
                             "FROM sync_tabel WHERE " + rowWhere)
                .value_or("no row");
    // @pv_flag is read through the context's MyCon2() after the write. "NULL" means the write
    // never set the flag.
    o.flag = ctx.MyCon2().selectValue("SELECT IFNULL(@pv_flag, 'NULL')", {}).value_or("");
    return o;
  }
};

// Insert cases over three body columns, a NOW() column and a fixed remark. The body's blank
// "initial" key is ignored unless NoExempt is set. With a bracket, a successful insert leaves the
// flag at 0, while a failed statement inside it leaves 1. With no bracket, the flag is never set.
TEST_F(WriteShapes, InsertsAndTheirDepartures) {
  const std::vector<WriteCol> columns = {Col("nama_tabel"), Col("body"),
                                         Col("flag_data"), Sql("last_update", "NOW()"),
                                         Fixed("keterangan", "fixed")};
  const std::string body = R"({"nama_tabel":"n","body":"b","flag_data":3,"initial":""})";
  struct Case {
    const char* what;
    Write w;
    std::string body, answer, row, flag;
  } cases[] = {
      {"flag bracket closed", Insert("sync_tabel", columns).FlagBracket(), body,
       Env(200, true, "Successfully Created Data!", body), "n|b|3|fixed", "0"},
      {"no bracket", Insert("sync_tabel", columns), body,
       Env(200, true, "Successfully Created Data!", body), "n|b|3|fixed", "NULL"},
      {"no exempt key: a blank initial is refused", Insert("sync_tabel", columns).NoExempt(), body,
       test::FieldRequired("initial"), "no row", "NULL"},
      {"no sweep: blank values are stored",
       Insert("sync_tabel", columns).NoSweep(), R"({"nama_tabel":" ","body":"","flag_data":0})",
       Env(200, true, "Successfully Created Data!", R"({"nama_tabel":" ","body":"","flag_data":0})"), " ||0|fixed",
       "NULL"},
      {"a missing key is the error text", Insert("sync_tabel", columns), R"({"nama_tabel":"n","flag_data":3})",
       Env(422, false, "Invalid Parameter! JSON value 'body' not found"), "no row", "NULL"},
      {"a failed statement inside the bracket leaves the flag at 1",
       Insert("sync_tabel", columns).FlagBracket(), R"({"nama_tabel":"n","body":"b","flag_data":"x"})",
       Env(422, false,
           "Invalid Parameter! Incorrect integer value: 'x' for column `vzq_online`.`sync_tabel`.`flag_data` at row 1"),
       "no row", "1"},
      {"uncaught: the error page", Insert("sync_tabel", columns).Uncaught(),
       R"({"nama_tabel":"n","body":"b","flag_data":"x"})", "error page", "no row", "NULL"},
      {"a conversion's own refusal, also for a missing key",
       Insert("sync_tabel", {Col("nama_tabel"),
                             Col("body")
                                 .Convert([](const JsonValue& v) -> std::string {
                                   // Throws for every value, so the case only shows how Refuse
                                   // prefixes the exception text: 'b' gives "Invalid Parameter!
                                   // Bad body: 'b' is not a body".
                                   throw std::invalid_argument("'" + v.text + "' is not a body");
                                 })
                                 .Refuse("Invalid Parameter! Bad body: ")}),
       R"({"nama_tabel":"n","body":"b"})", Env(422, false, "Invalid Parameter! Bad body: 'b' is not a body"), "no row",
       "NULL"},
      {"a derived NULL", Insert("sync_tabel", {Col("nama_tabel"), Derived("keterangan", [](WebContext&) {
                                                  return std::optional<std::string>();
                                                })}),
       R"({"nama_tabel":"n"})", Env(200, true, "Successfully Created Data!", R"({"nama_tabel":"n"})"), "n|NULL",
       "NULL"},
  };
  // "id <> 10" looks only at the row the insert adds. Seeded row 10 never matches, so "no row"
  // means nothing was inserted.
  for (const auto& c : cases) {
    SetUp();
    const Outcome o = Run(c.w, c.body, "id <> 10");
    EXPECT_EQ(o.answer, c.answer) << c.what;
    EXPECT_EQ(o.row, c.row) << c.what;
    EXPECT_EQ(o.flag, c.flag) << c.what;
  }
}

// Update cases against seeded row 10, which reads "old|ob|0|ok". BlankAllowed lets a blank column
// through for the whole write, while AllowBlank applies to one column only, so a blank nama_tabel
// is still refused. With two row keys, "other" matches no row, yet the answer is still a success.
TEST_F(WriteShapes, PartialUpdatesAndTheirDepartures) {
  const std::vector<WriteCol> columns = {Col("nama_tabel"), Col("body"),
                                         Col("keterangan")};
  // One plain update, reused by the cases that need no variation.
  const Write plain = Update("sync_tabel", {Col("id")}, columns);
  struct Case {
    const char* what;
    Write w;
    std::string body, answer, row;
  } cases[] = {
      {"two columns", Update("sync_tabel", {Col("id")}, columns),
       R"({"id":10,"body":"nb","keterangan":"nk"})",
       Env(200, true, "Successfully Updated Data!", R"({"id":10,"body":"nb","keterangan":"nk"})"), "old|nb|0|nk"},
      {"a blank column is refused", plain, R"({"id":10,"body":" "})", test::FieldRequired("body"), "old|ob|0|ok"},
      {"a blank column allowed by the route", Update("sync_tabel", {Col("id")}, columns).BlankAllowed(),
       R"({"id":10,"body":" "})", Env(200, true, "Successfully Updated Data!", R"({"id":10,"body":" "})"),
       "old| |0|ok"},
      {"a blank column allowed for itself",
       Update("sync_tabel", {Col("id")}, {Col("nama_tabel"), Col("body").AllowBlank()}),
       R"({"id":10,"nama_tabel":" ","body":" "})", test::FieldRequired("nama_tabel"), "old|ob|0|ok"},
      {"a blank row key is refused", plain, R"({"id":" ","body":"x"})", test::FieldRequired("id"), "old|ob|0|ok"},
      {"a row key not guarded: the statement matches no row", Update("sync_tabel", {Col("id")}, columns).NoKeyGuard(),
       R"({"id":" ","body":"x"})", Env(200, true, "Successfully Updated Data!", R"({"id":" ","body":"x"})"),
       "old|ob|0|ok"},
      {"no column: 400 with the body", plain, R"({"id":10})",
       Env(400, false, "There is no Updated Data!", R"({"id":10})"), "old|ob|0|ok"},
      {"no column: 400 in the route's words, without the body",
       Update("sync_tabel", {Col("id")}, columns).NoUpdate("There is not Updated Data!", Echo::None),
       R"({"id":10})", Env(400, false, "There is not Updated Data!"), "old|ob|0|ok"},
      {"two row keys", Update("sync_tabel", {Col("id"), Col("nama_tabel")}, {Col("body")}),
       R"({"id":10,"nama_tabel":"other","body":"x"})",
       Env(200, true, "Successfully Updated Data!", R"({"id":10,"nama_tabel":"other","body":"x"})"), "old|ob|0|ok"},
      {"no row key: the error page", plain, R"({"body":"x"})", "error page", "old|ob|0|ok"},
      {"a failed statement, caught", Update("sync_tabel", {Col("id")}, {Col("flag_data")}).Caught(),
       R"({"id":10,"flag_data":"x"})",
       Env(422, false,
           "Invalid Parameter! Incorrect integer value: 'x' for column `vzq_online`.`sync_tabel`.`flag_data` at row 1"),
       "old|ob|0|ok"},
  };
  // Each case starts from a fresh row 10, so one case's update never shows in the next.
  for (const auto& c : cases) {
    SetUp();
    const Outcome o = Run(c.w, c.body);
    EXPECT_EQ(o.answer, c.answer) << c.what;
    EXPECT_EQ(o.row, c.row) << c.what;
  }
}

// Upsert where body is written only on update and keterangan only on insert. Found, id 10 becomes
// "u|ub|0|ok", its remark kept. Not found, the insert writes id, nama_tabel and keterangan; body
// and flag_data stay NULL, so the row reads "i|ik". An update missing body goes to the error page.
TEST_F(WriteShapes, UpsertBranches) {
  const Write w = Upsert("sync_tabel", {Col("id")},
                         {Col("nama_tabel"), Col("body").UpdateOnly(),
                          Col("keterangan").InsertOnly()});
  struct Case {
    const char* what;
    Write w;
    std::string body, answer, where, row;
  } cases[] = {
      {"found: the update's columns only", w, R"({"id":10,"nama_tabel":"u","body":"ub","keterangan":"uk"})",
       Env(200, true, "Successfully Updated Data!", R"({"id":10,"nama_tabel":"u","body":"ub","keterangan":"uk"})"),
       "id = 10", "u|ub|0|ok"},
      {"not found: the key and the insert's columns", w, R"({"id":11,"nama_tabel":"i","body":"ib","keterangan":"ik"})",
       Env(200, true, "Successfully Created Data!", R"({"id":11,"nama_tabel":"i","body":"ib","keterangan":"ik"})"),
       "id = 11", "i|ik"},
      {"insert failure: the error text", w, R"({"id":11,"keterangan":"ik"})",
       Env(422, false, "Invalid Parameter! JSON value 'nama_tabel' not found"), "id = 11", "no row"},
      {"insert failure, nothing caught: the error page", Upsert("sync_tabel", {Col("id")}, {Col("nama_tabel")}).Uncaught(),
       R"({"id":11})", "error page", "id = 11", "no row"},
      {"update failure: the error page", w, R"({"id":10,"nama_tabel":"u"})", "error page", "id = 10", "old|ob|0|ok"},
      {"strict: a missing key the update binds is field-required",
       StrictUpsert("sync_tabel", {Col("id")}, {Col("nama_tabel"), Col("body")}),
       R"({"id":10,"nama_tabel":"u"})", test::FieldRequired("body"), "id = 10", "old|ob|0|ok"},
      {"strict: no key", StrictUpsert("sync_tabel", {Col("id")}, {Col("nama_tabel")}),
       R"({"nama_tabel":"u"})", test::FieldRequired("id"), "id = 10", "old|ob|0|ok"},
  };
  // The where text differs per case, since an insert reads the new id 11 while an update reads row
  // 10.
  for (const auto& c : cases) {
    SetUp();
    const Outcome o = Run(c.w, c.body, c.where);
    EXPECT_EQ(o.answer, c.answer) << c.what;
    EXPECT_EQ(o.row, c.row) << c.what;
  }
}

}  // namespace
}  // namespace lumora
