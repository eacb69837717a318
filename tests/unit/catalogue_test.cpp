/*
 * Checks the query catalogue in two ways: the compiled-in definitions reached through
 * Catalogue::Get, and catalogue text handed to Catalogue::Parse as pairs of file name and text. A
 * parsed block becomes a QueryDef, table or DDL entry, and malformed text throws
 * std::runtime_error whose message starts with "file:line: ". The same rules about which ":name"
 * and "&NAME" count as a query's own are checked from both sides: at parse time, and in
 * ExpandMacros and LastKeywordAt as a session uses them. CheckDescription and StatementText tie
 * the handlers' one-value reads and statements to catalogue entries at start-up.
 */
#include "framework/db/Catalogue.h"
#include "framework/db/ConnectionPool.h"
#include "framework/db/SqlScan.h"
#include "framework/request/ParamStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {
namespace {

TEST(CatalogueTest, CompiledInCustomerQueryHoldsEveryColumnInOrder) {
  const Catalogue& cat = Catalogue::Get();
  ASSERT_TRUE(cat.hasQuery("MyQNasabah"));
  const QueryDef& q = cat.query("MyQNasabah");

  EXPECT_EQ(q.table, "nasabah");
  EXPECT_EQ(q.schema, "");
  // The sql lines come back joined by "\n" with no newline at the end, and the macros come back in
  // the order the text uses them.
  EXPECT_EQ(q.sql, "select * from nasabah\n&WHERE\n&ORDER\nLIMIT 1000;");
  EXPECT_EQ(q.macros, (std::vector<std::string>{"WHERE", "ORDER"}));
  EXPECT_TRUE(q.params.empty());

  // The six type counts below add up to this total: 25 + 5 + 2 + 3 + 1 + 147 = 183. So every field
  // of this query has one of those six types.
  ASSERT_EQ(q.fields.size(), 183u);
  EXPECT_EQ(q.fields.front().name, "NASABAH_ID");
  EXPECT_TRUE(q.fields.front().key);
  EXPECT_EQ(q.fields[1].name, "NAMA_NASABAH");
  // Names are stored as written, and lookups compare them with case intact.
  EXPECT_EQ(q.fields[10].name, "kode_group1");  // mixed case kept
  EXPECT_EQ(q.fields.back().name, "flag_resi_ektp");

  auto count = [&](FieldType t) {
    return std::count_if(q.fields.begin(), q.fields.end(), [t](const FieldDef& f) { return f.type == t; });
  };
  EXPECT_EQ(count(FieldType::Date), 25);
  EXPECT_EQ(count(FieldType::Integer), 5);
  EXPECT_EQ(count(FieldType::SmallInt), 2);
  EXPECT_EQ(count(FieldType::Float), 3);
  EXPECT_EQ(count(FieldType::Blob), 1);
  EXPECT_EQ(count(FieldType::Text), 147);

  // The lambda throws for a missing name, so a mistyped name fails the test instead of
  // dereferencing the end iterator.
  auto field = [&](const std::string& name) -> const FieldDef& {
    auto it = std::find_if(q.fields.begin(), q.fields.end(), [&](const FieldDef& f) { return f.name == name; });
    if (it == q.fields.end()) throw std::out_of_range(name);
    return *it;
  };
  EXPECT_EQ(field("TANDATANGAN").type, FieldType::Blob);
  EXPECT_EQ(field("TGLLAHIR").type, FieldType::Date);
  EXPECT_EQ(field("TGL_LAHIR_ANAK7").type, FieldType::Date);
  EXPECT_EQ(field("pangsa_pemilikan").type, FieldType::Float);
  EXPECT_EQ(field("flag_backlist").type, FieldType::SmallInt);
  EXPECT_EQ(field("USERID").type, FieldType::Integer);
  // Every Text field carries a positive size, which matches the "missing size" rejection that
  // Parse gives a text field.
  for (const auto& f : q.fields) {
    if (f.type == FieldType::Text) {
      EXPECT_GT(f.size, 0) << f.name;
    }
  }
}

TEST(CatalogueTest, CompiledInSyncTableAndErrorLogQueries) {
  const Catalogue& cat = Catalogue::Get();
  const QueryDef& sync = cat.query("MyQsync_tabel");
  EXPECT_EQ(sync.sql, "SELECT * FROM sync_tabel &WHERE");
  std::vector<std::string> names;
  for (const auto& f : sync.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "nama_tabel", "body", "flag_data", "last_update", "keterangan"}));
  // The index reads below need at least six fields. The names check above fails softly, so this
  // assert stops the test before out-of-range indexing.
  ASSERT_EQ(sync.fields.size(), 6u);
  EXPECT_TRUE(sync.fields[0].autoInc);
  EXPECT_EQ(sync.fields[2].size, 250);
  EXPECT_EQ(sync.fields[3].type, FieldType::SmallInt);
  EXPECT_EQ(sync.fields[5].type, FieldType::Memo);

  const QueryDef& log = cat.query("MyQerror_log");
  EXPECT_EQ(log.sql, "select * from error_log &WHERE LIMIT 1000;");
  names.clear();
  for (const auto& f : log.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "user", "kd_menu", "waktu", "ket", "AppVer"}));
  // Extra columns are kept apart from fields: last_update is not among the six names above.
  ASSERT_EQ(log.extraColumns.size(), 1u);
  EXPECT_EQ(log.extraColumns[0].name, "last_update");
  EXPECT_EQ(log.extraColumns[0].type, FieldType::DateTime);

  // The query "MyQNasabah" exists, and this lowercase spelling is not found.
  EXPECT_FALSE(cat.hasQuery("MyQnasabah"));  // names are exact
  // query() throws for an unknown name, where hasQuery() returns false.
  EXPECT_THROW(cat.query("MyQnoSuchTable"), std::out_of_range);
}

