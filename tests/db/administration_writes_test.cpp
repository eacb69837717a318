// The administration writes over HTTP: each case is a request, its exact
// answer and the rows after it. Users, authorisation requests, messages,
// trust entries, the process monitor, the user administration and the
// billing ranges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/Json.h"
#include "framework/util/TemolabsVAR.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Obj;
using test::Pairs;
using test::Str;
using test::With;
using test::Without;

using test::Echo;
using test::Env;
using test::FieldRequired;
using test::HttpReply;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

// The exact reply body expected when a write is refused without any detail text; Env is compared
// as a whole string, so code, status flag and message must all match.
const std::string kInvalid = Env(422, false, "Invalid Parameter!");
const std::string kCreated = "Successfully Created Data!";
const std::string kUpdated = "Successfully Updated Data!";

// Builds the refusal whose message carries a detail after one space, e.g. ErrorText("JSON value
// 'pesan' not found") expects the message "Invalid Parameter! JSON value 'pesan' not found".
std::string ErrorText(const std::string& what) { return Env(422, false, "Invalid Parameter! " + what); }


// Reads the first value of an SQL query as text and turns an empty result into "<no row>", so a
// row that was never written can be compared with EXPECT_EQ like any other value.
std::string Value(const std::string& sql) { return QueryValue(sql).value_or("<no row>"); }

// One server serves every test of the suite; only the rows are reset, by SetUp, which the
// table-driven tests also call by hand before each case.
class AdministrationWrites : public ::testing::Test {
 protected:
  // The schema has to be loaded before the server is built, because the server runs against that
  // database.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    server_ = std::make_unique<TestServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Every test starts from the same rows (the tables whose ids the tests
  // read count from 1 again).
  void SetUp() override {
    // TRUNCATE restarts the auto-increment ids, so the first row a test inserts into flg_otorisasi
    // or sys_pesan gets id 2, and the four trust rows get ids 1 to 4 in the order listed. The last
    // trust user is stored with its quotes, as x' OR '1'='1, and the seed password is the
    // database's own MD5 digest.
    RunSql(R"(
      DELETE FROM user;
      INSERT INTO user (user, nik, password, user_id, nama, level, kd_cabang, flg_block, tgl_expired, initial)
        VALUES ('ani', 'N001', MD5('rahasia'), 7, 'Ani', '2', '001', 'N', '2099-12-31', 'AL');
      DELETE FROM app_kode_kantor;
      INSERT INTO app_kode_kantor (kode_kantor, kode_area, kode_region) VALUES ('001', 'AR1', 'RG1');
      TRUNCATE TABLE flg_otorisasi;
      INSERT INTO flg_otorisasi (id, user_id, modul, id_modul, approval, otorisasi, waktu_otorisasi)
        VALUES (1, 7, 'KREDIT', 55, '0', '0', '2024-01-01 00:00:00');
      TRUNCATE TABLE sys_pesan;
      INSERT INTO sys_pesan (id, user_id, subject, pesan, flg_aktif) VALUES (1, 7, 'Lama', 'Isi lama', 1);
      TRUNCATE TABLE trust;
      INSERT INTO trust (user) VALUES ('ani'), ('ani'), ('budi'), ('x'' OR ''1''=''1');
      DELETE FROM temo_monitor_proses;
      INSERT INTO temo_monitor_proses VALUES (1, '2024-03-01', '001', 'EOD', 50, 999, 'REK9', 77,
                                              '2024-03-01 13:14:15');
      DELETE FROM app_update_userid;
      INSERT INTO app_update_userid VALUES (1, 'kredit', 'user_id');
      DELETE FROM bpr_user_group;
      INSERT INTO bpr_user_group VALUES (1, 'Teller', '2024-01-10 08:00:00', 7, '2024-02-10 09:30:00', 8, 1);
      DELETE FROM bpr_user_otorisator;
      INSERT INTO bpr_user_otorisator VALUES (1, 'Kabag', '2024-01-10 08:00:00', 7, '2024-02-10 09:30:00', 8, 1);
      DELETE FROM biaya_tagih_range;
      INSERT INTO biaya_tagih_range VALUES (1, '2024-01-01', '2024-06-30', 2500);
    )",
           "vzq_online");
  }

  // Forwards to the shared server; the default options are the ones FrameOfEveryWrite treats as
  // the right key, and an empty body is the default.
  static HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                        const test::RequestOptions& opt = {}) {
    return server_->Send(method, target, body, opt);
  }

  static std::unique_ptr<TestServer> server_;
};

// The static member needs this out-of-class definition; it stays null until SetUpTestSuite runs.
std::unique_ptr<TestServer> AdministrationWrites::server_;

