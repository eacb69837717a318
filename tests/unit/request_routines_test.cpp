// The envelope, the API key check, the body-key checks and the statement text
// building: the routines every handler stands on.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/db/Connection.h"
#include "framework/request/MyTemLib.h"
#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

// A request on no database: enough for the routines that only read the body
// and write the answer.
struct Exchange {
  Tdm_bpr1 dm;
  Services services{dm, {}};
  WebRequest rq;
  WebResponse rs;
  WebContext ctx{rq, rs, services};
};

// ShowRespon writes the whole answer: the content type and the envelope's
// bytes, the elements the handler put in its result array or the
// field-required object in their place.
TEST(Envelope, ShapesOfTheAnswer) {
  struct Case {
    int code;
    bool status;
    const char* message;
    std::vector<std::string> elements;
    const char* kolom;
    const char* expected;
  } cases[] = {
      {422, false, "Invalid Parameter!", {}, "kode",
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"kode":"The kode field is required"}]})"},
      // The caller's array stays out of a field-required answer.
      {422, false, "Invalid Parameter!", {R"({"a":1})"}, "kode",
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"kode":"The kode field is required"}]})"},
      {422, false, "Invalid Parameter!", {}, "no_rekening/tgl_trans",
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"no_rekening\/tgl_trans":"The no_rekening\/tgl_trans field is required"}]})"},
      // Three blanks are blank: the caller's array is the result.
      {200, true, "Empty Data!", {}, "   ", R"({"code":200,"status":true,"message":"Empty Data!","result":[]})"},
      {200, true, "", {}, "", R"({"code":200,"status":true,"message":"","result":[]})"},
      {200, true, "Successfully Retrieved Data!", {R"({"d":"08\/31\/2024"})", R"({"n":1})"}, "",
       R"({"code":200,"status":true,"message":"Successfully Retrieved Data!","result":[{"d":"08\/31\/2024"},{"n":1}]})"},
      {422, false, "Invalid Parameter! a/b \"c\"", {}, "",
       R"({"code":422,"status":false,"message":"Invalid Parameter! a\/b \"c\"","result":[]})"},
  };
  for (const auto& c : cases) {
    Exchange x;
    for (const auto& e : c.elements) x.ctx.JSONArray.append(e);
    ShowRespon(x.ctx, c.code, c.status, c.message, c.kolom);
    EXPECT_EQ(x.rs.contentText(), c.expected) << c.kolom;
    EXPECT_EQ(x.rs.contentType, "application/json; charset=\"UTF-8\"");
    EXPECT_EQ(x.rs.status, 200);
  }
}

TEST(ApiKey, OnlyTheExactDigestOfSecretAndDateAuthenticates) {
  const std::string secret = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
  const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
  const std::string key = ApiKeyFor(date, secret);
  ASSERT_EQ(key.size(), 64u);
  // sha256("AbCd...345Sat, 12 Dec 2026 08:00:00 GMT") computed independently.
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string apiKey, date;
    bool ok;
  } cases[] = {
      {key, date, true},
      {upper, date, false},                        // upper-case hex fails
      {key + " ", date, false},                    // a trailing blank fails
      {key.substr(0, 63), date, false},            // any other length fails
      {key, "", false},                            // no Date header
      {ApiKeyFor("   ", secret), "   ", false},    // a Date of blanks never authenticates
      {key, " " + date, false},                    // the digest covers the leading blank
      {ApiKeyFor(" " + date, secret), " " + date, true},
      {"", date, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CekAPIKEY(c.apiKey, c.date, secret), c.ok) << c.apiKey << "|" << c.date;
  EXPECT_FALSE(CekAPIKEY(key, date, ""));  // without a secret nothing authenticates
}

// The contract every client implements: x-api-key is the lower-case hex
// SHA-256 of the secret followed by the Date header's text. The digests were
// computed apart from this program (printf '%s' "$secret$date" | sha256sum),
// so a change in how the server builds the key cannot pass unnoticed.
TEST(ApiKey, ContractPinnedToAnIndependentDigest) {
  const std::string secret = "k3y-Rahasia!";
  const std::string date = "Sat, 12 Dec 2026 08:30:00 GMT";
  const std::string digest = "f9dcb97badd967ff18b542fa3edf79d3d4e90e5ec2db925ba1d7928b0443650e";
  EXPECT_EQ(ApiKeyFor(date, secret), digest);
  EXPECT_TRUE(CekAPIKEY(digest, date, secret));
  // The Date followed by the secret is another digest and never authenticates.
  EXPECT_FALSE(CekAPIKEY("52e304509599fbaf1bc1d27b0b549d9ba1a41a83c24690e99ec3abd6840575b6", date, secret));
  EXPECT_FALSE(CekAPIKEY("F9DCB97BADD967FF18B542FA3EDF79D3D4E90E5EC2DB925BA1D7928B0443650E", date, secret));
}