TEST(CatalogueTest, ParsesBlocksSchemasAndParameters) {
  const Catalogue cat = Catalogue::Parse({{"a.lq",
                                           "# comment\n"
                                           "query MyQva\n"
                                           "  table permata.custdetail\n"
                                           "  sql SELECT * FROM custdetail   \n"
                                           "  sql   where no_rekening=:cNoRek and x::int = 1 and @v := 2 and y = ':cNot'\n"
                                           "  sql &WHERE &nLimit\n"
                                           "  macros WHERE nLimit\n"
                                           "  params cNoRek\n"
                                           "  field no_rekening text 20 fixed key\n"
                                           "  field saldo float\n"
                                           "end\n"
                                           "query MyQvaZovuzi\n"
                                           "  connection zovuzi\n"
                                           "  sql SELECT 1 AS x\n"
                                           "  field x integer\n"
                                           "end\n"
                                           "statement MyQvaDelete\n"
                                           "  table permata.custdetail\n"
                                           "  sql DELETE FROM &DB.custdetail\n"
                                           "  sql  WHERE no_rekening = :cNoRek\n"
                                           "  macros DB\n"
                                           "  params cNoRek\n"
                                           "end\n"
                                           "table parameter\n"
                                           "  schema vzq_online\n"
                                           "  column id text 60 key notnull\n"
                                           "end\n"
                                           "ddl vzq_online\n"
                                           "CREATE FUNCTION f() RETURNS INT RETURN 1;\n"
                                           "  # kept as written\n"
                                           "end\n"}});
  // "table permata.custdetail" is split at the dot into the schema and the table.
  const QueryDef& q = cat.query("MyQva");
  EXPECT_EQ(q.schema, "permata");
  EXPECT_EQ(q.table, "custdetail");
  // Each sql line keeps what follows the single space after "sql", so "sql   where" keeps two
  // spaces, and trailing blanks are cut. "x::int", "@v := 2" and the quoted ":cNot" do not count
  // as parameters, so declaring only cNoRek is enough.
  EXPECT_EQ(q.sql,
            "SELECT * FROM custdetail\n"
            "  where no_rekening=:cNoRek and x::int = 1 and @v := 2 and y = ':cNot'\n"
            "&WHERE &nLimit");
  ASSERT_EQ(q.fields.size(), 2u);
  EXPECT_EQ(q.fields[0].size, 20);
  EXPECT_TRUE(q.fields[0].fixed);
  EXPECT_EQ(q.source, "a.lq");
  // The empty string stands for the main connection. "zovuzi" is a connection name that Parse
  // accepts.
  EXPECT_EQ(q.connection, "");  // the main connection
  EXPECT_EQ(cat.query("MyQvaZovuzi").connection, "zovuzi");
  const QueryDef& del = cat.query("MyQvaDelete");
  EXPECT_TRUE(del.statement);
  EXPECT_FALSE(q.statement);
  EXPECT_TRUE(del.fields.empty());
  // "sql  WHERE" keeps one space, because only the first space after the directive is dropped.
  EXPECT_EQ(del.sql, "DELETE FROM &DB.custdetail\n WHERE no_rekening = :cNoRek");
  ASSERT_EQ(cat.tables().size(), 1u);
  // The block names the schema vzq_online, yet it is stored as "", the main schema.
  EXPECT_EQ(cat.tables()[0].schema, "");  // the main schema
  ASSERT_EQ(cat.tables()[0].columns.size(), 1u);
  EXPECT_TRUE(cat.tables()[0].columns[0].notNull);
  ASSERT_EQ(cat.ddl().size(), 1u);
  // The DDL body is kept verbatim up to "end": its indent stays, and a "#" line, which is a
  // comment elsewhere, stays too. Only the newline before "end" is dropped.
  EXPECT_EQ(cat.ddl()[0].text, "CREATE FUNCTION f() RETURNS INT RETURN 1;\n  # kept as written");
}