// Every write: the frame before its own rules.
TEST_F(AdministrationWrites, FrameOfEveryWrite) {
  // Every write route of this suite, each checked against the same frame before any of its own
  // field rules.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"POST", "/users"},          {"PUT", "/users"},
      {"POST", "/otorisasi"},      {"PUT", "/otorisasi"},
      {"POST", "/kirimpesan"},     {"POST", "/sys_pesan"},
      {"PUT", "/sys_pesan"},       {"DELETE", "/trust"},
      {"POST", "/temo_monitor_proses"}, {"PUT", "/temo_monitor_proses"},
      {"POST", "/app_update_userid"},   {"PUT", "/app_update_userid"},
      {"POST", "/bpr_user_group"},      {"PUT", "/bpr_user_group"},
      {"POST", "/bpr_user_otorisator"}, {"PUT", "/bpr_user_otorisator"},
      {"POST", "/biaya_tagih_range"},   {"PUT", "/biaya_tagih_range"},
  };
  // A key of 64 'a' characters stands for a key the server does not accept.
  test::RequestOptions wrongKey;
  wrongKey.key = std::string(64, 'a');
  for (const auto& [method, target] : writes) {
    const std::string what = method + " " + target;
    // An empty body and a body of only spaces, tabs and line breaks are refused alike.
    EXPECT_EQ(Send(method, target, "").body, kInvalid) << what;
    EXPECT_EQ(Send(method, target, " \t\r\n").body, kInvalid) << what;
    // A body that is not a JSON object runs nothing, once the key is right.
    for (const char* body : {"username=ani", "[1]", R"({"id":1}])", R"("text")", "5", "null"})
      EXPECT_EQ(Send(method, target, body).body, kInvalid) << what << ' ' << body;
    // With the wrong key the answer is 401 even for "[1]", which the right key would refuse as
    // 422, so the key is checked before the body's shape.
    EXPECT_EQ(Send(method, target, R"({"id":1})", wrongKey).body, Env(401, false, "Unauthorized!")) << what;
    EXPECT_EQ(Send(method, target, "[1]", wrongKey).body, Env(401, false, "Unauthorized!")) << what;
  }
  // DELETE /trust was sent many times above; all four trust rows remaining shows that none of the
  // refused bodies deleted anything.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM trust"), "4");
  // Methods the routes do not serve.
  EXPECT_EQ(Send("DELETE", "/sys_pesan").status, 200);
  EXPECT_EQ(Send("DELETE", "/sys_pesan").body, "");
  EXPECT_EQ(Send("GET", "/trust").status, 400);
  EXPECT_EQ(Send("GET", "/kirimpesan").status, 400);
  EXPECT_EQ(Send("DELETE", "/users").status, 400);
}

// ------------------------------------------------------------------ users

const Pairs kNewUser = {
    {"username", Str("budi")},     {"nik", Str("N002")},       {"password", Str("6a0f3d0f3f0c")},
    {"user_id", "8"},              {"nama", Str("Budi")},      {"kd_cabang", Str("001")},
    {"divisi_id", Str("OPS")},     {"tgl_expired", Str("2025-12-31")}, {"user_id_induk", "7"},
    {"email", Str("b@bank.id")},   {"jabatan", Str("Teller")}, {"initial", Str("")},
    {"jam_masuk", Str("08:00")},   {"jam_keluar", Str("16:00:00")},    {"id_lokasi", Str("LOK1")},
    {"group_menu", Str("MENU1")},  {"reg_id_gcm", Str("gcm-1")}, {"fcm_token", Str("fcm-1")},
};

// CONCAT_WS leaves out NULL arguments, so nullable columns are wrapped in IFNULL to keep the field
// positions; an empty string still shows as nothing between two bars, e.g. "Teller||08:00:00" is
// an empty initial, not a NULL one.
const char* kUserRow =
    "SELECT CONCAT_WS('|', user, nik, password, user_id, nama, level, kd_cabang, flg_block, divisi_id, tgl_expired,"
    " user_id_induk, email, jabatan, IFNULL(initial, 'NULL'), jam_masuk, jam_keluar, is_login, user_code,"
    " id_lokasi, IFNULL(kode_area, 'NULL'), IFNULL(kode_region, 'NULL'), reg_id_gcm, group_menu,"
    " IFNULL(fcm_token, 'NULL')) FROM user WHERE user = 'budi'";

