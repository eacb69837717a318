// The envelope, the API key check, the body-key checks and the statement text
// building: the routines every handler stands on.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/db/ConnectionPool.h"
#include "framework/request/MyTemLib.h"
#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

// A request on no database: enough for the routines that only read the body
// and write the answer.
struct Exchange {
  // Declared before services so it is constructed first: members initialize in declaration order,
  // and services is built from dm.
  Tdm_bpr1 dm;
  // The second argument is value-initialized with {}, the same way the error-message test builds
  // its own Services.
  Services services{dm, {}};
  WebRequest rq;
  // The tests read the routine's output back from here: contentText() for the bytes written, plus
  // contentType and status.
  WebResponse rs;
  // The context binds the request, response and services declared above it, so those three must
  // come earlier in the struct to exist when ctx is built.
  WebContext ctx{rq, rs, services};
};

// ShowRespon writes the whole answer: the content type and the envelope's
// bytes, the elements the handler put in its result array or the
// field-required object in their place.
TEST(Envelope, ShapesOfTheAnswer) {
  // Each row pairs the envelope inputs with the exact bytes ShowRespon must write. In every
  // expected text a solidus appears as \/ and a quotation mark as \", in the message and in the
  // key alike. For example, kolom "no_rekening/tgl_trans" becomes the key
  // "no_rekening\/tgl_trans".
  struct Case {
    int code;
    bool status;
    const char* message;
    // Raw JSON texts appended to the context's result array, in order, before the envelope is
    // written.
    std::vector<std::string> elements;
    // When this holds more than blanks, the result becomes a single object {kolom: "The kolom
    // field is required"}. The elements are ignored even if some were appended.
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
  // Each case gets a fresh Exchange, so one case's result array and response never carry into the
  // next.
  for (const auto& c : cases) {
    Exchange x;
    // Elements go in as text and come out unchanged. The row with "08\/31\/2024" shows that an
    // already escaped solidus is not escaped a second time.
    for (const auto& e : c.elements) x.ctx.JSONArray.append(e);
    ShowRespon(x.ctx, c.code, c.status, c.message, c.kolom);
    // Streaming kolom names the failing row in the test output, since several rows share the same
    // message.
    EXPECT_EQ(x.rs.contentText(), c.expected) << c.kolom;
    EXPECT_EQ(x.rs.contentType, "application/json; charset=\"UTF-8\"");
    // The HTTP status stays 200 even when the envelope's code is 422: the outcome travels in the
    // body, not in the status line.
    EXPECT_EQ(x.rs.status, 200);
  }
}

// CekAPIKEY accepts only the exact text of the digest. It does not fold case, trim blanks, or
// compare a prefix.
TEST(ApiKey, OnlyTheExactDigestOfSecretAndDateAuthenticates) {
  const std::string secret = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
  const std::string date = "Sat, 12 Dec 2026 08:00:00 GMT";
  // printf %s "$secret$date" | sha256sum, computed apart from this program.
  const std::string key = "646998bfe8eb4ca159a6a6a7d84110fc91680a764e3c7ae04dd34b481ed6a9ad";
  // Builds an upper-case copy of the accepted key, so the table can show that case is significant.
  std::string upper = key;
  // The cast to unsigned char keeps std::toupper defined for every byte value; passing a negative
  // char to it is undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string apiKey, date;
    // ok is the expected result of CekAPIKEY for this row's key and date under the secret above.
    bool ok;
  } cases[] = {
      {key, date, true},
      {upper, date, false},                        // upper-case hex fails
      {key + " ", date, false},                    // a trailing blank fails
      {key.substr(0, 63), date, false},            // any other length fails
      {key, "", false},                            // no Date header
      // A Date of blanks never authenticates, not even with the digest of
      // the secret and those blanks.
      {"5e46db765ba718709fcab10d8ba1ca67b3c5ba522caf2eed3735bed06b151b4d", "   ", false},
      {key, " " + date, false},  // the digest covers the leading blank
      {"2f751bab87a743465fecb053a8da1e28215f12bd33cf917fd2d7da02ad4e348e", " " + date, true},
      {"", date, false},
  };
  // Streaming key|date identifies the failing row. The separator shows where a trailing or leading
  // blank sits.
  for (const auto& c : cases) EXPECT_EQ(CekAPIKEY(c.apiKey, c.date, secret), c.ok) << c.apiKey << "|" << c.date;
  EXPECT_FALSE(CekAPIKEY(key, date, ""));  // without a secret nothing authenticates
}