// One malformed input with the position and a fragment of the error that Parse must raise for it.
struct BadCase {
  const char* label;
  std::string text;
  std::string where;  // "file:line"
  std::string what;   // part of the message
};

TEST(CatalogueTest, RejectsMalformedTextNamingFileAndLine) {
  const std::string head = "query MyQa\n  table a\n  sql select * from a &WHERE\n  macros WHERE\n";
  const std::vector<BadCase> cases = {
      {"unknown directive at top level", "frobnicate x\n", "bad.lq:1", "unknown directive"},
      {"unknown directive in a query", head + "  order x\n  field id integer\nend\n", "bad.lq:5",
       "unknown directive"},
      {"unknown type", head + "  field id integr\nend\n", "bad.lq:5", "unknown type"},
      {"text without size", head + "  field nama text\nend\n", "bad.lq:5", "missing size"},
      {"text with flag but no size", head + "  field nama text fixed\nend\n", "bad.lq:5", "missing size"},
      {"duplicate query name", head + "  field id integer\nend\n" + head + "  field id integer\nend\n", "bad.lq:7",
       "duplicate query name"},
      {"directive outside a block", "# x\nfield id integer\n", "bad.lq:2", "outside a block"},
      {"end outside a block", "\nend\n", "bad.lq:2", "outside a block"},
      {"unterminated block", "\n" + head + "  field id integer\n", "bad.lq:2", "not closed"},
      {"block opened inside a block", head + "  field id integer\nquery MyQb\n", "bad.lq:6", "not closed"},
      {"macro used but not declared", "query MyQa\n  sql select * from a &WHERE &ORDER\n  macros WHERE\n"
                                      "  field id integer\nend\n",
       "bad.lq:1", "ORDER"},
      {"macro declared but not used", "query MyQa\n  sql select * from a\n  macros WHERE\n  field id integer\nend\n",
       "bad.lq:1", "WHERE"},
      {"parameter used but not declared", "query MyQa\n  sql select * from a where id=:nId\n  field id integer\nend\n",
       "bad.lq:1", "nId"},
      {"parameter declared but not used",
       "query MyQa\n  sql select * from a where id=:nId\n  params nId cNama\n  field id integer\nend\n", "bad.lq:1",
       "cNama"},
      {"parameter only inside a quoted string",
       "query MyQa\n  sql select * from a where id=':nId'\n  params nId\n  field id integer\nend\n", "bad.lq:1",
       "nId"},
      {"parameter only inside a comment",
       "query MyQa\n  sql select * from a -- where id=:nId\n  params nId\n  field id integer\nend\n", "bad.lq:1",
       "nId"},
      {"macro only inside a comment", "query MyQa\n  sql select * from a /* &WHERE */\n  macros WHERE\n"
                                      "  field id integer\nend\n",
       "bad.lq:1", "WHERE"},
      {"query without field", head + "end\n", "bad.lq:1", "no field"},
      {"unknown connection", head + "  connection elsewhere\n  field id integer\nend\n", "bad.lq:5",
       "'connection' needs"},
      {"connection named twice", head + "  connection zovuzi\n  connection main\n  field id integer\nend\n",
       "bad.lq:6", "names its connection twice"},
      {"connection outside a query", "table t\n  connection zovuzi\nend\n", "bad.lq:2", "unknown directive"},
      // A statement returns no rows: it declares no field, and its text is
      // checked as a query's.
      {"statement with a field", "statement MyQs\n  sql delete from a\n  field id integer\nend\n", "bad.lq:3",
       "statement MyQs returns no rows"},
      {"statement without sql", "statement MyQs\n  table a\nend\n", "bad.lq:1", "statement MyQs has no sql"},
      {"statement parameter used but not declared", "statement MyQs\n  sql delete from a where id=:nId\nend\n",
       "bad.lq:1", "statement MyQs uses undeclared parameter(s) nId"},
      {"statement macro declared but not used",
       "statement MyQs\n  sql delete from a\n  macros DB\nend\n", "bad.lq:1",
       "statement MyQs declares macro(s) its sql does not use: DB"},
  };
  // A valid ok.lq comes first. Line numbers must then count within bad.lq alone, and the failure
  // must name the file it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Catalogue::Parse({{"ok.lq", "query MyQok\n  sql select 1\n  field x integer\nend\n"}, {"bad.lq", c.text}});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      // rfind with position 0 only matches at the start, so the message must begin with "bad.lq:N:
      // ".
      EXPECT_EQ(msg.rfind(c.where + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
    }
  }
}