// Each case posts a full user body and then reads the stored row of 'budi'; the echo and the row
// together show which sent values were taken, replaced or added.
TEST_F(AdministrationWrites, UserCreate) {
  struct Case {
    std::string what;
    Pairs body;
    std::string answer;  // "" for the echo of a created user
    std::string row;     // the stored row, "<no row>" when nothing was written
  };
  // The common prefix of the stored row: the password is stored exactly as sent, level is '2' and
  // flg_block 'N' whatever is sent, jam_masuk "08:00" reads back as "08:00:00", and is_login and
  // user_code are 0.
  const std::string stored =
      "budi|N002|6a0f3d0f3f0c|8|Budi|2|001|N|OPS|2025-12-31|7|b@bank.id|Teller||08:00:00|16:00:00|0|0|LOK1|";
  // kode_area and kode_region come from the app_kode_kantor row of kd_cabang: '001' gives AR1|RG1,
  // while '009' and "0'1" have no such row and store two empty strings. fcm_token is optional and
  // stored as NULL when left out, but reg_id_gcm and initial must be present. A blank value is
  // refused under any key, even "catatan", which is no column, yet the "" of initial in kNewUser
  // is accepted.
  const std::vector<Case> cases = {
      {"fixed values and the office's codes", kNewUser, "", stored + "AR1|RG1|gcm-1|MENU1|fcm-1"},
      {"an office without a row", With(kNewUser, "kd_cabang", Str("009")), "",
       "budi|N002|6a0f3d0f3f0c|8|Budi|2|009|N|OPS|2025-12-31|7|b@bank.id|Teller||08:00:00|16:00:00|0|0|LOK1|"
       "||gcm-1|MENU1|fcm-1"},
      {"an office code holding a quote", With(kNewUser, "kd_cabang", Str("0'1")), "",
       "budi|N002|6a0f3d0f3f0c|8|Budi|2|0'1|N|OPS|2025-12-31|7|b@bank.id|Teller||08:00:00|16:00:00|0|0|LOK1|"
       "||gcm-1|MENU1|fcm-1"},
      {"no push token", Without(kNewUser, "fcm_token"), "", stored + "AR1|RG1|gcm-1|MENU1|NULL"},
      {"level and block flag sent are not taken",
       With(With(kNewUser, "level", Str("1")), "flg_block", Str("Y")), "", stored + "AR1|RG1|gcm-1|MENU1|fcm-1"},
      {"no device registration", Without(kNewUser, "reg_id_gcm"),
       ErrorText("JSON value 'reg_id_gcm' not found"), "<no row>"},
      {"no initials", Without(kNewUser, "initial"), ErrorText("JSON value 'initial' not found"), "<no row>"},
      {"a blank key that is no column", With(kNewUser, "catatan", Str(" ")), FieldRequired("catatan"),
       "<no row>"},
      {"a blank name", With(kNewUser, "nama", Str("")), FieldRequired("nama"), "<no row>"},
  };
  // SetUp removes 'budi', so every case starts with 'ani' as the only user and a refused case
  // reads "<no row>".
  for (const auto& c : cases) {
    SetUp();
    const std::string body = Obj(c.body);
    // The echo sends the password as "", as the user listings do.
    EXPECT_EQ(Send("POST", "/users", body).body,
              c.answer.empty() ? Echo(200, true, kCreated, Obj(With(c.body, "password", Str("")))) : c.answer)
        << c.what;
    EXPECT_EQ(Value(kUserRow), c.row) << c.what;
  }
  // A user name that exists is refused by the database, and nothing changes.
  const std::string taken = Obj(With(kNewUser, "username", Str("ani")));
  // The database's own error text follows the fixed prefix, so only the prefix is compared; rfind
  // with position 0 matches only at the start of the string.
  EXPECT_EQ(Send("POST", "/users", taken).body.rfind(R"({"code":422,"status":false,"message":"Invalid Parameter! )", 0),
            0u);
  // ani's row keeps its name, so the refused create changed nothing.
  EXPECT_EQ(Value("SELECT nama FROM user WHERE user = 'ani'"), "Ani");
}

// A user created with the digest of a password signs in with the password.
TEST_F(AdministrationWrites, CreatedUserSignsIn) {
  // The digest comes from the database's MD5, so the stored password matches what the server
  // derives from "kunci baru" at sign-in; the request below sends the plain text, not the digest.
  const std::string digest = Value("SELECT MD5('kunci baru')");
  const std::string body = Obj(With(With(kNewUser, "password", Str(digest)), "tgl_expired", Str("2099-01-01")));
  ASSERT_EQ(Send("POST", "/users", body).body,
            Echo(200, true, kCreated, Obj(With(With(kNewUser, "password", Str("")), "tgl_expired", Str("2099-01-01")))));
  // The sign-in sends its fields as a JSON body on a GET request.
  const std::string answer = Send("GET", "/loginuser", R"({"username":"budi","password":"kunci baru"})").body;
  // Only the start of the reply is compared, up to the password, which the listing returns as "".
  EXPECT_EQ(answer.rfind(R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"user":"budi","nik":"N002","password":"",)", 0),
            0u)
      << answer;
}

TEST_F(AdministrationWrites, UserUpdate) {
  // IFNULL keeps kode_area visible as NULL; ani's seed row has none, and changing kd_cabang to
  // '002' does not fill it.
  const char* row = "SELECT CONCAT_WS('|', nik, nama, IFNULL(initial, 'NULL'), flg_block, kd_cabang, "
                    "IFNULL(kode_area, 'NULL'), password) FROM user WHERE user = 'ani'";
  // Read once from the seeded state; each case calls SetUp first, so this is also every case's
  // starting row.
  const std::string before = Value(row);
  struct Case {
    std::string body;
    std::string answer;  // "" for the echo of an update
    std::string after;   // "" when nothing changed
    int status = 200;
  };
  // An empty initial is stored as "", not NULL, and a new password is stored as the sent text
  // "teks", unhashed, while the echo blanks it. A body with only the username answers 400 inside
  // an HTTP 200. An unknown username and the quoted name both echo success and change no row, and
  // a body without username fails with HTTP 500.
  const std::vector<Case> cases = {
      {R"({"username":"ani","initial":""})", "", "N001|Ani||N|001|NULL|" + Value("SELECT MD5('rahasia')")},
      {R"({"username":"ani","nama":"Ani L","flg_block":"Y","kd_cabang":"002"})", "",
       "N001|Ani L|AL|Y|002|NULL|" + Value("SELECT MD5('rahasia')")},
      {R"({"username":"ani","password":"teks"})",
       Echo(200, true, kUpdated, R"({"username":"ani","password":""})"),  // the echo never carries it
       "N001|Ani|AL|N|001|NULL|teks"},
      {R"({"username":"ani"})", Echo(400, false, "There is not Updated Data!", R"({"username":"ani"})"), ""},
      {R"({"username":"ani","nama":" "})", FieldRequired("nama"), ""},
      {R"({"username":"","nama":"X"})", FieldRequired("username"), ""},
      {R"({"username":"nobody","nama":"X"})", "", ""},
      {R"({"nama":"X"})", "", "", 500},
      {R"({"nik":"N009"})", "", "", 500},
      {R"({"username":"ani' OR '1'='1","nama":"X"})", "", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    const HttpReply r = Send("PUT", "/users", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // A 500 reply carries no envelope to compare, so only the status and the row are checked.
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, kUpdated, c.body) : c.answer) << c.body;
    }
    EXPECT_EQ(Value(row), c.after.empty() ? before : c.after) << c.body;
  }
}

