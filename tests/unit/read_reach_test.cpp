// Whether the database finds a read's rows through an index, judged from
// hand-made descriptions of a few tables, and what a statement text reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/SqlScan.h"
#include "framework/db/TableIndexes.h"
#include "framework/shapes/ReadReach.h"

namespace lumora {
namespace {

// Short aliases keep each case below on one line, with its expected class last.
constexpr RequestClass kBounded = RequestClass::kBounded;
constexpr RequestClass kWhole = RequestClass::kWhole;

// Turns a class into a word, so EXPECT_STREQ failures print "whole" or "bounded" rather than an
// enum value; any class other than kWhole prints as bounded.
const char* Name(RequestClass c) { return c == kWhole ? "whole" : "bounded"; }

// The tables the cases read, as a database would describe them.
TableIndexes Tables() {
  // Every table is added with an empty schema name, the same name the lookups through of() pass
  // below.
  TableIndexes t("bank");
  // A unique one-column primary key: an equality on no_rekening alone names one row, so those
  // cases expect bounded even with no LIMIT.
  t.addIndex("", "account", {"PRIMARY", true, {"no_rekening"}});
  // Kept per report date and account.
  t.addIndex("", "nominative", {"PRIMARY", true, {"tgl_laporan", "no_rekening"}});
  // user gets two unique indexes, so an equality on nik is a look-up just as one on id is.
  t.addIndex("", "user", {"PRIMARY", true, {"id"}});
  t.addIndex("", "user", {"by_employee", true, {"nik"}});
  t.addIndex("", "card_log", {"PRIMARY", true, {"id"}});
  // by_card_day is not unique and leads with kartu_number. The cases expect an equality on
  // kartu_number, then a range or an order on value_date, to stay bounded within a page, while
  // value_date alone is whole.
  t.addIndex("", "card_log", {"by_card_day", false, {"kartu_number", "value_date"}});
  t.addIndex("", "changes", {"PRIMARY", true, {"id"}});
  // With last_update indexed, the watermark range read in last_update order within a page is
  // bounded. card_log has no such index, and the same request on it is whole.
  t.addIndex("", "changes", {"by_change", false, {"last_update"}});
  // With no index, only a page with neither condition nor order on this table is bounded, and only
  // up to 1000 rows.
  t.addTable("", "dump");  // no index at all
  return t;
}

TEST(ReachThroughIndexes, ReadsTheIndexesFindRowsFor) {
  const TableIndexes tables = Tables();
  // Case holds its order by reference, so these vectors must live as long as the cases array.
  const std::vector<std::string> none, byChange{"last_update"}, byDay{"value_date"};
  // No page stands for a read with no LIMIT at all.
  constexpr std::optional<std::size_t> kAll = std::nullopt;
  struct Case {
    const char* what;
    const char* table;
    std::vector<Condition> conditions;
    const std::vector<std::string>& order;
    // The most rows the read may return; the nominative and dump cases show 1000 as the largest
    // bounded page and 1001 as whole.
    std::optional<std::size_t> page;
    RequestClass expected;
  } cases[] = {
      {"the primary key", "account", {{"no_rekening", "="}}, none, kAll, kBounded},
      {"the key in another letter case", "account", {{"NO_REKENING", "="}}, none, kAll, kBounded},
      {"the key beside a pattern", "account", {{"no_rekening", "="}, {"nama", "LIKE"}}, byChange, kAll, kBounded},
      {"a range on the key", "account", {{"no_rekening", ">="}}, none, kAll, kWhole},
      {"a pattern on the key", "account", {{"no_rekening", "LIKE"}}, none, kAll, kWhole},
      {"a composite key, its second part alone", "nominative", {{"no_rekening", "="}}, none, kAll, kWhole},
      {"... in a page", "nominative", {{"no_rekening", "="}}, none, 1000, kWhole},
      {"a composite key, its first part alone", "nominative", {{"tgl_laporan", "="}}, none, kAll, kWhole},
      {"... in a page", "nominative", {{"tgl_laporan", "="}}, none, 1000, kBounded},
      {"... in a page of 1001 rows", "nominative", {{"tgl_laporan", "="}}, none, 1001, kWhole},
      {"a composite key whole", "nominative", {{"no_rekening", "="}, {"tgl_laporan", "="}}, none, kAll, kBounded},
      {"a unique index", "user", {{"nik", "="}}, none, kAll, kBounded},
      {"a range on a leading column, a page", "user", {{"id", ">"}}, none, 100, kBounded},
      {"... without a LIMIT", "user", {{"id", ">"}}, none, kAll, kWhole},
      {"two ranges of the same column, a page", "user", {{"id", ">="}, {"id", "<"}}, none, 100, kBounded},
      {"a column the index does not lead with", "card_log", {{"value_date", "="}}, none, 1000, kWhole},
      {"an equality, then a range", "card_log", {{"kartu_number", "="}, {"value_date", ">="}}, none, 1000,
       kBounded},
      {"a range, then an equality", "card_log", {{"kartu_number", ">="}, {"value_date", "="}}, none, 1000, kWhole},
      {"an equality not on its index", "card_log", {{"status_kartu", "="}}, none, 1000, kWhole},
      {"... beside one on its index", "card_log", {{"kartu_number", "="}, {"status_kartu", "="}}, none, 1000,
       kWhole},
      {"a pattern on the leading column", "card_log", {{"kartu_number", "LIKE"}}, none, 1000, kWhole},
      {"an inequality on the leading column", "card_log", {{"kartu_number", "<>"}}, none, 1000, kWhole},
      {"an equality, in the order of the next column", "card_log", {{"kartu_number", "="}}, byDay, 1000, kBounded},
      {"an equality, in an order the index does not have", "card_log", {{"kartu_number", "="}}, byChange, 1000,
       kWhole},
      {"an equality of a column without an index", "dump", {{"kartu_number", "="}}, none, 1000, kWhole},
      {"the watermark, indexed", "changes", {{"last_update", ">="}}, byChange, 1000, kBounded},
      {"the watermark, indexed, without a LIMIT", "changes", {{"last_update", ">="}}, none, kAll, kWhole},
      {"the watermark, no index on it", "card_log", {{"last_update", ">="}}, byChange, 1000, kWhole},
      {"an order alone, indexed", "changes", {}, byChange, 1000, kBounded},
      {"an order alone, no index on it", "card_log", {}, byChange, 1000, kWhole},
      {"a page with neither condition nor order", "dump", {}, none, 1000, kBounded},
      {"... of 1001 rows", "dump", {}, none, 1001, kWhole},
      {"no condition, no LIMIT", "account", {}, none, kAll, kWhole},
  };
  // Each case looks its table up in the same description, so the cases differ only in conditions,
  // order and page.
  for (const auto& c : cases) {
    const std::vector<IndexDef>* indexes = tables.of("", c.table);
    // Every case's table was added above; a null here means a case names a table Tables() never
    // described.
    ASSERT_NE(indexes, nullptr) << c.table;
    EXPECT_STREQ(Name(ReachThroughIndexes(indexes, c.conditions, c.order, c.page)), Name(c.expected))
        << c.table << ": " << c.what;
  }
  // Without indexes to go by (no description yet, a view the description
  // does not hold), even the key's equality is whole.
  EXPECT_EQ(tables.of("", "a_view"), nullptr);
  // A null description makes every read whole, even the key equality and a 10-row page that would
  // be bounded on a described table.
  EXPECT_EQ(ReachThroughIndexes(nullptr, {{"no_rekening", "="}}, none, kAll), kWhole);
  EXPECT_EQ(ReachThroughIndexes(nullptr, {}, none, 10), kWhole);
}

// ReadOfStatement yields the single table a statement reads or deletes from, its WHERE conditions
// and its page size, or no table when the statement reads more than one table alone.
TEST(ReadOfStatement, TheTableAStatementReadsAlone) {
  struct Case {
    const char* sql;
    std::optional<TableName> table;
    std::vector<Condition> conditions;
    // LIMIT plus OFFSET. "LIMIT 100 OFFSET 900" expects 1000 and "LIMIT 900, 200" expects 1100,
    // while a LIMIT of placeholders or one after "--" gives none.
    std::optional<std::size_t> page;
  } cases[] = {
      {"select * from bss_log\n&WHERE\nLIMIT 1000;", TableName{"", "bss_log"}, {}, 1000},
      {"select * from permata.getbill\n&WHERE", TableName{"permata", "getbill"}, {}, std::nullopt},
      {"SELECT a, `b` from `vzq_online`.`kredit` &WHERE &ORDER LIMIT 500", TableName{"", "kredit"}, {}, 500},
      {"SELECT * from tab_nominatif &WHERE LIMIT 100 OFFSET 900", TableName{"", "tab_nominatif"}, {}, 1000},
      {"SELECT * from tab_nominatif LIMIT 900, 200", TableName{"", "tab_nominatif"}, {}, 1100},
      {"SELECT :dTgl INTO @pv_per_tgl;\nSELECT * FROM `view_kre_nominatif_new`\nLIMIT &nLimit OFFSET &nOffset",
       TableName{"", "view_kre_nominatif_new"}, {}, std::nullopt},
      {"select * from kretrans\nwhere no_rekening=:cNoRek", TableName{"", "kretrans"}, {{"no_rekening", "="}},
       std::nullopt},
      {"select count(*) as hasil from user where `user`=:cUser and tgl_expired >=:dToday", TableName{"", "user"},
       {{"user", "="}, {"tgl_expired", ">="}}, std::nullopt},
      {"select * from app_kode_perk_limit &WHERE", TableName{"", "app_kode_perk_limit"}, {}, std::nullopt},
      {"select * from error_log &WHERE -- LIMIT 5", TableName{"", "error_log"}, {}, std::nullopt},
      // What a DELETE removes, it finds as a read would.
      {"DELETE FROM trust\n WHERE `user` = :cUser", TableName{"", "trust"}, {{"user", "="}}, std::nullopt},
      {"delete from permata.getbill where id = 7 LIMIT 1", TableName{"permata", "getbill"}, {{"id", "="}}, 1},
      {"DELETE FROM trust", TableName{"", "trust"}, {}, std::nullopt},
      // Nothing a read of one table alone.
      {"select * from test aa where aa.no_rekening = :cNoRek", std::nullopt, {}, std::nullopt},
      {"select `aa`.`x` from (&DB.`test` `aa` join &DB.`kredit` `kr` on ((`kr`.`a` = `aa`.`a`)))", std::nullopt, {},
       std::nullopt},
      {"SELECT a FROM t WHERE b = :x UNION ALL SELECT a FROM u WHERE b = :x", std::nullopt, {}, std::nullopt},
      {"select * from t, u &WHERE", std::nullopt, {}, std::nullopt},
      {"select * from t where id in (select id from u)", std::nullopt, {}, std::nullopt},
      {"select * from t where a = :x or b = :y", std::nullopt, {}, std::nullopt},
      {"select * from t &WHERE ORDER BY a LIMIT 10", std::nullopt, {}, std::nullopt},
      {"select * from &DB.tabung &WHERE", std::nullopt, {}, std::nullopt},
      {"select get_jam() as hasil", std::nullopt, {}, std::nullopt},
      {"DELETE FROM t WHERE a = :x OR b = :y", std::nullopt, {}, std::nullopt},
      {"DELETE t FROM t JOIN u ON u.id = t.id", std::nullopt, {}, std::nullopt},
      {"UPDATE t SET a = 1 WHERE id = :x", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const StatementRead read = ReadOfStatement(c.sql);
    // An ASSERT failure returns from the whole test, so the first case with a wrong table verdict
    // hides any later ones.
    ASSERT_EQ(read.table.has_value(), c.table.has_value()) << c.sql;
    // For statements expected to name no table, conditions and page are not checked.
    if (c.table) {
      EXPECT_EQ(read.table->schema, c.table->schema) << c.sql;
      EXPECT_EQ(read.table->table, c.table->table) << c.sql;
      // Checking the sizes first keeps the indexed loop below from reading past read.conditions.
      ASSERT_EQ(read.conditions.size(), c.conditions.size()) << c.sql;
      for (std::size_t i = 0; i < c.conditions.size(); ++i) {
        EXPECT_EQ(read.conditions[i].column, c.conditions[i].column) << c.sql;
        EXPECT_EQ(read.conditions[i].op, c.conditions[i].op) << c.sql;
      }
      EXPECT_EQ(read.pageRows, c.page) << c.sql;
    }
  }
}

// Quoted text and quoted names end where the shared scanner ends them:
// a doubled quote or backquote, or a quote after a backslash, stays inside.
// So the reader sees the one LIMIT that the scanner finds outside quotes.
TEST(ReadOfStatement, QuotesEndWhereTheScannerEndsThem) {
  // Each case hides the word LIMIT, or a quote that must not end the text early, inside quoted
  // text or a quoted name.
  struct Case {
    const char* sql;  // each ends with its one LIMIT outside quotes
    TableName table;
    std::vector<std::string> columns;  // its equalities, in order
  } cases[] = {
      {"select * from t where a = 'it''s LIMIT 5' and b = :x LIMIT 10", {"", "t"}, {"a", "b"}},
      {R"(select * from t where a = "say ""LIMIT 5""" LIMIT 10)", {"", "t"}, {"a"}},
      {R"(select * from t where a = 'it\'s LIMIT 5' and b = :x LIMIT 10)", {"", "t"}, {"a", "b"}},
      {R"(select * from t where a = 'ends in a backslash\\' and b = :x LIMIT 10)", {"", "t"}, {"a", "b"}},
      {"select * from `odd``name` where `a``b` = :x LIMIT 10", {"", "odd`name"}, {"a`b"}},
      {"select * from `bank`.`a``LIMIT 5` LIMIT 10", {"bank", "a`LIMIT 5"}, {}},
      {R"(select * from `back\` where b = :x LIMIT 10)", {"", R"(back\)"}, {"b"}},
  };
  for (const auto& c : cases) {
    const std::string_view sql = c.sql;
    // Every sql ends in "LIMIT 10", so its offset is the length minus 8. A quote ended in the
    // wrong place would hide that last LIMIT inside quoted text, or expose an earlier one.
    EXPECT_EQ(LastKeywordAt(sql, "LIMIT"), sql.size() - std::string_view("LIMIT 10").size()) << sql;
    const StatementRead read = ReadOfStatement(sql);
    // Every case is a plain read of one table, so a missing table ends the test here.
    ASSERT_TRUE(read.table.has_value()) << sql;
    EXPECT_EQ(read.table->schema, c.table.schema) << sql;
    EXPECT_EQ(read.table->table, c.table.table) << sql;
    std::vector<std::string> columns;
    for (const Condition& condition : read.conditions) {
      // Every condition in these cases is an equality, so only the operator is checked per
      // condition and the names are collected for one comparison.
      EXPECT_EQ(condition.op, "=") << sql;
      columns.push_back(condition.column);
    }
    // Names come back without their backquotes and with a doubled backquote as one, so `a``b` is
    // expected as a`b.
    EXPECT_EQ(columns, c.columns) << sql;
    // The unsigned literal matches the optional's size_t, so the comparison raises no sign-compare
    // warning.
    EXPECT_EQ(read.pageRows, 10u) << sql;
  }
}

}  // namespace
}  // namespace lumora