// The start-up check counts the names a session binds and expands, no more:
// a ":name" or "&NAME" inside a comment or quoted text is text, so a query
// need not (and must not) declare it.
TEST(CatalogueTest, NamesInCommentsAndQuotesAreNotTheQuerysNames) {
  struct Case {
    const char* sql;
    const char* declared;  // the query's params and macros lines
  } cases[] = {
      {"select * from a where id=:nId -- or :cOld", "  params nId\n"},
      {"select * from a # :cOld &ORDER", ""},
      {"select * from a /* :cOld\n  &ORDER */ &WHERE", "  macros WHERE\n"},
      {"select * from a where x = '&WHERE' and y = \":cY\" and `:z` = 1", ""},
      {"select * from a where x::int = :n && y := 2", "  params n\n"},
  };
  // Each case becomes a whole query block, and it must parse without error even though the names
  // hidden in comments or quotes are left undeclared.
  for (const auto& c : cases) {
    std::string text = "query MyQa\n";
    std::string_view sql = c.sql;
    for (std::size_t from = 0; from <= sql.size();) {
      // find returns npos when no newline is left, and min clamps it to the end of the text.
      const std::size_t to = std::min(sql.find('\n', from), sql.size());
      text += "  sql " + std::string(sql.substr(from, to - from)) + "\n";
      from = to + 1;
    }
    text += std::string(c.declared) + "  field id integer\nend\n";
    EXPECT_NO_THROW(Catalogue::Parse({{"a.lq", text}})) << c.sql;
  }
  // The session's side of the same texts: what a comment or quote holds is
  // never expanded.
  EXPECT_EQ(ExpandMacros("select 1 -- &WHERE\n&WHERE", {{"WHERE", "WHERE `a` = 1"}}),
            "select 1 -- &WHERE\nWHERE `a` = 1");
  // Quoted text, backquoted names and the doubled "&&" operator are left as they are, so "&&WHERE"
  // is not expanded.
  EXPECT_EQ(ExpandMacros("select '&WHERE', `&WHERE` &&WHERE", {{"WHERE", "w"}}),
            "select '&WHERE', `&WHERE` &&WHERE");
}

