// The database's description of its indexes, built from the rows of the
// statement that asks information_schema for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/db/TableIndexes.h"

namespace lumora {
namespace {

// The rows of IndexQuery's answer as the database gives them.
IndexRow Part(std::string table, std::string index, bool nonUnique, unsigned seq, std::string column,
              bool prefix = false) {
  return IndexRow{"bank", std::move(table), std::move(index), nonUnique, seq, std::move(column), prefix};
}
IndexRow BaseTable(std::string table) { return IndexRow{"bank", std::move(table), std::nullopt}; }

std::string Columns(const IndexDef& index) {
  std::string text;
  for (const auto& column : index.columns) text += (text.empty() ? "" : ",") + column;
  return text;
}

TEST(TableIndexesOf, TheRowsOfTheDatabaseDescription) {
  const TableIndexes tables = TableIndexesOf(
      "bank", {BaseTable("nominative"), Part("nominative", "PRIMARY", false, 2, "no_rekening"),
               Part("nominative", "PRIMARY", false, 1, "tgl_laporan"), BaseTable("nasabah"),
               Part("nasabah", "by_name", false, 1, "nama", true), Part("nasabah", "by_id", false, 1, "no_id"),
               Part("nasabah", "by_id", false, 2, "alamat", true), Part("nasabah", "by_card", true, 1, "kartu"),
               BaseTable("dump"), IndexRow{"permata", "getbill", std::nullopt}});
  struct Expected {
    const char* schema;
    const char* table;
    std::vector<std::string> indexes;  // "name unique columns"
  } expected[] = {
      // Parts come in any order: an index's columns are in its own.
      {"", "nominative", {"PRIMARY 1 tgl_laporan,no_rekening"}},
      // An index is served up to a part that indexes a prefix of its
      // column, and is unique no more over what it serves; one led by such
      // a part serves nothing.
      {"bank", "nasabah", {"by_card 0 kartu", "by_id 0 no_id"}},
      {"", "dump", {}},
      {"permata", "getbill", {}},
  };
  for (const auto& e : expected) {
    const std::vector<IndexDef>* indexes = tables.of(e.schema, e.table);
    ASSERT_NE(indexes, nullptr) << e.table;
    std::vector<std::string> got;
    for (const IndexDef& index : *indexes)
      got.push_back(index.name + " " + (index.unique ? "1" : "0") + " " + Columns(index));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, e.indexes) << e.table;
  }
  // A table of no row: a view, another schema's table of the same name.
  EXPECT_EQ(tables.of("", "view_kre_nominatif_new"), nullptr);
  EXPECT_EQ(tables.of("permata", "dump"), nullptr);
  EXPECT_EQ(tables.of("", "Dump"), nullptr);
}

// The names a hexadecimal literal of the statement writes, in order.
std::vector<std::string> HexNames(std::string_view sql) {
  std::vector<std::string> names;
  for (auto at = sql.find("X'"); at != std::string_view::npos; at = sql.find("X'", at)) {
    const auto end = sql.find('\'', at + 2);
    std::string name;
    for (auto i = at + 2; i + 1 < end; i += 2)
      name += static_cast<char>(std::stoi(std::string(sql.substr(i, 2)), nullptr, 16));
    names.push_back(name);
    at = end + 1;
  }
  return names;
}

// The groups of names the statement asks about, "schema: table, table", in
// the order it asks them.
std::vector<std::string> Asked(const std::string& sql) {
  std::vector<std::string> groups;
  for (auto at = sql.find("TABLE_SCHEMA = "); at != std::string::npos; at = sql.find("TABLE_SCHEMA = ", at + 1)) {
    const auto end = sql.find(')', at);
    const std::vector<std::string> names = HexNames(std::string_view(sql).substr(at, end - at));
    std::string group = names.at(0) + ":";
    for (std::size_t i = 1; i < names.size(); ++i) group += (i == 1 ? " " : ", ") + names[i];
    groups.push_back(group);
  }
  return groups;
}

// The statement asks only about the tables named, each schema's in one
// part for the indexes and one for the base tables; a table of no schema
// is one of the connection's own database, whatever that is called.
TEST(IndexQuery, AsksOnlyAboutTheTablesNamed) {
  struct Case {
    const char* what;
    std::string database;
    std::vector<TableName> tables;
    std::vector<std::string> asked;  // the indexes' groups, then the base tables' same again
  } cases[] = {
      {"the connection's own tables and another schema's",
       "vzq_online",
       {{"", "nasabah"}, {"permata", "getbill"}, {"", "kredit"}, {"", "nasabah"}},
       {"permata: getbill", "vzq_online: kredit, nasabah"}},
      {"the main schema under another name",
       "bank2",
       {{"", "nasabah"}, {"ids", "inquiry"}},
       {"bank2: nasabah", "ids: inquiry"}},
      {"no database of its own", "", {{"", "nasabah"}, {"ids", "inquiry"}}, {"ids: inquiry"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = c.asked;
    expected.insert(expected.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(Asked(IndexQuery(c.database, c.tables)), expected) << c.what;
  }
  EXPECT_NE(IndexQuery("vzq_online", {}).find("WHERE FALSE"), std::string::npos);
}

// The catalogue's statement names the catalogue's tables and their schemas,
// nothing else: what it costs does not grow with the tables a schema holds
// besides.
TEST(IndexQuery, TheProgramAsksAboutTheCatalogueTablesAlone) {
  std::set<std::string> expected{"bank"};
  for (const TableName& t : TablesToDescribe()) {
    expected.insert(t.table);
    if (!t.schema.empty()) expected.insert(t.schema);
  }
  const std::vector<std::string> named = HexNames(IndexQuery("bank", TablesToDescribe()));
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected);
  EXPECT_GT(expected.size(), 300u);
  EXPECT_EQ(std::count(named.begin(), named.end(), "vzq_online"), 0) << "the main schema is the connection's own";
}

// A schema's name and a table's go into the statement as hexadecimal: a
// quote in either ends nothing.
TEST(IndexQuery, NamesCannotEndTheirLiterals) {
  const std::string sql = IndexQuery("vzq_online", {{"", "nasabah"}, {"a') OR ('1'='1", "t"}, {"", "x') OR ('1'='1"}});
  EXPECT_NE(sql.find("TABLE_SCHEMA = X'612729204F5220282731273D2731' AND TABLE_NAME IN (X'74')"), std::string::npos)
      << sql;
  EXPECT_NE(sql.find("TABLE_SCHEMA = X'767A715F6F6E6C696E65' AND TABLE_NAME IN (X'6E617361626168', "
                     "X'782729204F5220282731273D2731')"),
            std::string::npos)
      << sql;
  EXPECT_EQ(sql.find("OR ('1'"), std::string::npos) << sql;
}

// Which tables the main connection's description is read for: those of its
// queries and statements, and the catalogue's own, each once, as named.
TEST(TablesToDescribe, TheMainConnectionsTablesAsTheCatalogueNamesThem) {
  const std::string field = "  field x integer\nend\n";
  const Catalogue catalogue = Catalogue::Parse(
      {{"a.lq", "query MyQa\n  table nasabah\n  sql select * from nasabah\n" + field +
                    "query MyQb\n  table vzq_online.kredit\n  sql select * from kredit\n" + field +
                    "query MyQc\n  table permata.getbill\n  sql select * from permata.getbill\n" + field +
                    "query MyQd\n  table Nasabah\n  sql select * from Nasabah\n" + field +
                    "query MyQe\n  table nasabah\n  sql select count(*) from nasabah\n" + field +
                    "query MyQz\n  connection zovuzi\n  table zovuzi_only\n  sql select * from zovuzi_only\n" +
                    field + "statement MyQs\n  table parameter\n  sql delete from parameter\nend\n" +
                    "table ids.inquiry\n  column id text 10 key\nend\n" + "table nasabah\n  column y text 10\nend\n"}});
  std::vector<std::string> described;
  for (const TableName& t : TablesToDescribe(catalogue)) described.push_back(t.schema + "." + t.table);
  EXPECT_EQ(described, (std::vector<std::string>{".nasabah", ".kredit", "permata.getbill", ".Nasabah", ".parameter",
                                                 "ids.inquiry"}));
}

// The plan of a statement as EXPLAIN gives it, judged: a whole table or a
// whole index read, or a look-up through an index.
TEST(PlanScans, WhatAPlanSaysOfAStatement) {
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    std::vector<PlanStep> plan;
    bool scans;
  } cases[] = {
      {"a row by the primary key", {{"const", "PRIMARY"}}, false},
      {"a row of a join by a unique key", {{"eq_ref", "by_id"}}, false},
      {"rows by a non-unique index", {{"ref", "by_card"}}, false},
      {"a range of an index", {{"range", "PRIMARY"}}, false},
      {"rows by an index or null", {{"ref_or_null", "by_card"}}, false},
      {"two indexes merged", {{"index_merge", "by_card,by_date"}}, false},
      {"a table of one row at most", {{"system", none}}, false},
      {"no table read (an impossible WHERE)", {{none, none}}, false},
      {"no plan rows", {}, false},
      {"a full table scan", {{"ALL", none}}, true},
      {"a full index scan", {{"index", "PRIMARY"}}, true},
      {"a look-up type that names no index", {{"ref", none}}, true},
      {"a look-up type that names an empty index", {{"range", ""}}, true},
      {"a hashed join over a full scan", {{"hash_ALL", "#hash#$hj"}}, true},
      {"a hashed join over an index look-up", {{"hash_ref", "#hash#by_card"}}, false},
      {"one table found by key, another scanned", {{"const", "PRIMARY"}, {"ALL", none}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanScans(c.plan), c.scans) << c.what;
}

// The plan of a locking read is asked as the plain read's: EXPLAIN of a
// locking read by key reads, and waits for, the row a teller may hold.
TEST(ExplainText, ALockingReadIsAskedAboutAsThePlainRead) {
  struct Case {
    const char* statement;
    const char* explain;
  } cases[] = {
      {"SELECT COUNT(*) FROM `sync_tabel` WHERE `id` = '1' FOR UPDATE",
       "EXPLAIN SELECT COUNT(*) FROM `sync_tabel` WHERE `id` = '1' "},
      {"select * from t where id = 1 for update nowait", "EXPLAIN select * from t where id = 1 "},
      {"select * from t where id = 1 FOR UPDATE SKIP LOCKED", "EXPLAIN select * from t where id = 1 "},
      {"select * from t where id = 1 LOCK IN SHARE MODE", "EXPLAIN select * from t where id = 1 "},
      {"select * from t where id = 1", "EXPLAIN select * from t where id = 1"},
      // What a value holds is no clause.
      {"select * from t where a = ' FOR UPDATE'", "EXPLAIN select * from t where a = ' FOR UPDATE'"},
      {"select * from t where a = 'x' -- FOR UPDATE", "EXPLAIN select * from t where a = 'x' -- FOR UPDATE"},
      {"select * from t FOR SYSTEM_TIME AS OF TIMESTAMP '2024-01-01'",
       "EXPLAIN select * from t FOR SYSTEM_TIME AS OF TIMESTAMP '2024-01-01'"},
      // Only a clause that ends the statement is taken off; a text that
      // keeps one elsewhere is never sent (MayAskPlan).
      {"select * from t where id in (select id from u for update)",
       "EXPLAIN select * from t where id in (select id from u for update)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExplainText(c.statement), c.explain) << c.statement;
}

// A text that keeps a locking clause after the final one is taken off is not
// asked about at all: the database may run a subquery while it plans, and
// take its locks. Every other text is asked about as ExplainText gives it.
TEST(MayAskPlan, NotWhileALockingClauseStaysInTheText) {
  struct Case {
    const char* statement;
    const char* explain;  // what is sent; nullptr: nothing, the read is judged as scanning
  } cases[] = {
      {"SELECT COUNT(*) FROM `sync_tabel` WHERE `id` = '1' FOR UPDATE",
       "EXPLAIN SELECT COUNT(*) FROM `sync_tabel` WHERE `id` = '1' "},
      {"select * from t where id = 1 lock in share mode", "EXPLAIN select * from t where id = 1 "},
      {"select * from t where id = 1 for update wait 5", "EXPLAIN select * from t where id = 1 "},
      {"select * from t where id = 1", "EXPLAIN select * from t where id = 1"},
      // Values and comments hold no clause.
      {"select * from t where a = ' FOR UPDATE' and b = 'LOCK IN SHARE MODE'",
       "EXPLAIN select * from t where a = ' FOR UPDATE' and b = 'LOCK IN SHARE MODE'"},
      {"select * from t where a = 'for' and b = 'update'", "EXPLAIN select * from t where a = 'for' and b = 'update'"},
      {"select * from t where a = 'x' -- FOR UPDATE", "EXPLAIN select * from t where a = 'x' -- FOR UPDATE"},
      {"select * from t /* lock in share mode */ where id = 1 for update",
       "EXPLAIN select * from t /* lock in share mode */ where id = 1 "},
      {"select `for`, `update` from t", "EXPLAIN select `for`, `update` from t"},
      {"select * from t FOR SYSTEM_TIME AS OF TIMESTAMP '2024-01-01'",
       "EXPLAIN select * from t FOR SYSTEM_TIME AS OF TIMESTAMP '2024-01-01'"},
      {"select for_update, lock_mode from t", "EXPLAIN select for_update, lock_mode from t"},
      // A clause followed by a comment.
      {"select * from t where id = 1 FOR UPDATE -- the teller's row", nullptr},
      {"select * from t where id = 1 for update /* key */", nullptr},
      {"select * from t where id = 1 lock in share mode # read", nullptr},
      // In a subquery, a clause of its own or split by a comment or lines.
      {"select * from t where id in (select id from u for update)", nullptr},
      {"select * from t where id = (select id from u where id = 1 FOR /* x */ UPDATE)", nullptr},
      {"select * from t where id in (select id from u lock\nin share\nmode)", nullptr},
      {"select * from t where id in (select id from u for update) for update", nullptr},
      {"select * from t where id in (select id from u LOCK IN SHARE MODE) FOR UPDATE NOWAIT", nullptr},
      // In a branch of a UNION.
      {"(select id from t where id = 1 for update) union (select id from u)", nullptr},
      {"(select id from t lock in share mode) union all (select id from u) for update", nullptr},
      // In a comment the database runs.
      {"select * from t where id = 1 /*! FOR UPDATE */", nullptr},
      {"select * from t where id = 1 /*M!100000 LOCK IN SHARE MODE */", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayAskPlan(c.statement), c.explain != nullptr) << c.statement;
    if (c.explain) {
      EXPECT_EQ(ExplainText(c.statement), c.explain) << c.statement;
    }
  }
}

}  // namespace
}  // namespace lumora