// --------------------------------------------------- authorisation requests

TEST_F(AdministrationWrites, AuthorisationRequestCreate) {
  // email is sent here, but the stored row below shows it as NULL.
  const Pairs body = {{"user_id", "7"}, {"modul", Str("KREDIT")}, {"id_modul", "56"},
                      {"subject", Str("Pencairan")}, {"pesan", Str("Mohon")}, {"email", Str("a@b.id")}};
  const std::string text = Obj(body);
  EXPECT_EQ(Send("POST", "/otorisasi", text).body, Echo(200, true, kCreated, text));
  // jam is checked modulo one day so a request made just before midnight still passes: jam
  // 23:59:50 with CURTIME 00:00:10 gives TIMEDIFF -86380 seconds, +86400 is 20 and MOD 86400
  // leaves 20, below 60. The ip column must equal GetLocalIP(), and approval and otorisasi start
  // at 0.
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', user_id, modul, id_modul, ip, subject, pesan, tgl = CURDATE(), "
                  "MOD(TIME_TO_SEC(TIMEDIFF(CURTIME(), jam)) + 86400, 86400) < 60, approval, otorisasi, TIMESTAMPDIFF(SECOND, waktu_otorisasi, NOW()) < 60, "
                  "IFNULL(email, 'NULL')) FROM flg_otorisasi WHERE id = 2"),
            "7|KREDIT|56|" + GetLocalIP() + "|Pencairan|Mohon|1|1|0|0|1|NULL");

  struct Case {
    Pairs body;
    std::string answer;
  };
  const std::vector<Case> refused = {
      {Without(body, "pesan"), ErrorText("JSON value 'pesan' not found")},
      {With(body, "email", Str("")), FieldRequired("email")},
      {With(body, "id_modul", Str("abc")), ""},  // the database refuses the value
  };
  // No SetUp between these requests, so the count below proves that none of the three refused
  // bodies added a row.
  for (const auto& c : refused) {
    const std::string answer = Send("POST", "/otorisasi", Obj(c.body)).body;
    if (c.answer.empty())
      EXPECT_EQ(answer.rfind(R"({"code":422,"status":false,"message":"Invalid Parameter! )", 0), 0u) << answer;
    else
      EXPECT_EQ(answer, c.answer) << Obj(c.body);
  }
  // Two rows: the seeded id 1 and the id 2 created above.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM flg_otorisasi"), "2");
}

TEST_F(AdministrationWrites, AuthorisationDecision) {
  // The seeded waktu_otorisasi is exactly 2024-01-01 00:00:00, which is not greater than
  // '2024-01-01', so the last field reads 0 until a decision stamps a new time.
  const char* row = "SELECT CONCAT_WS('|', approval, otorisasi, IFNULL(keterangan, 'NULL'), "
                    "waktu_otorisasi > '2024-01-01') FROM flg_otorisasi WHERE id = 1";
  struct Case {
    std::string body, answer, after;
  };
  const std::string unchanged = "0|0|NULL|0";
  // keterangan and id must both be present, and a blank keterangan is refused; id 99 matches no
  // row, yet the echo still reports success.
  const std::vector<Case> cases = {
      {R"({"id":1,"approval":"1","otorisasi":"1","keterangan":"setuju"})", "", "1|1|setuju|1"},
      {R"({"id":1,"approval":"1","otorisasi":"1"})", ErrorText("JSON value 'keterangan' not found"), unchanged},
      {R"({"id":1,"approval":"1","otorisasi":"1","keterangan":" "})", FieldRequired("keterangan"), unchanged},
      {R"({"approval":"1","otorisasi":"1","keterangan":"x"})", ErrorText("JSON value 'id' not found"), unchanged},
      {R"({"id":99,"approval":"1","otorisasi":"1","keterangan":"x"})", "", unchanged},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(Send("PUT", "/otorisasi", c.body).body, c.answer.empty() ? Echo(200, true, kUpdated, c.body) : c.answer)
        << c.body;
    EXPECT_EQ(Value(row), c.after) << c.body;
  }
}

// --------------------------------------------------------------- messages