TEST(BodyKeys, PresentMeansStringOrNumberAndTheFirstPairCounts) {
  const ParsedBody b = ParseBody(
      R"({"s":"x","n":0,"blank":"   ","t":true,"nul":null,"o":{},"a":[],"dup":"  ","dup":"y","e":""})");
  ASSERT_EQ(b.status, ParsedBody::Status::Object);
  const JsonValue* o = &b.value;
  struct Case {
    const char* key;
    bool present, blank;
  } cases[] = {{"s", true, false},   {"n", true, false},   {"blank", true, true}, {"t", false, false},
               {"nul", false, false}, {"o", false, false}, {"a", false, false},   {"dup", true, true},
               {"e", true, true},    {"S", false, false},  {"", false, false},    {"missing", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CekValidasiJsonKey(o, c.key), c.present) << c.key;
    EXPECT_EQ(KeyHoldsBlankText(o, c.key), c.blank) << c.key;
  }
  EXPECT_FALSE(CekValidasiJsonKey(nullptr, "s"));
  EXPECT_EQ(KeyText(o, "n"), "0");
}

TEST(KeySweep, FirstBlankKeyInBodyOrderUnlessExempt) {
  struct Case {
    const char* body;
    std::optional<std::string> exempt;
    const char* refusal;  // the field-required answer; "" when the sweep passes
  } cases[] = {
      {R"({"a":"x","b":" ","c":""})", std::nullopt,
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"b":"The b field is required"}]})"},
      {R"({"initial":"","a":"x"})", "initial", ""},
      {R"({"initial":"","a":"x"})", "flg_reversal",
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"initial":"The initial field is required"}]})"},
      {R"({"a":null,"b":true,"c":{},"d":[],"e":0})", std::nullopt, ""},  // not strings: never blank
      {R"({"a":"x","a":""})", std::nullopt, ""},   // the first pair of a name counts
      {R"({"a":"","a":"x"})", std::nullopt,
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"a":"The a field is required"}]})"},
      // A key is looked up as the writer renders it, less its quotation marks:
      // with a solidus, backslash or quotation mark in it, it finds nothing.
      {R"({"x/y":"","b":"1"})", std::nullopt, ""},
      {R"({"x\\y":" ","q\"k":""})", std::nullopt, ""},
      // Characters above 127 render as they are.
      {R"({"sité":" "})", std::nullopt,
       R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"sité":"The sité field is required"}]})"},
  };
  for (const auto& c : cases) {
    Exchange x;
    ParsedBody b = ParseBody(c.body);
    ASSERT_EQ(b.status, ParsedBody::Status::Object) << c.body;
    x.ctx.body = std::move(b.value);
    const bool passed = KeySweep(x.ctx, c.exempt);
    EXPECT_EQ(passed, !*c.refusal) << c.body;
    EXPECT_EQ(x.rs.contentText(), c.refusal) << c.body;
  }
}

