// The sign-in and the administration reads over HTTP: the login's checks in
// their order, attempts to break out of its statements, and what each list
// selects and how it sends its values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Env;
using test::FieldRequired;
using test::HttpReply;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

// The answer a read gives when it selects no row: HTTP-level success with status true, compared
// whole against the body.
const std::string kEmptyData = Env(200, true, "Empty Data!");
// The answer for a body that cannot be read at all; the login cases get it for an empty body and
// for one of only blanks and a line break.
const std::string kInvalid = Env(422, false, "Invalid Parameter!");

// The row text is passed as objects joined by commas, with no surrounding brackets, as every call
// in this document does; Column reads the same rows back from the envelope's "result" member.
std::string Rows(const std::string& rows) { return Env(200, true, "Successfully Retrieved Data!", rows); }

// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key) {
  // Collects one value per row, so the vector's size is also the number of rows the answer held.
  std::vector<std::string> out;
  ParsedBody b = ParseBody(answer);
  // An answer that is not a JSON object becomes a one-element vector holding the whole answer, so
  // a failing comparison prints what came back instead of an empty list.
  if (b.status != ParsedBody::Status::Object) return {"<not an envelope: " + answer + ">"};
  const JsonValue* result = b.value.find("result");
  // The marker keeps the comparison failing with a readable reason when the envelope has no rows
  // member; empty answers are compared whole against kEmptyData rather than passed through here.
  if (!result) return {"<no result>"};
  for (const auto& row : result->items) {
    const JsonValue* v = row.find(key);
    // A row without the key gives a marker instead of being skipped, so the count and order of the
    // values still match the rows one for one.
    out.push_back(v ? v->text : "<no " + std::string(key) + ">");
  }
  return out;
}

// The database's own current date, so the expected text matches its date formatting; "?" when the
// query yields nothing, which then fails the comparison.
std::string Today() { return QueryValue("SELECT CURDATE()").value_or("?"); }

