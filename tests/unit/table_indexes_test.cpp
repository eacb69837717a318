// The database's description of its indexes, built from the rows of the
// statement that asks information_schema for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// A schema's name goes into the statement as hexadecimal: a quote in it
// ends nothing.
TEST(IndexQuery, SchemaNamesCannotEndTheirLiterals) {
  const std::string sql = IndexQuery({"vzq_online", "", "a') OR ('1'='1"});
  EXPECT_NE(sql.find("TABLE_SCHEMA IN (X'767A715F6F6E6C696E65', X'612729204F5220282731273D2731')"),
            std::string::npos)
      << sql;
  EXPECT_EQ(sql.find("OR ('1'"), std::string::npos) << sql;
  EXPECT_NE(IndexQuery({}).find("WHERE FALSE"), std::string::npos);
}

}  // namespace
}  // namespace lumora