// A watermark read puts its ORDER BY before the statement's LIMIT: the LIMIT
// found is the keyword the server reads, never one inside quoted text, a
// comment or a name.
TEST(CatalogueTest, TheLimitIsFoundWhereTheServerReadsIt) {
  // LastKeywordAt gives the offset of the LIMIT keyword, or npos when none counts.
  struct Case {
    std::string sql;
    std::string before;  // the text before the LIMIT found; "-" when none is
  } cases[] = {
      {"select * from t &WHERE LIMIT 1000;", "select * from t &WHERE "},
      {"select * from t\n&WHERE\nlimit 5", "select * from t\n&WHERE\n"},
      {"select * from t LIMIT 5 -- not LIMIT 9", "select * from t "},
      {"select * from t where note = 'NO LIMIT ' &WHERE", "-"},
      {"select * from t -- LIMIT 5\n&WHERE", "-"},
      {"select * from t /* LIMIT 5 */ &WHERE", "-"},
      {"select `LIMIT` from t", "-"},
      {"select LIMITED, NOLIMIT from t", "-"},
      {"select :LIMIT, &LIMIT from t", "-"},
  };
  // Case three shows the rule: in "LIMIT 5 -- not LIMIT 9" the LIMIT before the comment is found,
  // because the one inside the comment is not read by the server.
  for (const auto& c : cases) {
    const std::size_t at = LastKeywordAt(c.sql, "LIMIT");
    EXPECT_EQ(at == std::string::npos ? std::string("-") : c.sql.substr(0, at), c.before) << c.sql;
  }
}

// "" when the description fits the catalogue, else the start-up check's message.
template <class Description>
std::string CheckOutcome(const Description& d) {
  // Any std::exception is turned into its message, so each case compares one string, with ""
  // meaning accepted.
  try {
    CheckDescription(d);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The one-value reads handlers make besides their own query (the login's
// checks, an office's codes, the database's clock) are catalogue queries too:
// a misspelt name or a query of several values fails the start-up check.
TEST(CatalogueTest, OneValueQueriesAreCheckedAtStartUp) {
  // message holds the exact text CheckDescription throws, or "" when the query fits.
  struct Case {
    const char* query;
    const char* message;  // "" when it fits
  } cases[] = {
      {"MyQUserCount", ""},
      {"MyQJamDatabase", ""},
      {"MyQUserCuont", "no query named 'MyQUserCuont'"},
      {"MyQKantor", "query MyQKantor reads 18 values, not one"},
      // The framework's own: the parameter store, the operator's level, the
      // dialogs' stored labels.
      {"MyQParameterValue", ""},
      {"MyQUserLevel", ""},
      {"MyQLabelFileLoaded", ""},
      {"MyQLabelFile", ""},
  };
  // MyQKantor exists but returns 18 columns, so it fails as a one-value read. A name that is
  // missing fails with a different message.
  for (const auto& c : cases) EXPECT_EQ(CheckOutcome(OneValueQuery{c.query}), c.message) << c.query;
}

// The statements that return no rows (the trust deletion, the parameter
// store's write, the statement log, the stored labels) are catalogue
// statements: a misspelt name, or a query in their place, fails the start.
TEST(CatalogueTest, StatementsAreCheckedAtStartUp) {
  // The cases include a query name used as a statement: MyQParameterValue passes as a one-value
  // query, yet it is rejected here.
  struct Case {
    const char* statement;
    const char* message;  // "" when it fits
  } cases[] = {
      {"MyQDeleteTrust", ""},
      {"MyQParameterStore", ""},
      {"MyQLogFailedStatement", ""},
      {"MyQLabelFileStore", ""},
      {"MyQDeleteTrsut", "statement MyQDeleteTrsut is not in the catalogue"},
      {"MyQParameterValue", "statement MyQParameterValue is not in the catalogue"},
  };
  // A statement is found only among the "statement" blocks. Both a misspelt name and a query name
  // give the same "not in the catalogue" message.
  for (const auto& c : cases) EXPECT_EQ(CheckOutcome(CatalogueStatement{c.statement}), c.message) << c.statement;
  // As it runs: the profile's schema in place of &DB.
  EXPECT_EQ(StatementText(CatalogueStatement{"MyQParameterStore"}, {{"DB", "vzq_online"}}),
            "INSERT INTO vzq_online.parameter SET `id`=:cSetID,  `value`=:cValue ON DUPLICATE KEY UPDATE  "
            "`value`=:cValue");
}

// The same query name in two files gives an error located at the second definition that also names
// the first.
TEST(CatalogueTest, DuplicateQueryNameAcrossFilesNamesBothPlaces) {
  const std::string q = "query MyQa\n  sql select 1\n  field x integer\nend\n";
  try {
    Catalogue::Parse({{"one.lq", q}, {"two.lq", "\n\n" + q}});
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    // The two blank lines before the text put the second definition on two.lq:3.
    EXPECT_EQ(std::string(e.what()).rfind("two.lq:3: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("one.lq:1"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace lumora