// The contract every client implements: x-api-key is the lower-case hex
// SHA-256 of the secret followed by the Date header's text. The digests were
// computed apart from this program (printf '%s' "$secret$date" | sha256sum),
// so a change in how the server builds the key cannot pass unnoticed.
TEST(ApiKey, ContractPinnedToAnIndependentDigest) {
  // Any fixed text serves as the secret here. What matters is that the digest below was computed
  // outside this program from these same inputs.
  const std::string secret = "k3y-Rahasia!";
  const std::string date = "Sat, 12 Dec 2026 08:30:00 GMT";
  const std::string digest = "f9dcb97badd967ff18b542fa3edf79d3d4e90e5ec2db925ba1d7928b0443650e";
  // ApiKeyFor takes the date first and the secret second, yet it hashes the secret followed by the
  // date. Its output is lower-case hex, the same form CekAPIKEY compares against.
  EXPECT_EQ(ApiKeyFor(date, secret), digest);
  // Checks that the key built by ApiKeyFor and the key accepted by CekAPIKEY agree on the
  // independent digest.
  EXPECT_TRUE(CekAPIKEY(digest, date, secret));
  // The Date followed by the secret is another digest and never authenticates.
  EXPECT_FALSE(CekAPIKEY("52ed3486a8adde904b57f2ade1c35240a3bb33025cd64e79edbadd879f36dac9", date, secret));
  // The same digest in upper case is refused. The comparison is an exact text match, not a
  // comparison of the hex values.
  EXPECT_FALSE(CekAPIKEY("F9D8353B4F16643E38EE9D3CAF33617ED3E5CFD07EA3D142B4C53A85839CA27E", date, secret));
}

// A key is present only when its value is a string or a number. A key holds blank text when its
// string is empty or only blanks. Both checks read the first pair with a given name and match
// names case-sensitively.
TEST(BodyKeys, PresentMeansStringOrNumberAndTheFirstPairCounts) {
  // One object covers every JSON kind, plus a repeated name "dup" whose first value is blanks and
  // whose second is text.
  const ParsedBody b = ParseBody(
      R"({"s":"x","n":0,"blank":"   ","t":true,"nul":null,"o":{},"a":[],"dup":"  ","dup":"y","e":""})");
  // The checks below read the parsed value, so the parse itself must have produced an object.
  ASSERT_EQ(b.status, ParsedBody::Status::Object);
  // o points into b, so b must stay alive while the checks run.
  const JsonValue* o = &b.value;
  // present is the expected answer of CekValidasiJsonKey, and blank is the expected answer of
  // KeyHoldsBlankText. A key that is absent, or not a string, is never blank.
  struct Case {
    const char* key;
    bool present, blank;
  } cases[] = {{"s", true, false},   {"n", true, false},   {"blank", true, true}, {"t", false, false},
               {"nul", false, false}, {"o", false, false}, {"a", false, false},   {"dup", true, true},
               {"e", true, true},    {"S", false, false},  {"", false, false},    {"missing", false, false}};
  // "dup" comes out blank because its first value "  " decides, even though a later pair holds
  // "y". "S" finds nothing because "s" differs in case.
  for (const auto& c : cases) {
    EXPECT_EQ(CekValidasiJsonKey(o, c.key), c.present) << c.key;
    EXPECT_EQ(KeyHoldsBlankText(o, c.key), c.blank) << c.key;
  }
  // A null object yields false for every key rather than being read.
  EXPECT_FALSE(CekValidasiJsonKey(nullptr, "s"));
  // A number's value comes back as its text, so the value 0 reads as "0", not as an empty string.
  EXPECT_EQ(KeyText(o, "n"), "0");
}