// One fixture for the whole suite: the schema and rows are loaded once and a single server answers
// every test's requests.
class AdministrationReads : public ::testing::Test {
 protected:
  // Loads the schema, inserts the fixture rows, then starts the server; the user rows cover one
  // case each of blocking (upper-case Y, lower-case y, NULL), expiry (future, yesterday, today,
  // NULL), quoting (a name with a quote and one with a backslash) and a password kept as plain
  // text.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    // The login's statements and the reads change nothing, so the rows are
    // loaded once for every test.
    RunSql(R"(
      INSERT INTO user (user, nik, password, user_id, nama, level, kd_cabang, flg_block, divisi_id,
                        tgl_expired, user_id_induk, reg_id_gcm, email, kode_perk_kas, kode_perk_kas_utama,
                        jabatan, initial, jam_masuk, jam_keluar, is_login, user_code, id_lokasi, kode_area,
                        kode_region, group_menu, fcm_token, last_update) VALUES
        ('ani', 'N001', MD5('rahasia'), 7, 'Ani Lestari', '2', '001 ', 'N', 'OPS',
         CURDATE() + INTERVAL 30 DAY, 1, 'gcm-ani', 'ani@bank.id', '101', '100', 'Teller', 'AL',
         '08:00:00', '16:30:05', 1, '0', 'LOK1', 'AR1', 'RG1', 'MENU1', 'fcm-ani', '2024-03-01 10:00:00'),
        ('blok', 'N002', MD5('rahasia'), 8, 'Blok', '2', '001', 'Y', NULL,
         CURDATE() + INTERVAL 30 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('kecil', 'N003', MD5('rahasia'), 9, 'Kecil', '2', '001', 'y', NULL,
         CURDATE() + INTERVAL 30 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('lewat', 'N004', MD5('rahasia'), 10, 'Lewat', '2', '001', 'N', NULL,
         CURDATE() - INTERVAL 1 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('hariini', 'N005', MD5('rahasia'), 11, 'Hari Ini', '2', '001', NULL, NULL,
         CURDATE(), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('tanpa', 'N006', MD5('rahasia'), 12, 'Tanpa', '2', '001', 'N', NULL,
         NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('O''Brien', 'N007', MD5('kunci'), 13, 'O''Brien', '2', '001', 'N', NULL,
         CURDATE() + INTERVAL 1 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('back\\slash', 'N008', MD5('kunci'), 14, 'Back', '2', '001', 'N', NULL,
         CURDATE() + INTERVAL 1 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00'),
        ('polos', 'N009', 'rahasia', 15, 'Polos', '2', '001', 'N', NULL,
         CURDATE() + INTERVAL 1 DAY, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, '2024-01-01 00:00:00');

      INSERT INTO flg_otorisasi VALUES
        (1, 7, 'KREDIT', 55, '10.0.0.2', 'a@b.id', '0812', 'Mohon otorisasi', '{"a":1}', '2024-03-01',
         '08:05:09', '0', '0', 'Pencairan', NULL, '2024-03-01 08:05:09', 1, NULL),
        (2, 7, 'TABUNGAN', 56, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
        (3, 8, 'KREDIT', 57, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '1', '1', NULL, 'ok', NULL, 0, NULL);

      INSERT INTO sys_pesan VALUES
        (1, 1, 7, 8, '2024-03-01 08:05:09', 'Subjek', 'Kepala', 'Isi / pesan', 1, 'a@b.id', 0, NULL, 1, 1, 0,
         0, 'fcm-1', NULL),
        (2, NULL, 8, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

      INSERT INTO app_kode_kantor (kode_kantor, kode_cabang, kode_cabang_bisnis, nama_kantor, nama_area_kerja,
                                   domisili_hukum, initial, alamat_kantor, kota_kantor, kode_internal,
                                   nama_internal, nama_pimpinan, jabatan_pimpinan, kode_area, kode_region,
                                   latitude, longitude, radius, last_update) VALUES
        ('001', '001', 'B01', 'Pusat', 'Area 1', 'Kota A', 'PST', 'Jl. Satu', 'Kota A', 'I01', 'Internal',
         'Budi', 'Direktur', 'AR1', 'RG1', -6.2, 106.816666, 0.75, '2024-03-01 00:00:00'),
        ('002', '001', 'B02', 'Cabang', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, '2024-01-01 00:00:00');

      INSERT INTO app_kode_unit (kode_unit, kode_cabang, nama_unit, nama_area_kerja, initial, kode_internal,
                                 kode_area, last_update) VALUES
        ('U01', '001', 'Unit Satu', 'Area 1', 'U1', 'I01', 'AR1', '2024-03-01 00:00:00'),
        ('U02', '002', 'Unit Dua', NULL, NULL, NULL, NULL, '2024-01-01 00:00:00');

      INSERT INTO parameter (id, value, keterangan, last_update) VALUES
        ('PORT_API_LUMORAONLINE', '8080', 'port', '2024-03-01 10:11:12'),
        ('FTP_PASSWORD', 'C0FFEE', 'ftp', '2024-03-01 00:00:00'),
        ('PASSWORDDB_ZOVUZI', 'BEEF', 'db', '2024-03-01 00:00:00'),
        ('USERDB_ZOVUZI', 'CAFE', 'db', '2024-03-01 00:00:00'),
        ('FTP_PASSWORD_LOKAL', 'F00D', 'ftp', '2023-02-01 00:00:00'),
        ('ftp_user', 'anon', 'ftp', '2023-02-01 00:00:00'),
        ('OLD_ID', 'x', NULL, '2023-01-01 00:00:00');

      INSERT INTO dazudaze_parameter (id, value, keterangan, render, data, is_group_by, last_update) VALUES
        ('P1', 'v1', 'satu', 'text', 'd1', 'Y', '2024-03-01 00:00:00'),
        ('P2', 'v2', NULL, NULL, NULL, NULL, '2024-01-01 00:00:00');

      INSERT INTO temo_monitor_proses VALUES
        (1, '2024-03-01', '001', 'EOD', 50, 999, 'REK9', 77, '2024-03-01 13:14:15'),
        (2, NULL, '002', 'EOM', 100, NULL, NULL, NULL, NULL);

      INSERT INTO app_update_userid VALUES (1, 'kredit', 'user_id'), (2, 'tabung', 'userid');

      INSERT INTO bpr_user_group VALUES
        (1, 'Teller', '2024-01-10 08:00:00', 7, '2024-02-10 09:30:00', 8, 1),
        (2, 'Admin', '2024-03-10 00:00:00', 7, '2024-04-10 00:00:00', NULL, 0);
      INSERT INTO bpr_user_otorisator VALUES
        (1, 'Kabag', '2024-01-10 08:00:00', 7, '2024-02-10 09:30:00', 8, 1),
        (2, 'Direksi', '2024-03-10 00:00:00', 7, '2024-04-10 00:00:00', NULL, 0);
      INSERT INTO bpr_user_log VALUES
        (1, 7, 'M01', '2024-03-01 08:00:00', 'login', '1.0'),
        (2, 8, 'M02', '2024-03-02 08:00:00', 'logout', '1.0'),
        (3, 7, 'M03', '2024-03-03 08:00:00', NULL, NULL);

      INSERT INTO biaya_tagih_range VALUES
        (1, '2024-01-01', '2024-06-30', 2500),
        (2, '2024-07-01', '2024-12-31', 3000.5),
        (3, '2099-01-01', '2099-12-31', 4000);
    )",
           "vzq_online");
    // The server is created last, only after the schema and every fixture row are in place.
    server_ = std::make_unique<TestServer>();
  }
  // Runs once after the last test of the suite and drops the shared server.
  static void TearDownTestSuite() { server_.reset(); }

  // Every test goes through this helper; the default options leave the request's key as the
  // support code sets it, and the login tests pass other options to send a different key.
  static HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                        const test::RequestOptions& opt = {}) {
    return server_->Send(method, target, body, opt);
  }

  // Shared by all tests of the suite; it is null before SetUpTestSuite and again after
  // TearDownTestSuite.
  static std::unique_ptr<TestServer> server_;
};

// The static member needs this one out-of-class definition.
std::unique_ptr<TestServer> AdministrationReads::server_;

// ------------------------------------------------------------------ login

const std::string kNotFound = Env(422, false, "Maaf, User Name anda tidak ditemukan...!");
// Each refusal is a 422 with status false in the envelope, while the HTTP status stays 200; the
// tests compare the whole body, so the message text must match exactly.
const std::string kBlocked = Env(422, false, "Maaf, User Name anda sudah di blokir...!");
const std::string kExpired = Env(422, false, "Maaf, User Name anda telah expired...!");
const std::string kWrongPassword = Env(422, false, "Maaf, Password yang anda masukkan salah...!");

// Each value goes through AppendJsonString, so a quote or backslash in a name reaches the server
// as plain text inside a valid JSON string; O'Brien and back\slash are sent as the names stored in
// the fixture.
std::string Login(const std::string& user, const std::string& password) {
  std::string body = "{";
  AppendJsonString(body, "username");
  body += ':';
  AppendJsonString(body, user);
  body += ',';
  AppendJsonString(body, "password");
  body += ':';
  AppendJsonString(body, password);
  // The body is always a two-member object, username first, password second.
  return body + "}";
}

// The checks in their order: each case would also fail every later check, so
// the answer shows which check came first.
TEST_F(AdministrationReads, LoginChecksInOrder) {
  // An empty expected answer marks a sign-in that succeeds; its row is checked only by count here,
  // and field by field in a later test.
  struct Case {
    std::string body;
    std::string answer;  // "" when the user signs in
  };
  // The first two bodies are not JSON; a username of one blank counts as missing, and a password
  // of two blanks is refused before the user is looked up. Each later pair differs only in the
  // password, so the same answer for both shows the earlier check decided. The lower-case y of
  // kecil does not block, and tanpa, with no expiry date, is refused as expired.
  const std::vector<Case> cases = {
      {"", kInvalid},
      {"  \r\n", kInvalid},
      {R"({"username":" ","password":""})", FieldRequired("username")},
      {R"({"username":"ani","password":"  "})", FieldRequired("password")},
      // Unknown before the password is looked at.
      {Login("nobody", "salah"), kNotFound},
      {Login("nobody", "rahasia"), kNotFound},
      // Blocked only by an upper-case Y, before expiry and password.
      {Login("blok", "rahasia"), kBlocked},
      {Login("blok", "salah"), kBlocked},
      {Login("kecil", "rahasia"), ""},
      // Expired yesterday; today is still valid; no expiry date never signs in.
      {Login("lewat", "rahasia"), kExpired},
      {Login("lewat", "salah"), kExpired},
      {Login("hariini", "rahasia"), ""},
      {Login("tanpa", "rahasia"), kExpired},
      // The password: its MD5 must be the stored text.
      {Login("ani", "salah"), kWrongPassword},
      {Login("ani", "RAHASIA"), kWrongPassword},
      {Login("ani", "rahasia"), ""},
      {Login("polos", "rahasia"), kWrongPassword},  // stored as sent, not as a digest
      {Login("O'Brien", "kunci"), ""},
      {Login("back\\slash", "kunci"), ""},
  };
  // All cases run against the same rows, since sign-in changes no row.
  for (const auto& c : cases) {
    const HttpReply r = Send("GET", "/loginuser", c.body);
    // Refusals and sign-ins alike come back with HTTP status 200; the outcome is only in the
    // envelope.
    EXPECT_EQ(r.status, 200) << c.body;
    if (c.answer.empty()) {
      // A sign-in selects exactly one row; more rows or an answer that is not an envelope both
      // fail here.
      EXPECT_EQ(Column(r.body, "user").size(), 1u) << c.body << " -> " << r.body;
      // rfind with position 0 can only match at the start, so this is a starts-with test for the
      // success envelope.
      EXPECT_EQ(r.body.rfind(R"({"code":200,"status":true,"message":"Successfully Retrieved Data!")", 0), 0u)
          << c.body;
    } else {
      // Every refusal is the exact envelope, so a changed message or code fails here.
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
}

// Quotes, backslashes and comment marks in the name or the password are only
// text: nothing signs in and nothing is read that the name does not name.
TEST_F(AdministrationReads, LoginInjectionAttempts) {
  // The expected answer tells which check stopped the attempt: kNotFound for the name lookup,
  // kWrongPassword for the password comparison.
  struct Case {
    std::string user, password, answer;
  };
  // Every crafted name is looked up as the literal whole name and is unknown, even where a real
  // user's name comes first. O\'Brien is not the stored O'Brien, so a backslash is not read as an
  // escape. Crafted passwords reach only the digest comparison for ani.
  const std::vector<Case> cases = {
      {"' OR '1'='1", "x", kNotFound},
      {"ani' -- ", "x", kNotFound},
      {"ani'#", "x", kNotFound},
      {"ani' OR flg_block='Y", "rahasia", kNotFound},
      {"\\' OR 1=1 -- ", "x", kNotFound},
      {"ani\\", "rahasia", kNotFound},
      {"O\\'Brien", "kunci", kNotFound},
      {"ani'; DELETE FROM user; -- ", "rahasia", kNotFound},
      {"ani", "') OR ('1'='1", kWrongPassword},
      {"ani", "x') OR 1=1 -- ", kWrongPassword},
      {"ani", "rahasia\\", kWrongPassword},
      {"blok' AND '1'='1", "rahasia", kNotFound},
  };
  // Each case is sent as a well-formed login body, so only the text of the values differs from a
  // normal sign-in.
  for (const auto& c : cases)
    EXPECT_EQ(Send("GET", "/loginuser", Login(c.user, c.password)).body, c.answer) << c.user << " / " << c.password;
  // The nine fixture users are still there, so the DELETE text in a name was never run.
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM user"), "9");
}

TEST_F(AdministrationReads, LoginAnswersTheUsersRowWithoutItsPassword) {
  // The expected expiry is computed by the database, the same way the fixture row set it, so both
  // have the same format and date.
  const std::string expiry = QueryValue("SELECT CURDATE() + INTERVAL 30 DAY").value_or("?");
  // The password field is present but empty, the stored kd_cabang "001 " comes back as "001", and
  // reg_id_gcm, group_menu, fcm_token and last_update are not part of the login row.
  EXPECT_EQ(Send("GET", "/loginuser", Login("ani", "rahasia")).body,
            Rows(R"({"user":"ani","nik":"N001","password":"","user_id":7,"nama":"Ani Lestari","level":"2",)"
                 R"("kd_cabang":"001","flg_block":"N","divisi_id":"OPS","tgl_expired":")" +
                 expiry +
                 R"(","user_id_induk":1,"email":"ani@bank.id","kode_perk_kas":"101","kode_perk_kas_utama":"100",)"
                 R"("jabatan":"Teller","initial":"AL","jam_masuk":"08:00:00","jam_keluar":"16:30:05",)"
                 R"("is_login":1,"user_code":"0","id_lokasi":"LOK1","kode_area":"AR1","kode_region":"RG1"})"));
  // A row of NULLs: numbers 0, times at the zero point.
  EXPECT_EQ(Send("GET", "/loginuser", Login("hariini", "rahasia")).body,
            Rows(R"({"user":"hariini","nik":"N005","password":"","user_id":11,"nama":"Hari Ini","level":"2",)"
                 R"("kd_cabang":"001","flg_block":"","divisi_id":"","tgl_expired":")" +
                 Today() +
                 R"(","user_id_induk":0,"email":"","kode_perk_kas":"","kode_perk_kas_utama":"","jabatan":"",)"
                 R"("initial":"","jam_masuk":"00:00:00","jam_keluar":"00:00:00","is_login":0,"user_code":"",)"
                 R"("id_lokasi":"","kode_area":"","kode_region":""})"));
}

TEST_F(AdministrationReads, LoginRefusals) {
  // A key of 64 'a' characters stands in for a wrong key of the usual length.
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  // A wrong key gets the 401 envelope even with a valid user and password.
  EXPECT_EQ(Send("GET", "/loginuser", Login("ani", "rahasia"), wrongKey).body, Env(401, false, "Unauthorized!"));
  // The key is checked on the head: a body that is JSON and no object gets the 401 too.
  EXPECT_EQ(Send("GET", "/loginuser", "[1]", wrongKey).body, Env(401, false, "Unauthorized!"));
  // A missing key is the error page; another method is not this route's.
  EXPECT_EQ(Send("GET", "/loginuser", R"({"username":"ani"})").status, 500);
  EXPECT_EQ(Send("GET", "/loginuser", R"({"password":"rahasia"})").status, 500);
  // Only the status page's text is checked: another method on the same path does not reach the
  // login.
  EXPECT_EQ(Send("POST", "/loginuser", Login("ani", "rahasia")).body.find("API-Lumora Online") != std::string::npos,
            true);
}

// ------------------------------------------------------------------ users

TEST_F(AdministrationReads, UserList) {
  // Each case lists the user names in the order the answer returns them.
  struct Case {
    std::string body;
    std::vector<std::string> users;
  };
  // With no filter all nine users come back in name order regardless of case, so O'Brien falls
  // between lewat and polos. Filters combine with AND: ani with N002 selects nothing. last_update
  // 2024-02-01 keeps only ani, updated in March, so it is a lower bound; the exact timestamp of
  // ani still matches, so the bound includes equality. A quoted OR in the name matches no user.
  const std::vector<Case> cases = {
      {"", {"ani", "back\\slash", "blok", "hariini", "kecil", "lewat", "O'Brien", "polos", "tanpa"}},
      {R"({"username":"ani"})", {"ani"}},
      {R"({"nik":"N002"})", {"blok"}},
      {R"({"username":"ani","nik":"N002"})", {}},
      {R"({"last_update":"2024-02-01"})", {"ani"}},
      {R"({"nik":"N001","last_update":"2024-03-01 10:00:00"})", {"ani"}},
      {R"({"username":"' OR '1'='1"})", {}},
  };
  for (const auto& c : cases) {
    const std::string body = Send("GET", "/users", c.body).body;
    // Empty answers are compared whole, since Column on kEmptyData would give nothing useful to
    // compare.
    if (c.users.empty())
      EXPECT_EQ(body, kEmptyData) << c.body;
    else
      EXPECT_EQ(Column(body, "user"), c.users) << c.body;
  }
  // An empty nik is refused as missing rather than read as no filter.
  EXPECT_EQ(Send("GET", "/users", R"({"nik":""})").body, FieldRequired("nik"));
  // The list row differs from the login row: it has group_menu and fcm_token, puts the area codes
  // before id_lokasi, and has neither is_login nor user_code.
  EXPECT_EQ(Send("GET", "/users", R"({"username":"ani"})").body,
            Rows(R"({"user":"ani","nik":"N001","password":"","user_id":7,"nama":"Ani Lestari","level":"2",)"
                 R"("kd_cabang":"001","flg_block":"N","divisi_id":"OPS","tgl_expired":")" +
                 QueryValue("SELECT CURDATE() + INTERVAL 30 DAY").value_or("?") +
                 R"(","user_id_induk":1,"email":"ani@bank.id","kode_perk_kas":"101","kode_perk_kas_utama":"100",)"
                 R"("jabatan":"Teller","initial":"AL","jam_masuk":"08:00:00","jam_keluar":"16:30:05",)"
                 R"("kode_area":"AR1","kode_region":"RG1","id_lokasi":"LOK1","group_menu":"MENU1",)"
                 R"("fcm_token":"fcm-ani"})"));
  // No password goes out, whoever is listed.
  for (const auto& p : Column(Send("GET", "/users").body, "password")) EXPECT_EQ(p, "");
  // A NULL expiry date comes out as "1899-12-30" in this list, the same zero point the other reads
  // use.
  EXPECT_EQ(Send("GET", "/users", R"({"username":"tanpa"})").body.find(R"("tgl_expired":"1899-12-30")") !=
                std::string::npos,
            true);
}

// ------------------------------------------------ authorisations, messages

TEST_F(AdministrationReads, AuthorisationRequests) {
  // Each case lists the ids of the authorisation rows selected, in the order answered.
  struct Case {
    std::string body;
    std::vector<std::string> ids;
  };
  // The filters combine with AND; user_id 8 narrows the two KREDIT rows to row 3, and id_modul
  // sent as the string "56" still selects the row stored as 56. Id 1 with module TABUNGAN matches
  // no row.
  const std::vector<Case> cases = {
      {"", {"1", "2", "3"}},
      {R"({"id":2})", {"2"}},
      {R"({"modul":"KREDIT"})", {"1", "3"}},
      {R"({"modul":"KREDIT","user_id":8})", {"3"}},
      {R"({"id_modul":"56"})", {"2"}},
      {R"({"id":1,"modul":"TABUNGAN"})", {}},
  };
  for (const auto& c : cases) {
    const std::string body = Send("GET", "/getotorisasi", c.body).body;
    if (c.ids.empty())
      EXPECT_EQ(body, kEmptyData) << c.body;
    else
      EXPECT_EQ(Column(body, "id"), c.ids) << c.body;
  }
  // The stored JSON text in pesan_json is sent as a string with its quotes escaped, not as nested
  // JSON; NULL keterangan and error_msg become "".
  EXPECT_EQ(Send("GET", "/getotorisasi", R"({"id":1})").body,
            Rows(R"({"id":1,"user_id":7,"modul":"KREDIT","id_modul":55,"ip":"10.0.0.2","email":"a@b.id",)"
                 R"("no_hp":"0812","pesan":"Mohon otorisasi","pesan_json":"{\"a\":1}","tgl":"2024-03-01",)"
                 R"("jam":"08:05:09","approval":"0","otorisasi":"0","subject":"Pencairan","keterangan":"",)"
                 R"("waktu_otorisasi":"2024-03-01 08:05:09","sent_android":1,"error_msg":""})"));
  // A row of NULLs: the date becomes "1899-12-30", the time "00:00:00", the date-time both
  // together, and sent_android 0.
  EXPECT_EQ(Send("GET", "/getotorisasi", R"({"id":2})").body,
            Rows(R"({"id":2,"user_id":7,"modul":"TABUNGAN","id_modul":56,"ip":"","email":"","no_hp":"",)"
                 R"("pesan":"","pesan_json":"","tgl":"1899-12-30","jam":"00:00:00","approval":"","otorisasi":"",)"
                 R"("subject":"","keterangan":"","waktu_otorisasi":"1899-12-30 00:00:00","sent_android":0,)"
                 R"("error_msg":""})"));
  // A module of one blank is refused as missing.
  EXPECT_EQ(Send("GET", "/getotorisasi", R"({"modul":" "})").body, FieldRequired("modul"));
  // PUT on the path gets the status page, not the read.
  EXPECT_EQ(Send("PUT", "/getotorisasi", R"({"id":1})").body.find("API-Lumora Online") != std::string::npos, true);
}

// Two fixture rows, one filled and one all NULL apart from id and user_id.
TEST_F(AdministrationReads, Messages) {
  // With no filter both rows come back in id order.
  EXPECT_EQ(Column(Send("GET", "/sys_pesan").body, "id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(Send("GET", "/sys_pesan", R"({"user_id":8})").body, "id"), (std::vector<std::string>{"2"}));
  // Row 1 belongs to user 7, so asking for id 1 with user 8 selects nothing: the filters combine
  // with AND.
  EXPECT_EQ(Send("GET", "/sys_pesan", R"({"id":1,"user_id":8})").body, kEmptyData);
  // The slash inside the message comes back escaped as "\/", so the expected text must carry the
  // escape.
  EXPECT_EQ(Send("GET", "/sys_pesan", R"({"id":1})").body,
            Rows(R"({"id":1,"id_flg_otorisasi":1,"user_id":7,"user_id_request":8,"waktu":"2024-03-01 08:05:09",)"
                 R"("subject":"Subjek","header":"Kepala","pesan":"Isi \/ pesan","via_email":1,"email_to":"a@b.id",)"
                 R"("via_sms":0,"sms_to":"","via_android":1,"flg_aktif":1,"flg_sent":0,"sudah_dibaca":0,)"
                 R"("fcm_token":"fcm-1","error_msg":""})"));
  // NULL counts and flags become 0, and the NULL time becomes "1899-12-30 00:00:00".
  EXPECT_EQ(Send("GET", "/sys_pesan", R"({"id":2})").body,
            Rows(R"({"id":2,"id_flg_otorisasi":0,"user_id":8,"user_id_request":0,"waktu":"1899-12-30 00:00:00",)"
                 R"("subject":"","header":"","pesan":"","via_email":0,"email_to":"","via_sms":0,"sms_to":"",)"
                 R"("via_android":0,"flg_aktif":0,"flg_sent":0,"sudah_dibaca":0,"fcm_token":"","error_msg":""})"));
}

// ------------------------------------------------ offices and parameters

TEST_F(AdministrationReads, Offices) {
  // Two paths share this table of cases; the target decides which code member identifies a row.
  struct Case {
    std::string target, body;
    std::vector<std::string> codes;
  };
  // kode_cabang 001 selects both offices, since office 002 also belongs to branch 001. For units,
  // last_update 2024-03-01 still selects U01, updated at midnight that day, so the lower bound
  // includes equality, while U02 with that bound selects nothing.
  const std::vector<Case> cases = {
      {"/kantor", "", {"001", "002"}},
      {"/kantor", R"({"kode_cabang":"001"})", {"001", "002"}},
      {"/kantor", R"({"kode_kantor":"002","kode_cabang_bisnis":"B02"})", {"002"}},
      {"/kantor", R"({"kode_kantor":"001","kode_cabang_bisnis":"B02"})", {}},
      {"/kantor", R"({"last_update":"2024-02-01"})", {"001"}},
      {"/kantorunit", "", {"U01", "U02"}},
      {"/kantorunit", R"({"kode_cabang":"002"})", {"U02"}},
      {"/kantorunit", R"({"kode_unit":"U01","last_update":"2024-03-01"})", {"U01"}},
      {"/kantorunit", R"({"kode_unit":"U02","last_update":"2024-03-01"})", {}},
  };
  for (const auto& c : cases) {
    const std::string body = Send("GET", c.target, c.body).body;
    // Offices are identified by kode_kantor, units by kode_unit.
    const char* key = c.target == "/kantor" ? "kode_kantor" : "kode_unit";
    if (c.codes.empty())
      EXPECT_EQ(body, kEmptyData) << c.target << ' ' << c.body;
    else
      EXPECT_EQ(Column(body, key), c.codes) << c.target << ' ' << c.body;
  }
  // Latitude, longitude and radius are sent as JSON numbers and become 0 when NULL; every other
  // NULL becomes "". The answer has no last_update member.
  EXPECT_EQ(Send("GET", "/kantor").body,
            Rows(R"({"kode_kantor":"001","kode_cabang":"001","kode_cabang_bisnis":"B01","nama_kantor":"Pusat",)"
                 R"("nama_area_kerja":"Area 1","domisili_hukum":"Kota A","initial":"PST","alamat_kantor":"Jl. Satu",)"
                 R"("kota_kantor":"Kota A","kode_internal":"I01","nama_internal":"Internal","nama_pimpinan":"Budi",)"
                 R"("jabatan_pimpinan":"Direktur","kode_area":"AR1","kode_region":"RG1","latitude":-6.2,)"
                 R"("longitude":106.816666,"radius":0.75},)"
                 R"({"kode_kantor":"002","kode_cabang":"001","kode_cabang_bisnis":"B02","nama_kantor":"Cabang",)"
                 R"("nama_area_kerja":"","domisili_hukum":"","initial":"","alamat_kantor":"","kota_kantor":"",)"
                 R"("kode_internal":"","nama_internal":"","nama_pimpinan":"","jabatan_pimpinan":"","kode_area":"",)"
                 R"("kode_region":"","latitude":0,"longitude":0,"radius":0})"));
  // The unit row carries no last_update either, although it is used as a filter.
  EXPECT_EQ(Send("GET", "/kantorunit", R"({"kode_unit":"U01"})").body,
            Rows(R"({"kode_unit":"U01","kode_cabang":"001","nama_unit":"Unit Satu","nama_area_kerja":"Area 1",)"
                 R"("initial":"U1","kode_internal":"I01","kode_area":"AR1"})"));
  // An empty kode_cabang_bisnis is refused as missing, not read as no filter.
  EXPECT_EQ(Send("GET", "/kantor", R"({"kode_cabang_bisnis":""})").body, FieldRequired("kode_cabang_bisnis"));
}

// The parameter read sends last_update as a date only; 10:11:12 is dropped from the port row.
TEST_F(AdministrationReads, Parameters) {
  EXPECT_EQ(Send("GET", "/getparameter", R"({"id":"PORT_API_LUMORAONLINE"})").body,
            Rows(R"({"id":"PORT_API_LUMORAONLINE","value":"8080","keterangan":"port","last_update":"2024-03-01"})"));
  // An unknown id selects nothing rather than failing.
  EXPECT_EQ(Send("GET", "/getparameter", R"({"id":"NO_SUCH_ID"})").body, kEmptyData);
  // Stored credentials are not sent.
  EXPECT_EQ(Send("GET", "/getparameter", R"({"last_update":"2024-02-01"})").body,
            Rows(R"({"id":"FTP_PASSWORD","value":"","keterangan":"ftp","last_update":"2024-03-01"},)"
                 R"({"id":"PASSWORDDB_ZOVUZI","value":"","keterangan":"db","last_update":"2024-03-01"},)"
                 R"({"id":"PORT_API_LUMORAONLINE","value":"8080","keterangan":"port","last_update":"2024-03-01"},)"
                 R"({"id":"USERDB_ZOVUZI","value":"","keterangan":"db","last_update":"2024-03-01"})"));
  // With both filters, FTP_PASSWORD_LOKAL is selected because its 2023-02-01 update falls after
  // the bound, and its value is still blanked.
  EXPECT_EQ(Send("GET", "/getparameter", R"({"last_update":"2023-01-15","id":"FTP_PASSWORD_LOKAL"})").body,
            Rows(R"({"id":"FTP_PASSWORD_LOKAL","value":"","keterangan":"ftp","last_update":"2023-02-01"})"));
  // The lower-case ftp_user also comes back with an empty value.
  EXPECT_EQ(Send("GET", "/getparameter", R"({"id":"ftp_user"})").body,
            Rows(R"({"id":"ftp_user","value":"","keterangan":"ftp","last_update":"2023-02-01"})"));
  // POST on this path gets the status page, even for a credential id.
  EXPECT_EQ(Send("POST", "/getparameter", R"({"id":"FTP_PASSWORD"})").body.find("API-Lumora Online") !=
                std::string::npos,
            true);

  // The other parameter table answers without a last_update member; the bound keeps P1, updated in
  // March, and drops P2, updated in January.
  EXPECT_EQ(Send("GET", "/Singkrontabel", R"({"last_update":"2024-02-01"})").body,
            Rows(R"({"id":"P1","value":"v1","keterangan":"satu","render":"text","data":"d1","is_group_by":"Y"})"));
  // With no filter both rows come back in id order.
  EXPECT_EQ(Column(Send("GET", "/Singkrontabel").body, "id"), (std::vector<std::string>{"P1", "P2"}));
  // NULL columns of P2 become "".
  EXPECT_EQ(Send("GET", "/Singkrontabel", R"({"id":"P2"})").body,
            Rows(R"({"id":"P2","value":"v2","keterangan":"","render":"","data":"","is_group_by":""})"));
}

// ------------------------------------------------------------- monitor

TEST_F(AdministrationReads, ProcessMonitor) {
  // Each case lists the ids of the process rows selected, in the order answered.
  struct Case {
    std::string body;
    std::vector<std::string> ids;
  };
  // Filters combine with AND: progress 100 matches row 2, but its connection_id is NULL, so adding
  // "77" selects nothing. jml_record is not read as a filter, so it leaves both rows in.
  const std::vector<Case> cases = {
      {"", {"1", "2"}},
      {R"({"proses":"EOD","last_update":"2024-03-01"})", {"1"}},
      {R"({"kode_kantor":"002"})", {"2"}},
      {R"({"progress":100,"connection_id":"77"})", {}},
      {R"({"tgl_trans":"2024-03-01"})", {"1"}},
      {R"({"jml_record":"999"})", {"1", "2"}},  // not one of the filters
  };
  // The rows are fixed, so each case selects the same rows whichever order the cases run in.
  for (const auto& c : cases) {
    const std::string body = Send("GET", "/temo_monitor_proses", c.body).body;
    if (c.ids.empty())
      EXPECT_EQ(body, kEmptyData) << c.body;
    else
      EXPECT_EQ(Column(body, "id"), c.ids) << c.body;
  }
  // progress and connection_id are sent as strings, jml_record is left out, last_update keeps only
  // its date, and NULL dates become "1899-12-30".
  EXPECT_EQ(Send("GET", "/temo_monitor_proses").body,
            Rows(R"({"id":1,"tgl_trans":"2024-03-01","kode_kantor":"001","proses":"EOD","progress":"50",)"
                 R"("last_no_rek":"REK9","connection_id":"77","last_update":"2024-03-01"},)"
                 R"({"id":2,"tgl_trans":"1899-12-30","kode_kantor":"002","proses":"EOM","progress":"100",)"
                 R"("last_no_rek":"","connection_id":"","last_update":"1899-12-30"})"));
}

// ------------------------------------------------------ user administration

// The date bounds: the groups' read fails on a date it cannot read, the
// authorisers' read refuses it, the billing ranges' read takes the current
// date-time instead.
TEST_F(AdministrationReads, UserAdministrationFiltersAndDateStyles) {
  // A case gives either the ids selected or, with ids empty, the exact answer; a status other than
  // 200 skips the body entirely.
  struct Case {
    std::string target, body;
    std::vector<std::string> ids;  // rows selected
    std::string answer = {};       // the exact answer otherwise
    int status = 200;
  };
  // The refused value is quoted back inside the message, so the expected text repeats it.
  const std::string kBadLastUpdate =
      Env(422, false, "Invalid last_update format! '13/01/2024' is not a valid date and time");
  // Dates here are month/day/year. For groups, create_date 03/01/2024 keeps only group 2, created
  // on March 10, and last_update 03/01/2024 keeps only group 1, changed on February 10; 2/10/2024
  // 09:30 equals group 1's change time and still keeps it, so both bounds include equality. An ISO
  // date or a month of 13 gives status 500 for groups. For authorisers both bounds are lower
  // bounds: last_update 3/1/2024 drops row 1, changed on February 10. Billing ranges accept an ISO
  // start; with an unreadable bound taken as now, only row 3, starting in 2099, lies after it, and
  // rows 1 and 2 end before it.
  const std::vector<Case> cases = {
      {"/app_update_userid", "", {"1", "2"}},
      {"/app_update_userid", R"({"table_id":2})", {"2"}},
      {"/app_update_userid", R"({"table_id":"3"})", {}, kEmptyData},
      // Groups: created at or after, changed at or before.
      {"/bpr_user_group", "", {"1", "2"}},
      {"/bpr_user_group", R"({"create_date":"03/01/2024"})", {"2"}},
      {"/bpr_user_group", R"({"last_update":"03/01/2024"})", {"1"}},
      {"/bpr_user_group", R"({"create_date":"1/1/2024","last_update":"2/10/2024 09:30"})", {"1"}},
      {"/bpr_user_group", R"({"group_id":2,"last_update":"12/31/2024"})", {"2"}},
      {"/bpr_user_group", R"({"create_date":"2024-03-01"})", {}, "", 500},
      {"/bpr_user_group", R"({"last_update":"13/01/2024"})", {}, "", 500},
      // Authorisers: both bounds from below; a date that does not read is refused.
      {"/bpr_user_otorisator", "", {"1", "2"}},
      {"/bpr_user_otorisator", R"({"last_update":"03/01/2024"})", {"2"}},
      {"/bpr_user_otorisator", R"({"create_date":"1/1/2024","last_update":"3/1/2024"})", {"2"}},
      {"/bpr_user_otorisator", R"({"otorisator_id":1,"create_date":"01/10/2024 08:00:00"})", {"1"}},
      {"/bpr_user_otorisator", R"({"last_update":"13/01/2024"})", {}, kBadLastUpdate},
      {"/bpr_user_otorisator", R"({"create_date":"abc"})", {},
       Env(422, false, "Invalid create_date format! 'abc' is not a valid date and time")},
      // The date is quoted whole, a NUL byte and what follows it too.
      {"/bpr_user_otorisator", R"({"create_date":"1/1/2024\u0000x"})", {},
       Env(422, false, R"(Invalid create_date format! '1/1/2024\u0000x' is not a valid date and time)")},
      {"/bpr_user_otorisator", R"({"last_update":""})", {}, FieldRequired("last_update")},
      // User log: times as sent, compared by the database.
      {"/bpr_user_log", "", {"1", "2", "3"}},
      {"/bpr_user_log", R"({"user_id":7})", {"1", "3"}},
      {"/bpr_user_log", R"({"waktu":"2024-03-02","user_id":7})", {"3"}},
      {"/bpr_user_log", R"({"id":2,"waktu":"2024-03-02 08:00:00"})", {"2"}},
      // Billing ranges: inside the window; a bound that does not read is now.
      {"/biaya_tagih_range", "", {"1", "2", "3"}},
      {"/biaya_tagih_range", R"({"tgl_mulai":"01/01/2024","tgl_akhir":"12/31/2024"})", {"1", "2"}},
      {"/biaya_tagih_range", R"({"tgl_mulai":"2024-07-01"})", {"2", "3"}},
      {"/biaya_tagih_range", R"({"tgl_akhir":"06/30/2024"})", {"1"}},
      {"/biaya_tagih_range", R"({"tgl_akhir":"abc"})", {"1", "2"}},
      {"/biaya_tagih_range", R"({"tgl_mulai":"abc"})", {"3"}},  // only the range yet to come
      {"/biaya_tagih_range", R"({"id":3,"tgl_mulai":"01/01/2024"})", {"3"}},
  };
  // Each case is one request whose HTTP status is checked first.
  for (const auto& c : cases) {
    const HttpReply r = Send("GET", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << ' ' << c.body;
    // A failed status carries no envelope to compare, so the body check is skipped.
    if (c.status != 200) continue;
    if (c.ids.empty())
      EXPECT_EQ(r.body, c.answer) << c.target << ' ' << c.body;
    else
      EXPECT_EQ(Column(r.body, c.target == "/app_update_userid"      ? "table_id"
                               : c.target == "/bpr_user_group"       ? "group_id"
                               : c.target == "/bpr_user_otorisator"  ? "otorisator_id"
                                                                     : "id"),
                c.ids)
          << c.target << ' ' << c.body;
  }
}

// These reads send every value as a string, numbers included. Dates come back as month/day/year
// with the slashes escaped, and the time is kept only when it is not midnight: group 1 keeps
// 08:00:00 while authoriser 2 shows only its date. NULLs such as update_by, ket and AppVer become
// "".
TEST_F(AdministrationReads, UserAdministrationRowsAsFieldText) {
  // table_id is stored as a number but sent as the string "1".
  EXPECT_EQ(Send("GET", "/app_update_userid", R"({"table_id":1})").body,
            Rows(R"({"table_id":"1","table_name":"kredit","field_name":"user_id"})"));
  EXPECT_EQ(Send("GET", "/bpr_user_group", R"({"group_id":1})").body,
            Rows(R"({"group_id":"1","group_name":"Teller","create_date":"01\/10\/2024 08:00:00","create_by":"7",)"
                 R"("last_update":"02\/10\/2024 09:30:00","update_by":"8","flg_aktif":"1"})"));
  EXPECT_EQ(Send("GET", "/bpr_user_otorisator", R"({"otorisator_id":2})").body,
            Rows(R"({"otorisator_id":"2","otorisator_name":"Direksi","create_date":"03\/10\/2024",)"
                 R"("create_by":"7","last_update":"04\/10\/2024","update_by":"","flg_aktif":"0"})"));
  EXPECT_EQ(Send("GET", "/bpr_user_log", R"({"id":3})").body,
            Rows(R"({"id":"3","user_id":"7","kd_menu":"M03","waktu":"03\/03\/2024 08:00:00","ket":"","AppVer":""})"));
  // The amount keeps its fraction as text, "3000.5", and the range dates carry no time.
  EXPECT_EQ(Send("GET", "/biaya_tagih_range", R"({"id":2})").body,
            Rows(R"({"id":"2","tgl_mulai":"07\/01\/2024","tgl_akhir":"12\/31\/2024","jumlah":"3000.5"})"));
}

}  // namespace
}  // namespace lumora