// What a client and the log see of an error: a failed connect names no
// account (the log keeps it), an account named in another message goes, and
// a message quoting a password of the body is passed on by neither.
TEST(ErrorMessages, NoAccountToClientsNoPasswordAnywhere) {
  struct Case {
    const char* what;
    std::string body;
    DbError error;
    std::string client;
    std::string logged;  // "" for the same as the client's
  } cases[] = {
      {"a failed connect", "", DbError(1045, "Access denied for user 'zovuzi_dbadmin'@'localhost' (using password: YES)",
                                       false, true),
       "Cannot connect to the database (error 1045)",
       "Access denied for user 'zovuzi_dbadmin'@'localhost' (using password: YES)"},
      {"an account in a statement's error", "",
       DbError(1142, "SELECT command denied to user 'api'@'10.0.0.5' for table `vzq_online`.`x`"),
       "SELECT command denied to user for table `vzq_online`.`x`",
       "SELECT command denied to user 'api'@'10.0.0.5' for table `vzq_online`.`x`"},
      {"a piece of a password, as the database quotes it", "{\"password\":\"s3cr\xff\xfeSECRETTAIL\"}",
       DbError(1366, "Incorrect string value: '\\xFF\\xFESECR...' for column `vzq_online`.`user`.`password` at row 1"),
       "the database refused a value the request sent", ""},
      {"the whole password, under a key of another case", R"({"user":"a","Old_Password":"hunter22"})",
       DbError(1062, "Duplicate entry 'hunter22' for key 'ix'"), "the database refused a value the request sent", ""},
      {"a short password, quoted", R"({"password":"ab"})", DbError(1062, "Duplicate entry 'ab' for key 'ix'"),
       "the database refused a value the request sent", ""},
      {"a message quoting something else", R"({"password":"ab","nama":"Budi"})",
       DbError(1406, "Data too long for column 'nama' at row 1"), "Data too long for column 'nama' at row 1", ""},
      {"a short key that a password holds", R"({"user_id":"1","password":"pass123"})",
       DbError(1062, "Duplicate entry '1' for key 'PRIMARY'"), "Duplicate entry '1' for key 'PRIMARY'", ""},
      {"a body that is no JSON", "password=x", DbError(1406, "Data too long for column 'x' at row 1"),
       "Data too long for column 'x' at row 1", ""},
  };
  Tdm_bpr1 dm;
  Services services{dm, {}};
  for (const auto& c : cases) {
    WebRequest rq;
    rq.body = c.body;
    WebResponse rs;
    WebContext ctx(rq, rs, services);
    EXPECT_EQ(ClientMessage(ctx, c.error), c.client) << c.what;
    EXPECT_EQ(LogMessage(ctx, c.error), c.logged.empty() ? c.client : c.logged) << c.what;
  }
}

// The request echo sends every password key's value as "", whatever its kind
// and depth.
TEST(ErrorMessages, TheEchoCarriesNoPassword) {
  const std::string body = R"({"username":"ani","password":"x","PASSWORD_SYNC":7,"nested":{"password":"y"},"a":[1]})";
  std::string echo;
  AppendEcho(echo, ParseBody(body).value);
  EXPECT_EQ(echo, R"({"username":"ani","password":"","PASSWORD_SYNC":"","nested":{"password":""},"a":[1]})");
  std::string plain;
  AppendEcho(plain, ParseBody(R"({"a":"x\/y"})").value);
  EXPECT_EQ(plain, R"({"a":"x\/y"})");
}

TEST(StatementText, SchemaPrefixIsPlainWhereItCanBe) {
  struct Case {
    const char* name;
    const char* prefix;
  } cases[] = {
      {"vzq_online", "vzq_online"},  // as the statement texts write it
      {"Bank$2", "Bank$2"},
      {"my-bank", "`my-bank`"},
      {"a`b", "`a``b`"},
      {"x; DROP", "`x; DROP`"},
      {"1e5", "`1e5`"},  // would read as a number
      {"", "``"},
  };
  for (const auto& c : cases) EXPECT_EQ(SchemaName(c.name), c.prefix) << c.name;
}

TEST(StatementText, MacrosExpandAndStatementsSplit) {
  EXPECT_EQ(ExpandMacros("select * from t &WHERE &ORDER LIMIT 1000;",
                         {{"WHERE", "WHERE `a` = :cA"}, {"order", ""}}),
            "select * from t WHERE `a` = :cA  LIMIT 1000;");
  EXPECT_EQ(ExpandMacros("a && b &X", {}), "a && b &X");  // not macros: left alone

  const auto parts = SplitStatements("SELECT 1 INTO @pv_flag;\nINSERT INTO t SET a=';' ; -- x;\n");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "SELECT 1 INTO @pv_flag");
  EXPECT_EQ(parts[1], "\nINSERT INTO t SET a=';' ");
  EXPECT_EQ(SplitStatements("#\r\n SELECT 1").size(), 1u);
}