TEST_F(AdministrationWrites, MessageCreateWritesTheChannelsNamed) {
  // The new message is the first one inserted after the TRUNCATE, so it has id 2; flg_aktif is set
  // to 1 and waktu to the current time.
  const char* row = "SELECT CONCAT_WS('|', user_id, subject, pesan, flg_aktif, "
                    "TIMESTAMPDIFF(SECOND, waktu, NOW()) < 60, IFNULL(email_to, 'NULL'), IFNULL(via_email, 'NULL'), "
                    "IFNULL(via_sms, 'NULL'), IFNULL(sms_to, 'NULL')) FROM sys_pesan WHERE id = 2";
  const Pairs base = {{"user_id", "8"}, {"subject", Str("Info")}, {"pesan", Str("Halo")}};
  struct Case {
    Pairs body;
    std::string answer;  // "" for the echo
    std::string row;
  };
  // email_to needs via_email, and via_sms needs sms_to, or the request is refused. A channel's
  // columns are written only when both of its keys are sent: via_email with sms_to, neither one's
  // partner, writes no channel and is not refused. An email_to of JSON null counts as left out,
  // and via_sms "0" is stored as 0 when sms_to is present.
  const std::vector<Case> cases = {
      {base, "", "8|Info|Halo|1|1|NULL|NULL|NULL|NULL"},
      {With(With(base, "email_to", Str("a@b.id")), "via_email", "1"), "", "8|Info|Halo|1|1|a@b.id|1|NULL|NULL"},
      {With(With(base, "via_sms", "1"), "sms_to", Str("0812")), "", "8|Info|Halo|1|1|NULL|NULL|1|0812"},
      {With(With(With(With(base, "via_email", "1"), "email_to", Str("a@b.id")), "sms_to", Str("0812")), "via_sms", "0"),
       "", "8|Info|Halo|1|1|a@b.id|1|0|0812"},
      // A partner key alone writes nothing of its channel.
      {With(With(base, "via_email", "1"), "sms_to", Str("0812")), "", "8|Info|Halo|1|1|NULL|NULL|NULL|NULL"},
      {With(base, "email_to", "null"), "", "8|Info|Halo|1|1|NULL|NULL|NULL|NULL"},
      {With(base, "email_to", Str("a@b.id")), ErrorText("JSON value 'via_email' not found"), "<no row>"},
      {With(base, "via_sms", "1"), ErrorText("JSON value 'sms_to' not found"), "<no row>"},
      {Without(base, "pesan"), ErrorText("JSON value 'pesan' not found"), "<no row>"},
      {With(base, "header", Str("")), FieldRequired("header"), "<no row>"},
  };
  // Both routes are held to the same cases and must write the same row; each const char* is copied
  // into a std::string for the diagnostics.
  for (const std::string target : {"/kirimpesan", "/sys_pesan"}) {
    for (const auto& c : cases) {
      SetUp();
      const std::string body = Obj(c.body);
      EXPECT_EQ(Send("POST", target, body).body, c.answer.empty() ? Echo(200, true, kCreated, body) : c.answer)
          << target << ' ' << body;
      EXPECT_EQ(Value(row), c.row) << target << ' ' << body;
    }
  }
}

TEST_F(AdministrationWrites, MessageRewrite) {
  // Every column of sys_pesan except id, which selects the row to rewrite.
  const Pairs all = {{"id", "1"},           {"id_flg_otorisasi", "3"}, {"user_id", "8"},
                     {"user_id_request", "7"}, {"waktu", Str("2024-05-06 07:08:09")}, {"subject", Str("S")},
                     {"header", Str("H")},  {"pesan", Str("P")},       {"via_email", "1"},
                     {"email_to", Str("e@x.id")}, {"via_sms", "0"},    {"sms_to", Str("0812")},
                     {"via_android", "1"},  {"flg_aktif", "0"},        {"flg_sent", "1"},
                     {"sudah_dibaca", "1"}, {"fcm_token", Str("tok")}, {"error_msg", Str("none")}};
  const char* row = "SELECT CONCAT_WS('|', id_flg_otorisasi, user_id, user_id_request, waktu, subject, header, pesan, "
                    "via_email, email_to, via_sms, sms_to, via_android, flg_aktif, flg_sent, sudah_dibaca, "
                    "fcm_token, error_msg) FROM sys_pesan WHERE id = 1";
  // Taken before the first PUT, so the final check shows the two refused PUTs after SetUp left the
  // seeded row as it was.
  const std::string before = Value(row);
  EXPECT_EQ(Send("PUT", "/sys_pesan", Obj(all)).body, Echo(200, true, kUpdated, Obj(all)));
  EXPECT_EQ(Value(row), "3|8|7|2024-05-06 07:08:09|S|H|P|1|e@x.id|0|0812|1|0|1|1|tok|none");
  SetUp();
  // The rewrite needs every key: leaving out error_msg is refused, and so is a blank fcm_token.
  EXPECT_EQ(Send("PUT", "/sys_pesan", Obj(Without(all, "error_msg"))).body,
            ErrorText("JSON value 'error_msg' not found"));
  EXPECT_EQ(Send("PUT", "/sys_pesan", Obj(With(all, "fcm_token", Str("")))).body, FieldRequired("fcm_token"));
  EXPECT_EQ(Value(row), before);
}

// ------------------------------------------------------------------ trust

TEST_F(AdministrationWrites, TrustDelete) {
  struct Case {
    std::string body;
    int status;
    std::string answer;  // "" for the echo
    std::string left;    // the users whose entries remain
  };
  // Every entry of the named user is deleted, both 'ani' rows here. A name with quotes matches
  // only a stored name equal to it, so "ani' OR '1'='1" deletes nothing and the fourth row's own
  // name deletes only that row. The blank "other" is not refused on this route, a username of a
  // single space is, and a body without username fails with 500.
  const std::vector<Case> cases = {
      {R"({"username":"ani"})", 200, "", "budi,x' OR '1'='1"},
      {R"({"username":"nobody"})", 200, "", "ani,ani,budi,x' OR '1'='1"},
      {R"({"username":"ani' OR '1'='1"})", 200, "", "ani,ani,budi,x' OR '1'='1"},
      {R"({"username":"x' OR '1'='1","other":""})", 200, "", "ani,ani,budi"},
      {R"({"username":" "})", 200, FieldRequired("username"), "ani,ani,budi,x' OR '1'='1"},
      {R"({"user":"ani"})", 500, "", "ani,ani,budi,x' OR '1'='1"},
  };
  for (const auto& c : cases) {
    SetUp();
    const HttpReply r = Send("DELETE", "/trust", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, "Successfully Deleted Data!", c.body) : c.answer)
          << c.body;
    }
    // GROUP_CONCAT ordered by id lists the remaining users in seed order, separated by commas.
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(user ORDER BY id) FROM trust"), c.left) << c.body;
  }
}