// KeySweep walks the body's pairs in order and stops at the first string value that is empty or
// only blanks. It writes the 422 field-required answer naming that key and returns false. An
// exempt name is skipped only on an exact match.
TEST(KeySweep, FirstBlankKeyInBodyOrderUnlessExempt) {
  struct Case {
    const char* body;
    std::optional<std::string> exempt;
    // This is the whole text expected in the response. An empty string also means KeySweep must
    // return true and write nothing.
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
  // For the first row, "b" holding " " is refused and "c" holding "" is never reached, because the
  // sweep stops at the first blank key.
  for (const auto& c : cases) {
    Exchange x;
    ParsedBody b = ParseBody(c.body);
    ASSERT_EQ(b.status, ParsedBody::Status::Object) << c.body;
    // KeySweep reads the body from the context, so the parsed value is moved there before the
    // call.
    x.ctx.body = std::move(b.value);
    const bool passed = KeySweep(x.ctx, c.exempt);
    // !*c.refusal is true exactly when the first character is the terminating zero, that is, when
    // the expected refusal is "".
    EXPECT_EQ(passed, !*c.refusal) << c.body;
    // When the sweep passes, the response must stay empty. A refusal is written only on failure.
    EXPECT_EQ(x.rs.contentText(), c.refusal) << c.body;
  }
}

// What a client and the log see of an error: a failed connect names no
// account (the log keeps it), an account named in another message goes, and
// a message quoting a password of the body is passed on by neither.
TEST(ErrorMessages, NoAccountToClientsNoPasswordAnywhere) {
  // Each row gives a database error, the request body it occurred under, the text a client gets,
  // and the text the log gets.
  struct Case {
    const char* what;
    std::string body;
    // Only the connect row passes the constructor's two extra arguments, false and true. Every
    // other row uses the two-argument form.
    DbError error;
    std::string client;
    // An empty logged value means the log must equal the client text. For every password row, the
    // log therefore gets the refusal sentence too, not the database's text.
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
  // One set of services serves every row. The request, response and context are rebuilt per row
  // because the body differs.
  Tdm_bpr1 dm;
  Services services{dm, {}};
  for (const auto& c : cases) {
    WebRequest rq;
    // The body is the source of the password values that ClientMessage and LogMessage look for in
    // the error text. In the last row it is not JSON, so no value is found and the message passes
    // unchanged.
    rq.body = c.body;
    WebResponse rs;
    WebContext ctx(rq, rs, services);
    EXPECT_EQ(ClientMessage(ctx, c.error), c.client) << c.what;
    // For the connect row the log keeps the full database text while the client sees only the
    // error number. For the account row the log keeps the user and host that the client text
    // drops.
    EXPECT_EQ(LogMessage(ctx, c.error), c.logged.empty() ? c.client : c.logged) << c.what;
  }
}

// The request echo sends every password key's value as "", whatever its kind
// and depth.
TEST(ErrorMessages, TheEchoCarriesNoPassword) {
  // Password keys are matched without regard to case and with a suffix allowed, as PASSWORD_SYNC
  // shows, and also at any depth, as nested shows. The number 7 becomes "" too. Other values,
  // including arrays, are echoed as they are.
  const std::string body = R"({"username":"ani","password":"x","PASSWORD_SYNC":7,"nested":{"password":"y"},"a":[1]})";
  std::string echo;
  // AppendEcho appends to its first argument, so echo starts empty and holds only this body's
  // echo.
  AppendEcho(echo, ParseBody(body).value);
  EXPECT_EQ(echo, R"({"username":"ani","password":"","PASSWORD_SYNC":"","nested":{"password":""},"a":[1]})");
  std::string plain;
  // The parsed "x\/y" holds a plain solidus. The echo writes it back as \/, the same escape the
  // envelope uses.
  AppendEcho(plain, ParseBody(R"({"a":"x\/y"})").value);
  EXPECT_EQ(plain, R"({"a":"x\/y"})");
}

// SchemaName leaves a name bare when it is made of letters, digits, underscore and dollar and
// cannot be read as a number. Otherwise it wraps the name in backquotes and doubles any backquote
// inside, so "a`b" becomes "`a``b`". An empty name becomes an empty quoted identifier.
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
  // The name is streamed with each failure, so a failing row shows which input it came from.
  for (const auto& c : cases) EXPECT_EQ(SchemaName(c.name), c.prefix) << c.name;
}

TEST(StatementText, MacrosExpandAndStatementsSplit) {
  // &NAME macros are looked up without regard to case: the key "order" fills &ORDER. An empty
  // value leaves both blanks around it. Worked through: "t &WHERE &ORDER LIMIT" becomes "t WHERE
  // `a` = :cA" + " " + "" + " LIMIT", giving two blanks before LIMIT.
  EXPECT_EQ(ExpandMacros("select * from t &WHERE &ORDER LIMIT 1000;",
                         {{"WHERE", "WHERE `a` = :cA"}, {"order", ""}}),
            "select * from t WHERE `a` = :cA  LIMIT 1000;");
  // A doubled ampersand, and a macro name with no entry in the map, both pass through unchanged.
  EXPECT_EQ(ExpandMacros("a && b &X", {}), "a && b &X");  // not macros: left alone

  // The text is split at semicolons outside quoted text: the ';' inside a=';' stays in the second
  // statement. The final "-- x;" comment and the newline after it produce no third statement.
  const auto parts = SplitStatements("SELECT 1 INTO @pv_flag;\nINSERT INTO t SET a=';' ; -- x;\n");
  ASSERT_EQ(parts.size(), 2u);
  // The pieces are not trimmed. The second piece keeps its leading newline and the blank before
  // the semicolon.
  EXPECT_EQ(parts[0], "SELECT 1 INTO @pv_flag");
  EXPECT_EQ(parts[1], "\nINSERT INTO t SET a=';' ");
  // A leading "#" comment line with a CRLF ending is part of the one statement that follows it; it
  // does not split the text.
  EXPECT_EQ(SplitStatements("#\r\n SELECT 1").size(), 1u);
}

// After a lost session only a statement that cannot have changed data runs
// again on a fresh one.
TEST(StatementText, WhatMayRunAgainAfterALostSession) {
  // A statement counts as read-only when its first word, after leading blanks and comments, is
  // SELECT, SET, START or SHOW, in any case. Words inside quoted text or comments do not count,
  // and empty text is not read-only.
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
  // COMMIT and CALL are refused, while START TRANSACTION is allowed. Only the first word decides,
  // not what the statement ends up doing.
  for (const auto& c : cases) EXPECT_EQ(IsReadOnlyStatement(c.sql), c.readOnly) << c.sql;
}

// A write runs in a transaction its session commits only while its request
// is still wanted; one not recognised as a write runs in autocommit, stored
// whether anybody waits for it or not. What counts is the first word the
// server reads: the statement log's texts, and many others, open with a
// comment.
TEST(StatementText, WhatRunsAsAWrite) {
  // ChangesRows is true when the first word after leading blanks and comments is INSERT, UPDATE,
  // DELETE or REPLACE, in any case. The same words anywhere later in the statement do not count.
  struct Case {
    const char* sql;
    bool write;
  } cases[] = {
      {"INSERT INTO t SET a = 1", true},
      {"update t set a = 1", true},
      {"  DELETE FROM t WHERE a = 1", true},
      {"REPLACE INTO t VALUES (1)", true},
      {"#\r\n INSERT INTO parameter (id, value) VALUES ('a', 'b')", true},  // the statement log's comment line
      {"# a note\nUPDATE t SET a = 1", true},
      {"-- a note\nDELETE FROM t", true},
      {"/* a note */ REPLACE INTO t VALUES (1)", true},
      {"/* one */ -- two\n# three\n INSERT INTO t SET a = 1", true},
      {"/* INSERT */ SELECT 1", false},
      {"-- DELETE\nSELECT 1", false},
      {"# UPDATE\nSELECT 1 INTO @pv_flag", false},
      {"SELECT a FROM t WHERE b = 1 FOR UPDATE", false},
      {"SELECT REPLACE(a, 'x', 'y') FROM t", false},
      {"SET @a = 'DELETE FROM t'", false},
      {"", false},
  };
  // "FOR UPDATE", the REPLACE function, and a DELETE inside a quoted string are all read past,
  // because only the opening word matters.
  for (const auto& c : cases) EXPECT_EQ(ChangesRows(c.sql), c.write) << c.sql;
}

// UserVariablesOf lists each @name once, lower-cased, in the order first seen. Quoted names are
// unwrapped. @@ system variables are skipped, and so is any @ inside quoted text, a backquoted
// identifier, or a comment.
TEST(StatementText, UserVariablesAStatementNames) {
  struct Case {
    const char* sql;
    // The expected names are compared as a vector, so both their order and their count must match.
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT 1 INTO @pv_flag;", {"pv_flag"}},
      {"SELECT @PV_Per_Tgl, @pv_per_tgl, @a", {"pv_per_tgl", "a"}},  // once each, without case
      {"SET @`Odd Name` = 1, @'q' = 2", {"odd name", "q"}},
      // A quoted name ends where all quoted text does: a doubled quote stays
      // inside, and one holding a backquote cannot be written back quoted.
      {"SET @'it''s' = 1, @`a``b` = 2, @c = 3", {"it's", "c"}},
      {"SELECT @@session.sql_mode, @@wsrep_sync_wait", {}},   // system variables are not ours
      {"SELECT 'user@bank.example', `col@x` FROM t -- @later", {}},  // quoted and commented
      {"SELECT 1", {}},
  };
  // In the "it''s" row the doubled quote becomes one, giving it's. The name `a``b` is left out of
  // the list, while c after it is still found.
  for (const auto& c : cases) EXPECT_EQ(UserVariablesOf(c.sql), c.names) << c.sql;
}

// The route table against what it must hold, route by route: each path with
// the handler of every method it serves, written out here; the three routes
// filtered to GET; the two routes whose method without handler answers 200;
// the two handlers that serve two routes each. Paths are unique without
// regard to case. Two handlers swapped between routes, a method lost or
// gained, a route missing or added: each fails it.
TEST(RouteTable, HoldsEveryRouteOnceWithItsHandlers) {
  // clang-format off
  const std::map<std::string, std::string> expected = {
      {"/users", "GET GetUser, PUT UpdateUser, POST CreateUser"},
      {"/loginuser", "GET LoginUser"},
      {"/kantor", "GET GetKantor"},
      {"/kantorunit", "GET GetKantorUnit"},
      {"/kirimpesan", "POST CreatePesan"},
      {"/otorisasi", "PUT UpdateOtorisasi, POST CreateOtorisasi"},
      {"/trust", "DELETE DeleteTrust"},
      {"/Singkrontabel", "GET GetDazUdazeParameter"},
      {"/listrekening", "GET GetListRekening"},
      {"/rekeningdetail", "GET GetRekeningDetail"},
      {"/krenominatif", "GET GetKreNominatif"},
      {"/tabnominatif", "GET GetTabNominatif"},
      {"/kretrans", "GET GetKretrans"},
      {"/kregroup", "GET GetKreGroup"},
      {"/wilayah", "GET GetWilayah"},
      {"/nasgroup", "GET GetNasGroup"},
      {"/getotorisasi", "GET GetOtorisasi"},
      {"/kredit", "GET GetKredit"},
      {"/getparameter", "GET GetParameter"},
      {"/daftarnegatiflist", "GET GetDaftarNegatiflist"},
      {"/daftarblacklist", "GET GetDaftarBlacklist"},
      {"/nasabah", "GET GetNasabah"},
      {"/test", "GET GetTest"},
      {"/krebiayapengurusan", "GET GetKreBiayaPengurusan"},
      {"/jaminandokumen", "GET GetJaminanDokumen"},
      {"/rfpgroup", "GET GetRFPGroup"},
      {"/accgroup", "GET GetAccGroup"},
      {"/tabung", "GET GetTabung"},
      {"/tabgroup", "GET GetTabGroup"},
      {"/sync_tabel", "GET Getsync_tabel, PUT Updatesync_tabel, POST Createsync_tabel"},
      {"/custdetail", "GET Getcustdetail, PUT Updatecustdetail, POST Createcustdetail"},
      {"/custdetail_or_by", "GET Getcustdetail_or_by"},
      {"/getbill", "GET Getgetbill, PUT Updategetbill, POST Creategetbill"},
      {"/getbill_or_by", "GET GetGetbill_or_by"},
      {"/paybillreq", "GET Getpaybillreq, PUT Updatepaybillreq, POST Createpaybillreq"},
      {"/inquiry", "GET GetIdsInquiry, PUT UpdateIdsInquiry, POST CreateIdsInquiry"},
      {"/payment", "GET GetIdsPayment, PUT UpdateIdsPayment, POST CreateIdsPayment"},
      {"/inquiry_or_by", "GET GetIdsInquiry_or_by"},
      {"/payment_or_by", "GET GetIdsPayment_or_by"},
      {"/kre_biaya_pengurusan", "GET GetKreBiayaPengurusan"},
      {"/jaminan_dokument", "GET GetJaminan_Dokument"},
      {"/css_kode_dati", "GET GetCSSKodeDati"},
      {"/tab_non_auto_debet", "GET GetTabNonAutoDebet, POST CreateTabNonAutoDebet"},
      {"/tab_non_sms", "GET GetTabNonSms, POST CreateTabNonSms"},
      {"/nik_import2", "GET GetNikImport2"},
      {"/temo_monitor_proses", "GET GetTemoMonitorProses, PUT UpdateTemoMonitorProses, POST CreateTemoMonitorProses"},
      {"/kre_nominatif_detail", "GET GetKreNominatifDetail"},
      {"/aba", "GET GetAba"},
      {"/aba_history_perpanjangan", "GET GetAbaHistoryPerpanjangan"},
      {"/aba_integrasi", "GET GetAbaIntegrasi"},
      {"/aba_kode_trans", "GET GetAbaKodeTrans"},
      {"/aba_ppapwd", "GET GetAbaPpapwd"},
      {"/abp_amortisasi", "GET GetAbpAmortisasi"},
      {"/abp_history_perpanjangan", "GET GetAbpHistoryPerpanjangan"},
      {"/abp_integrasi", "GET GetAbpIntegrasi"},
      {"/abp_jadwal_angsuran", "GET GetAbpJadwalAngsuran"},
      {"/abp_kode_trans", "GET GetAbpKodeTrans"},
      {"/absensi_karyawan", "GET GetAbsensiKaryawan"},
      {"/acc_antarbank_trans", "GET GetAccAntarbankTrans"},
      {"/acc_cadangan_amortisasi", "GET GetAccCadanganAmortisasi"},
      {"/acc_camel", "GET GetAccCamel"},
      {"/acc_das_financial_report", "GET GetAccDasFinancialReport, PUT UpdateAccDasFinancialReport, POST CreateAccDasFinancialReportt"},
      {"/acc_das_financial_report_master", "GET GetAccDasFinancialReportMaster, PUT UpdateAccDasFinancialReportMaster, POST CreateAccDasFinancialReportMaster"},
      {"/acc_daftar_eliminasi", "GET GetAccDaftarEliminasi"},
      {"/acc_das_kpmm", "GET GetAccDasKpmm"},
      {"/acc_das_kpmm_master", "GET GetAccDasKpmmMaster"},
      {"/acc_das_rasio", "GET GetAccDasRasio, PUT UpdateAccDasRasio, POST CreateAccDasRasio"},
      {"/acc_das_rasio_master", "GET GetAccDasRasioMaster, PUT UpdateAccDasRasioMaster, POST CreateAccDasRasioMaster"},
      {"/acc_das_rencana_realisasi", "GET GetAccDasRencanaRealisasi, PUT UpdateAccDasRencanaRealisasi, POST CreateAccDasRencanaRealisasi"},
      {"/acc_das_rencana_realisasi_master", "GET GeAccDasRencanaRealisasiMaster, PUT UpdateAccDasRencanaRealisasiMaster, POST CreateAccDasRencanaRealisasiMaster"},
      {"/acc_definisi_jurnal_khusus", "GET GetAccDefinisiJurnalKhusus"},
      {"/acc_kode_cadamor", "GET GetAccKodeCadamor"},
      {"/acc_kode_jurnal", "GET GetAccKodeJurnal"},
      {"/acc_pencatatan_kuitansi", "GET GetAccPencatatanKuitansi"},
      {"/acc_rencana_realisasi", "GET GetAccRencanaRealisasi"},
      {"/acc_validasi_harian", "GET GetAccValidasiHarian"},
      {"/apolo_f0005_nasabah", "GET GetApoloF0005Nasabah, PUT UpdateApoloF0005Nasabah, POST CreateApoloF0005Nasabah"},
      {"/apolo_f0500_aba", "GET GetApoloF0500Aba, PUT UpdateApoloF0500Aba, POST CreateApoloF0500Aba"},
      {"/apolo_f0600_kredit", "GET GetApoloF0600Kredit, PUT UpdateApoloF0600Kredit, POST CreateApoloF0600Kredit"},
      {"/apolo_f0601_agunan", "GET GetApoloF0601Agunan, PUT UpdateApoloF0601Agunan, POST CreateApoloF0601Agunan"},
      {"/apolo_f0700_ayda", "GET GetApoloF0700Ayda, PUT UpdateApoloF0700Ayda, POST CreateApoloF0700Ayda"},
      {"/apolo_f0800_ati", "GET GetApoloF0800Ati, PUT UpdateApoloF0800Ati, POST CreateApoloF0800Ati"},
      {"/apolo_f1100_tabungan", "GET GetApoloF1100Tabungan"},
      {"/apolo_f1200_deposito", "GET GetApoloF1200Deposito"},
      {"/apolo_f1300_simpanan_bank_lain", "GET GetApoloF1300SimpananBankLain"},
      {"/apolo_f1500_debius", "GET GetApoloF1500Debius"},
      {"/app_hari_libur", "GET GetAappHariLibur"},
      {"/app_jabatan", "GET GetAppJabatan"},
      {"/app_kode_kantor_old", "GET GetAppKodeKantorOld"},
      {"/app_kode_perk_limit", "GET GetAppKodePerkLimit"},
      {"/app_kode_transaksi", "GET GetAppKodeTransaksi"},
      {"/app_kode_unit", "GET GetAppKodeUnit"},
      {"/app_mysysid", "GET GetAppMysysid"},
      {"/app_otorisasi", "GET GetAppOtorisasi"},
      {"/app_penandatangan", "GET GetAppPenandatangan"},
      {"/app_sandi_bi", "GET GetAppSandiBi"},
      {"/app_sandi_kantor", "GET GetAppSandiKantor"},
      {"/app_support", "GET GetAppSupport"},
      {"/app_support_copy", "GET GetAppSupportCopy"},
      {"/app_sys_report", "GET GetAppSysReport"},
      {"/app_test", "GET GetAppTest"},
      {"/app_trans_posting", "GET GetAppTransPosting"},
      {"/app_update_userid", "GET GetAppUpdateUserid, PUT UpdateAppUpdateUserid, POST CreateAppUpdateUserid"},
      {"/asstrans", "GET GetAsstrans"},
      {"/audit_trans", "GET GetAuditTrans"},
      {"/biaya_tagih_range", "GET GetBiayaTagihRange, PUT UpdateBiayaTagihRange, POST CreateBiayaTagihRange"},
      {"/bpr_user_group", "GET GetBprUserGroup, PUT UpdateBprUserGroup, POST CreateBprUserGroup"},
      {"/bpr_user_log", "GET GetBprUserLog"},
      {"/bpr_user_otorisator", "GET GetBprUserOtorisator, PUT UpdateBprUserOtorisator, POST CreateBprUserOtorisator"},
      {"/bss_approval", "GET GetBssApproval"},
      {"/bss_approval_log", "GET GetBssApprovalLog"},
      {"/bss_dump", "GET GetBssDump"},
      {"/bss_log", "GET GetBssLog"},
      {"/bss_notif", "GET GetBssNotif"},
      {"/bunga_antar_kantor", "GET GetBungaAntarKantor"},
      {"/ca_kode_sandi", "GET GetCaKodeSandi"},
      {"/ca_kode_trans", "GET GetCaKodeTrans"},
      {"/caa", "GET GetCaa"},
      {"/caa_approval", "GET GetCaaApproval"},
      {"/caa_backup", "GET GetCaaBackup"},
      {"/cashback", "GET GetCashback"},
      {"/cashback_range", "GET GetCashbackRange"},
      {"/catrans", "GET GetCatrans"},
      {"/cetakan_harga_barang", "GET GetCetakanHargaBarang"},
      {"/cetakan_kartu_stock", "GET GetCetakanKartuStock"},
      {"/cetakan_log_request", "GET GetCetakanLogRequest"},
      {"/cetakan_request", "GET GetCetakanRequest"},
      {"/checklist_kredit", "GET GetChecklistKredit"},
      {"/coll_action", "GET GetCollAction"},
      {"/CssGrup", "GET GetCssGrup"},
      {"/DaftarGrup", "GET GetDaftarGrup"},
      {"/daily_activity", "GET GetDailyActivity"},
      {"/dashboard_bulan", "GET GetDashboardBulan, PUT UpdateDashboardBulan, POST CreateDashboardBulan"},
      {"/data_ekf", "GET GetDataEkf"},
      {"/data_ekf_payment", "GET GetDataEkfPayment"},
      {"/data_jurnal_gaji", "GET GetDataJurnalGaji"},
      {"/data_transfer_nasabah", "GET GetDataTransferNasabah"},
      {"/del_autodebet_log", "GET GetDelAutodebetLog"},
      {"/dendatrans", "GET GetDendatrans"},
      {"/DepGrup1", "GET GetDepGrup1"},
      {"/DepKMN", "GET GetDepKMN"},
      {"/DepRSV", "GET GetDepRSV"},
      {"/deptrans_accrual", "GET GetDeptransAccrual"},
      {"/deptrans_bunga", "GET GetDeptransBunga"},
      {"/deptrans_bunga_aba", "GET GetDeptransBungaAba"},
      {"/deptrans_history", "GET GetDeptransHistory"},
      {"/des_kode_sandi", "GET GetDesKodeSandi"},
      {"/des_kode_trans", "GET GetDesKodeTrans"},
      {"/destrans", "GET GetDestrans"},
      {"/din", "GET GetDin"},
      {"/distribusi_kta", "GET GetDistribusiKta"},
      {"/divisi", "GET GetDivisi"},
      {"/dropping_kas", "GET GetDroppingKas"},
      {"/dttot_alamat", "GET GetDttotAlamat"},
      {"/dttot_alias", "GET GetDttotAlias"},
      {"/dttot_aml_newsletter", "GET GetDttotAmlNewsletter"},
      {"/dttot_entitas", "GET GetDttotEntitas"},
      {"/dttot_individu", "GET GetDttotIndividu"},
      {"/dttot_judi_online", "GET GetDttotJudiOnline"},
      {"/eom_tabungan", "GET GetEomTabungan"},
      {"/error_log", "GET GetErrorLog"},
      {"/fazztrans", "GET GetFazztrans"},
      {"/fic_feed_carousel", "GET GetFicFeedCarousel"},
      {"/fic_user_token", "GET GetFicUserToken"},
      {"/flg_cetak", "GET GetFlgCetak"},
      {"/flg_otorisasi_arsip", "GET GetFlgOtorisasiArsip"},
      {"/flg_otorisasi_backup", "GET GetFlgOtorisasiBackup"},
      {"/flg_otorisasi_queue", "GET GetFlgOtorisasiQueue"},
      {"/gebyar_cash_back", "GET GetGebyarCashBack"},
      {"/get_ppapwd_temp", "GET GetGetPpapwdTemp"},
      {"/group_menu", "GET GetGroupMenu"},
      {"/hak_kode_trans", "GET GetHakKodeTrans"},
      {"/haktrans", "GET GetHaktrans"},
      {"/hari_libur", "GET GetHariLibur"},
      {"/hari_libur_kami", "GET GetHariLiburKami"},
      {"/history_koreksi_transaksi_kredit", "GET GetHistoryKoreksiTransaksiKredit"},
      {"/history_perubahan_jurnal", "GET GetHistoryPerubahanJurnal"},
      {"/hutang_antar_kantor", "GET GetHutangAntarKantor"},
      {"/ibs_log_master", "GET GetIbsLogMaster"},
      {"/ibs_log_transaksi", "GET GetIbsLogTransaksi"},
      {"/img_tanda_tangan", "GET GetImgTandaTangan"},
      {"/inject_bi", "GET GetInjectBi"},
      {"/insentif_aplikasi_mitra", "GET GetInsentifAplikasiMitra"},
      {"/insentif_request_map", "GET GetInsentifRequestMap"},
      {"/insentif_request_operasional", "GET GetInsentifRequestOperasional"},
      {"/insentif_request_progresif", "GET GetInsentifRequestProgresif"},
      {"/insentiftrans", "GET GetInsentiftrans"},
      {"/acc_daftar_cek", "GET GetAccDaftarCek"},
      {"/InvJiKode", "GET GetInvJiKode"},
      {"/InvIrf", "GET GetInvIrf"},
      {"/inventaris", "GET Getinventaris"},
      {"/inventaris_history", "GET GetInventarisHistory"},
      {"/invtrans", "GET GetInvtrans"},
      {"/sys_pesan", "GET GetPesan, PUT UpdatePesan, POST CreatePesan"},
      {"/JASMERKGroup", "GET GetJASMERKGroup"},
      {"/JamPEPIRETYroup", "GET GetJamPEPIRETYroup"},
      {"/janji_bayar", "GET GetJanjiBayar"},
      {"/janji_bayar_history", "GET GetJanjiBayarHistory"},
      {"/jenis_blokir_titipan", "GET GetJenisBlokirTitipan"},
      {"/jenis_pengurusan", "GET GetJenisPengurusan"},
      {"/ZelGroup", "GET GetZelGroup"},
      {"/Zel", "GET GetZel"},
      {"/apolo_ref_hub_pihak_terkait", "GET GetApoloRefHubPihakTerkait"},
      {"/apolo_ref_jenis_pihak_terkait", "GET GetApoloRefJenisPihakTerkait"},
      {"/kre_agunan", "GET GetKreAgunan"},
      {"/kre_kode_notaris", "GET GetKreKodeNotaris"},
      {"/nasabah_alamat", "GET GetNasabahAlamat"},
      {"/notaris_trans", "GET GetNotarisTrans"},
      {"/slik_agunan", "GET GetSlikAgunan"},
      {"/slik_ref_jenis_agunan", "GET GetSlikRefJenisAgunan"},
      {"/slik_ref_jenis_pengikatan", "GET GetSlikRefJenisPengikatan"},
      {"/slik_ref_lembaga_pemeringkat", "GET GetSlikRefLembagaPemeringkat"},
      {"/agunan_tanah", "GET GetAgunanTanah, PUT UpdateAgunanTanah, POST CreateAgunanTanah"},
      {"/mk_cabang", "GET GetMkCabang"},
      {"/trans_so", "GET MyQTransSo"},
      {"/calon_debitur", "GET MyQCalonDebitur"},
      {"/lpdk_cek", "GET GetLpdkCek"},
      {"/lpdk_lamp_jaminan", "GET GetLpdkLampJaminan"},
      {"/lpdk_lamp_nasabah", "GET GetLpdkLampNasabah"},
      {"/notaris_master_jenis_pengikatan", "GET GetNotarisMasterJenisPengikatan"},
      {"/rfp_detail", "GET GetRfpDetail"},
      {"/kre_ndk_trans", "GET GetKreNdkTrans"},
      {"/kre_ndk_detail", "GET GetKreNdkDetail"},
      {"/kre_ndk_group", "GET GetKreNdkGroup"},
      {"/slik_ref_jenis_usaha", "GET GetSlikRefJenisUsaha"},
      {"/slik_ref_gelar", "GET GetSlikRefGelar"},
      {"/slik_ref_pekerjaan", "GET GetSlikRefPekerjaan"},
      {"/slik_ref_hubungan_ljk", "GET GetSlikRefHubunganLjk"},
      {"/slik_ref_gol_debitur", "GET GetSlikRefGolDebitur"},
      {"/slik_ref_negara", "GET GetSlikRefNegara"},
      {"/slik_ref_kode_grup_usaha_debitur", "GET GetSlikRefKodeGrupUsahaDebitur"},
      {"/slik_ref_kode_jabatan", "GET GetSlikRefKodeJabatan"},
  };
  // clang-format on
  std::set<std::string> paths, getFiltered, answer200;
  // Maps each path, as the table spells it, to its "METHOD Handler" pairs joined by ", ". These
  // strings are then compared with the expected text above.
  std::map<std::string, std::string> handlers;
  // Maps each handler name to the set of paths it serves. A handler that serves several methods of
  // one route still counts that route only once.
  std::map<std::string, std::set<std::string>> routesOfHandler;
  for (const auto& r : RouteTable()) {
    // Paths are lowered before insertion, so two paths that differ only in case count as a
    // duplicate. insert returns false in .second when the path is already there.
    EXPECT_TRUE(paths.insert(Lower(r.path)).second) << "duplicate path " << r.path;
    EXPECT_NE(std::string_view(r.path), "/") << "the default route is not in the table";
    std::string served;
    // The fixed order GET, PUT, POST, DELETE matches the order used in the expected strings. A
    // table that lists a route's handlers in another order still produces the same text.
    for (const auto& [method, handler] :
         {std::pair{"GET", r.get}, {"PUT", r.put}, {"POST", r.post}, {"DELETE", r.del}}) {
      // An empty handler name means the route does not serve that method. *handler reads its first
      // character.
      if (!*handler) continue;
      if (!served.empty()) served += ", ";
      served.append(method).append(" ").append(handler);
      routesOfHandler[handler].insert(r.path);
    }
    // The key keeps the path's own spelling, so "/Zel" must appear as "/Zel" in the expected map.
    handlers[r.path] = served;
    if (r.filter == MethodFilter::Get) getFiltered.insert(r.path);
    // 400 is the usual answer for a method with no handler. Any route that differs must use
    // exactly 200, and it is collected so the set of such routes can be checked.
    if (r.noHandlerStatus != 400) {
      EXPECT_EQ(r.noHandlerStatus, 200) << r.path;
      answer200.insert(r.path);
    }
  }
  // Every expected path must exist and serve exactly the listed handlers. A missing path reports
  // "(no route)" instead of failing the lookup.
  for (const auto& [path, served] : expected) {
    const auto it = handlers.find(path);
    EXPECT_EQ(it == handlers.end() ? "(no route)" : it->second, served) << path;
  }
  // This is the reverse check, so together with the loop above the table and the expected map hold
  // the same paths.
  for (const auto& [path, served] : handlers) EXPECT_TRUE(expected.contains(path)) << "a route too many: " << path;
  EXPECT_EQ(getFiltered, (std::set<std::string>{"/loginuser", "/getotorisasi", "/getparameter"}));
  EXPECT_EQ(answer200, (std::set<std::string>{"/sync_tabel", "/sys_pesan"}));
  // Keeps only the handlers reached from more than one path. For example, CreatePesan is POST on
  // both /kirimpesan and /sys_pesan.
  std::map<std::string, std::set<std::string>> shared;
  for (const auto& [handler, routes] : routesOfHandler)
    if (routes.size() > 1) shared[handler] = routes;
  // Any other handler shared between routes, or one of these two losing a route, changes this map
  // and fails the test.
  EXPECT_EQ(shared, (std::map<std::string, std::set<std::string>>{
                        {"CreatePesan", {"/kirimpesan", "/sys_pesan"}},
                        {"GetKreBiayaPengurusan", {"/krebiayapengurusan", "/kre_biaya_pengurusan"}}}));
}

}  // namespace
}  // namespace lumora