// After a lost session only a statement that cannot have changed data runs
// again on a fresh one.
TEST(StatementText, WhatMayRunAgainAfterALostSession) {
  struct Case {
    const char* sql;
    bool readOnly;
  } cases[] = {
      {"SELECT * FROM nasabah", true},
      {"#\r\n select 1", true},                      // the statement log's comment line
      {"/* note */ SELECT 1 INTO @pv_flag", true},
      {"  SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", true},
      {"START TRANSACTION", true},
      {"SHOW TABLES", true},
      {"INSERT INTO t SET a = 1", false},
      {"UPDATE t SET a = 'SELECT'", false},
      {"-- SELECT\nDELETE FROM t", false},
      {"REPLACE INTO t VALUES (1)", false},
      {"CALL p()", false},
      {"COMMIT", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReadOnlyStatement(c.sql), c.readOnly) << c.sql;
}

TEST(StatementText, UserVariablesAStatementNames) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT 1 INTO @pv_flag;", {"pv_flag"}},
      {"SELECT @PV_Per_Tgl, @pv_per_tgl, @a", {"pv_per_tgl", "a"}},  // once each, without case
      {"SET @`Odd Name` = 1, @'q' = 2", {"odd name", "q"}},
      {"SELECT @@session.sql_mode, @@wsrep_sync_wait", {}},   // system variables are not ours
      {"SELECT 'user@bank.example', `col@x` FROM t -- @later", {}},  // quoted and commented
      {"SELECT 1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(UserVariablesOf(c.sql), c.names) << c.sql;
}

// The route table against what it must hold, compared as sets: every path
// once; the methods of each route that takes more than GET (every other
// route is GET alone); the three routes filtered to GET; the two routes whose
// method without handler answers 200; the two handlers that serve two routes
// each. With every handler named by one route (the registration check), this
// pins every route of the table.
TEST(RouteTable, HoldsEveryRouteOnceWithItsMethods) {
  const std::map<std::string, std::string> beyondGet = {
      {"/users", "GUP"},
      {"/kirimpesan", "P"},
      {"/otorisasi", "UP"},
      {"/trust", "D"},
      {"/sync_tabel", "GUP"},
      {"/custdetail", "GUP"},
      {"/getbill", "GUP"},
      {"/paybillreq", "GUP"},
      {"/inquiry", "GUP"},
      {"/payment", "GUP"},
      {"/tab_non_auto_debet", "GP"},
      {"/tab_non_sms", "GP"},
      {"/temo_monitor_proses", "GUP"},
      {"/acc_das_financial_report", "GUP"},
      {"/acc_das_financial_report_master", "GUP"},
      {"/acc_das_rasio", "GUP"},
      {"/acc_das_rasio_master", "GUP"},
      {"/acc_das_rencana_realisasi", "GUP"},
      {"/acc_das_rencana_realisasi_master", "GUP"},
      {"/apolo_f0005_nasabah", "GUP"},
      {"/apolo_f0500_aba", "GUP"},
      {"/apolo_f0600_kredit", "GUP"},
      {"/apolo_f0601_agunan", "GUP"},
      {"/apolo_f0700_ayda", "GUP"},
      {"/apolo_f0800_ati", "GUP"},
      {"/app_update_userid", "GUP"},
      {"/biaya_tagih_range", "GUP"},
      {"/bpr_user_group", "GUP"},
      {"/bpr_user_otorisator", "GUP"},
      {"/dashboard_bulan", "GUP"},
      {"/sys_pesan", "GUP"},
      {"/agunan_tanah", "GUP"},
  };
  std::set<std::string> paths, getFiltered, answer200;
  std::map<std::string, std::string> methods;
  std::map<std::string, std::set<std::string>> routesOfHandler;
  for (const auto& r : RouteTable()) {
    EXPECT_TRUE(paths.insert(Lower(r.path)).second) << "duplicate path " << r.path;
    EXPECT_NE(std::string_view(r.path), "/") << "the default route is not in the table";
    std::string m;
    for (const auto& [letter, handler] : {std::pair{'G', r.get}, {'U', r.put}, {'P', r.post}, {'D', r.del}}) {
      if (!*handler) continue;
      m += letter;
      routesOfHandler[handler].insert(r.path);
    }
    EXPECT_FALSE(m.empty()) << r.path << " has no handler";
    if (m != "G") methods[r.path] = m;
    if (r.filter == MethodFilter::Get) getFiltered.insert(r.path);
    if (r.noHandlerStatus != 400) {
      EXPECT_EQ(r.noHandlerStatus, 200) << r.path;
      answer200.insert(r.path);
    }
  }
  EXPECT_EQ(methods, beyondGet);
  EXPECT_EQ(getFiltered, (std::set<std::string>{"/loginuser", "/getotorisasi", "/getparameter"}));
  EXPECT_EQ(answer200, (std::set<std::string>{"/sync_tabel", "/sys_pesan"}));
  std::map<std::string, std::set<std::string>> shared;
  for (const auto& [handler, routes] : routesOfHandler)
    if (routes.size() > 1) shared[handler] = routes;
  EXPECT_EQ(shared, (std::map<std::string, std::set<std::string>>{
                        {"CreatePesan", {"/kirimpesan", "/sys_pesan"}},
                        {"GetKreBiayaPengurusan", {"/krebiayapengurusan", "/kre_biaya_pengurusan"}}}));
}

}  // namespace
}  // namespace lumora