// ------------------------------------------------------------ monitor

TEST_F(AdministrationWrites, ProcessMonitor) {
  // jml_record is sent as 5 by the first POST, but the stored row shows it as NULL.
  const Pairs row2 = {{"id", "2"},          {"tgl_trans", Str("2024-03-02")}, {"kode_kantor", Str("002")},
                      {"proses", Str("EOM")}, {"progress", "10"},               {"last_no_rek", Str("R1")},
                      {"connection_id", "5"}, {"last_update", Str("2024-03-02 10:00:00")}};
  // IFNULL keeps jml_record's position in the string when it is NULL.
  const char* stored = "SELECT CONCAT_WS('|', id, tgl_trans, kode_kantor, proses, progress, IFNULL(jml_record, 'NULL'), "
                       "last_no_rek, connection_id, last_update) FROM temo_monitor_proses WHERE id = 2";
  EXPECT_EQ(Send("POST", "/temo_monitor_proses", Obj(With(row2, "jml_record", "5"))).body,
            Echo(200, true, kCreated, Obj(With(row2, "jml_record", "5"))));
  EXPECT_EQ(Value(stored), "2|2024-03-02|002|EOM|10|NULL|R1|5|2024-03-02 10:00:00");
  SetUp();
  // connection_id is required, and a blank jml_record is refused even though a sent jml_record is
  // not stored.
  EXPECT_EQ(Send("POST", "/temo_monitor_proses", Obj(Without(row2, "connection_id"))).body,
            ErrorText("JSON value 'connection_id' not found"));
  EXPECT_EQ(Send("POST", "/temo_monitor_proses", Obj(With(row2, "jml_record", Str("")))).body,
            FieldRequired("jml_record"));
  // Neither refused POST left a row with id 2.
  EXPECT_EQ(Value(stored), "<no row>");

  const char* row1 = "SELECT CONCAT_WS('|', tgl_trans, progress, proses, last_update) FROM temo_monitor_proses WHERE id = 1";
  struct Case {
    std::string body;
    int status;
    std::string answer;  // "" for the echo
    std::string after;
  };
  const std::string unchanged = "2024-03-01|50|EOD|2024-03-01 13:14:15";
  // An update writes only the columns sent: progress 75 arrives as a JSON number and is stored as
  // 75, while proses and last_update keep their seed values. An update with only id answers 400
  // with "There is no Updated Data!", a different text from the user and register routes.
  const std::vector<Case> cases = {
      {R"({"id":1,"tgl_trans":"2024-04-01","progress":75})", 200, "", "2024-04-01|75|EOD|2024-03-01 13:14:15"},
      {R"({"id":1,"last_update":"2024-05-01 00:00:00"})", 200, "", "2024-03-01|50|EOD|2024-05-01 00:00:00"},
      {R"({"id":1})", 200, Echo(400, false, "There is no Updated Data!", R"({"id":1})"), unchanged},
      {R"({"id":1,"proses":""})", 200, FieldRequired("proses"), unchanged},
      {R"({"progress":75})", 500, "", unchanged},
      {R"({"jml_record":5})", 500, "", unchanged},  // the row key is bound before the test
  };
  for (const auto& c : cases) {
    SetUp();
    const HttpReply r = Send("PUT", "/temo_monitor_proses", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, kUpdated, c.body) : c.answer) << c.body;
    }
    EXPECT_EQ(Value(row1), c.after) << c.body;
  }
}

// ----------------------------------------------------- user administration

TEST_F(AdministrationWrites, UserIdRegister) {
  // One case list drives both the create and the update of app_update_userid, and each case checks
  // all of its rows.
  struct Case {
    std::string method, body;
    int status;
    std::string answer;  // "" for the echo
    std::string rows;    // every row after it
  };
  const std::string start = "1:kredit:user_id";
  // A blank flg_reversal is accepted while a blank ket is refused. On PUT, table_id selects the
  // row and any of table_name and field_name sent are changed. An unknown key with no table_id
  // answers "No Data Updated!", but the known column table_name with no table_id fails with 500.
  const std::vector<Case> cases = {
      {"POST", R"({"table_id":2,"table_name":"tabung","field_name":"userid","flg_reversal":""})", 200, "",
       start + ",2:tabung:userid"},
      {"POST", R"({"table_id":2,"table_name":"tabung"})", 200, ErrorText("JSON value 'field_name' not found"), start},
      {"POST", R"({"table_id":2,"table_name":"tabung","field_name":"userid","ket":""})", 200, FieldRequired("ket"),
       start},
      {"PUT", R"({"table_id":1,"field_name":"uid"})", 200, "", "1:kredit:uid"},
      {"PUT", R"({"table_id":1,"table_name":"kre","field_name":"uid"})", 200, "", "1:kre:uid"},
      {"PUT", R"({"table_id":1})", 200, Echo(400, false, "No Data Updated!", R"({"table_id":1})"), start},
      {"PUT", R"({"other":1})", 200, Echo(400, false, "No Data Updated!", R"({"other":1})"), start},
      {"PUT", R"({"table_name":"kre"})", 500, "", start},
  };
  for (const auto& c : cases) {
    SetUp();
    const HttpReply r = Send(c.method, "/app_update_userid", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.body;
    if (c.status == 200) {
      // The success message follows the method: created for POST, updated for PUT.
      EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, c.method == "POST" ? kCreated : kUpdated, c.body)
                                         : c.answer)
          << c.method << ' ' << c.body;
    }
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT_WS(':', table_id, table_name, field_name) ORDER BY table_id) "
                    "FROM app_update_userid"),
              c.rows)
        << c.method << ' ' << c.body;
  }
}

// The date styles of the writes: the groups take the current date-time for a
// date left out and refuse one that does not read; the authorisers refuse
// both; the billing ranges refuse with fixed texts and read either order.
TEST_F(AdministrationWrites, DatesOfTheWrites) {
  struct Case {
    std::string method, target, body;
    std::string answer;  // "" for the echo
    std::string check;   // an SQL value after the request
    std::string want;
  };
  // group2 reads the exact stored dates; group2Now only checks that both lie within the last
  // minute, for a create that leaves the dates out.
  const char* group2 = "SELECT CONCAT_WS('|', create_date, last_update) FROM bpr_user_group WHERE group_id = 2";
  const char* group2Now = "SELECT CONCAT_WS('|', TIMESTAMPDIFF(SECOND, create_date, NOW()) < 60, "
                          "TIMESTAMPDIFF(SECOND, last_update, NOW()) < 60) FROM bpr_user_group WHERE group_id = 2";
  const char* group1 = "SELECT CONCAT_WS('|', group_name, create_date, last_update, flg_aktif) FROM bpr_user_group "
                       "WHERE group_id = 1";
  const char* otor2 = "SELECT CONCAT_WS('|', create_date, last_update) FROM bpr_user_otorisator WHERE otorisator_id = 2";
  const char* otor1 = "SELECT CONCAT_WS('|', otorisator_name, create_date, last_update) FROM bpr_user_otorisator "
                      "WHERE otorisator_id = 1";
  const char* range2 = "SELECT CONCAT_WS('|', tgl_mulai, tgl_akhir, jumlah) FROM biaya_tagih_range WHERE id = 2";
  const char* range1 = "SELECT CONCAT_WS('|', tgl_mulai, tgl_akhir, jumlah) FROM biaya_tagih_range WHERE id = 1";
  // The shared fields of a group create; each case wraps them in braces and adds its dates after a
  // comma.
  const std::string group = R"("group_id":2,"group_name":"Admin","create_by":7,"update_by":7,"flg_aktif":1)";
  const std::string otor = R"("otorisator_id":2,"otorisator_name":"Direksi","create_by":7,"update_by":7,"flg_aktif":1)";
  // The prefix of a create_date refusal; the detail that follows is either the unreadable text or
  // the missing-key note.
  const std::string kBadCreate = "Invalid create_date format! ";
  // Group dates read month first, with or without a time: "01/31/2024 10:00" is stored as
  // 2024-01-31 10:00:00 and "2/1/2024" as 2024-02-01 00:00:00, while "2024-02-01" and day-first
  // "31/12/2024" are refused. Authorisers must send create_date on a create. Billing ranges accept
  // MM/DD/YYYY and YYYY-MM-DD, refuse "31/07/2024" and month 13, and store 3000.5 as sent.
  const std::vector<Case> cases = {
      // Groups.
      {"POST", "/bpr_user_group", "{" + group + "}", "", group2Now, "1|1"},
      {"POST", "/bpr_user_group", "{" + group + R"(,"create_date":"01/31/2024 10:00","last_update":"2/1/2024"})", "",
       group2, "2024-01-31 10:00:00|2024-02-01 00:00:00"},
      {"POST", "/bpr_user_group", "{" + group + R"(,"create_date":"abc"})",
       Env(422, false, kBadCreate + "'abc' is not a valid date and time"), group2, "<no row>"},
      {"POST", "/bpr_user_group", "{" + group + R"(,"last_update":"2024-02-01"})",
       Env(422, false, "Invalid last_update format! '2024-02-01' is not a valid date and time"), group2, "<no row>"},
      {"POST", "/bpr_user_group", "{" + group + R"(,"flg_reversal":"","create_date":"1/1/2024"})", "",
       "SELECT COUNT(*) FROM bpr_user_group", "2"},
      {"PUT", "/bpr_user_group", R"({"group_id":1,"group_name":"Kasir","flg_aktif":0})", "", group1,
       "Kasir|2024-01-10 08:00:00|2024-02-10 09:30:00|0"},
      {"PUT", "/bpr_user_group", R"({"group_id":1,"last_update":"12/31/2024 23:59:59"})", "", group1,
       "Teller|2024-01-10 08:00:00|2024-12-31 23:59:59|1"},
      {"PUT", "/bpr_user_group", R"({"group_id":1,"group_name":"Kasir","create_date":"31/12/2024"})",
       Env(422, false, kBadCreate + "'31/12/2024' is not a valid date and time"), group1,
       "Teller|2024-01-10 08:00:00|2024-02-10 09:30:00|1"},
      {"PUT", "/bpr_user_group", R"({"group_id":1})", Echo(400, false, "No Data Updated!", R"({"group_id":1})"),
       group1, "Teller|2024-01-10 08:00:00|2024-02-10 09:30:00|1"},
      // Authorisers: both dates required on a create.
      {"POST", "/bpr_user_otorisator", "{" + otor + R"(,"create_date":"3/1/2024","last_update":"3/2/2024 8:00"})", "",
       otor2, "2024-03-01 00:00:00|2024-03-02 08:00:00"},
      {"POST", "/bpr_user_otorisator", "{" + otor + R"(,"last_update":"3/2/2024"})",
       Env(422, false, kBadCreate + "JSON value 'create_date' not found"), otor2, "<no row>"},
      {"POST", "/bpr_user_otorisator", "{" + otor + R"(,"create_date":"3/1/2024","last_update":"13/01/2024"})",
       Env(422, false, "Invalid last_update format! '13/01/2024' is not a valid date and time"), otor2, "<no row>"},
      {"PUT", "/bpr_user_otorisator", R"({"otorisator_id":1,"create_date":"1/2/2024"})", "", otor1,
       "Kabag|2024-01-02 00:00:00|2024-02-10 09:30:00"},
      {"PUT", "/bpr_user_otorisator", R"({"otorisator_id":1,"otorisator_name":"X","last_update":"x"})",
       Env(422, false, "Invalid last_update format! 'x' is not a valid date and time"), otor1,
       "Kabag|2024-01-10 08:00:00|2024-02-10 09:30:00"},
      {"PUT", "/bpr_user_otorisator", R"({"otorisator_id":1})",
       Echo(400, false, "No Data Updated!", R"({"otorisator_id":1})"), otor1,
       "Kabag|2024-01-10 08:00:00|2024-02-10 09:30:00"},
      // Billing ranges: month first or year first.
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"07/01/2024","tgl_akhir":"12/31/2024","jumlah":3000.5})",
       "", range2, "2024-07-01|2024-12-31|3000.5"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"2024-07-01","tgl_akhir":"2024-12-31","jumlah":3000})", "",
       range2, "2024-07-01|2024-12-31|3000"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"31/07/2024","tgl_akhir":"12/31/2024","jumlah":1})",
       Env(422, false, "Invalid date format for tgl_mulai! Expected YYYY-MM-DD."), range2, "<no row>"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"07/01/2024","tgl_akhir":"2024-13-01","jumlah":1})",
       Env(422, false, "Invalid date format for tgl_akhir! Expected YYYY-MM-DD."), range2, "<no row>"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"07/01/2024","jumlah":1})",
       Env(422, false, "Missing required field: tgl_akhir!"), range2, "<no row>"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_akhir":"12/31/2024","jumlah":1})",
       Env(422, false, "Missing required field: tgl_mulai!"), range2, "<no row>"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"07/01/2024","tgl_akhir":"12/31/2024"})",
       ErrorText("JSON value 'jumlah' not found"), range2, "<no row>"},
      {"POST", "/biaya_tagih_range", R"({"id":2,"tgl_mulai":"07/01/2024","tgl_akhir":"12/31/2024","jumlah":""})",
       FieldRequired("jumlah"), range2, "<no row>"},
      {"POST", "/biaya_tagih_range",
       R"({"id":2,"tgl_mulai":"12/31/2024","tgl_akhir":"01/01/2024","jumlah":1,"flg_reversal":""})", "", range2,
       "2024-12-31|2024-01-01|1"},  // stored as sent, end before start
      {"PUT", "/biaya_tagih_range", R"({"id":1,"jumlah":2750})", "", range1, "2024-01-01|2024-06-30|2750"},
      {"PUT", "/biaya_tagih_range", R"({"id":1,"tgl_mulai":"2/1/2024","tgl_akhir":"2024-05-31"})", "", range1,
       "2024-02-01|2024-05-31|2500"},
      {"PUT", "/biaya_tagih_range", R"({"id":1,"tgl_akhir":"abc","jumlah":1})",
       Env(422, false, "Invalid date format for tgl_akhir! Expected YYYY-MM-DD."), range1, "2024-01-01|2024-06-30|2500"},
      {"PUT", "/biaya_tagih_range", R"({"id":1})", Echo(400, false, "No Data Updated!", R"({"id":1})"), range1,
       "2024-01-01|2024-06-30|2500"},
  };
  // SetUp before each case, so each create reads id 2 as new and each update starts from the
  // seeded row 1.
  for (const auto& c : cases) {
    SetUp();
    const std::string what = c.method + " " + c.target + " " + c.body;
    EXPECT_EQ(Send(c.method, c.target, c.body).body,
              c.answer.empty() ? Echo(200, true, c.method == "POST" ? kCreated : kUpdated, c.body) : c.answer)
        << what;
    // c.check differs per case, so one loop covers the exact-date, within-a-minute and row-count
    // checks.
    EXPECT_EQ(Value(c.check), c.want) << what;
  }
  // An update with columns and no row key fails before anything runs.
  EXPECT_EQ(Send("PUT", "/biaya_tagih_range", R"({"jumlah":1})").status, 500);
  EXPECT_EQ(Send("PUT", "/bpr_user_group", R"({"group_name":"X"})").status, 500);
  // The failed update of jumlah left the seeded range as it was.
  EXPECT_EQ(Value(range1), "2024-01-01|2024-06-30|2500");
}

}  // namespace
}  // namespace lumora
