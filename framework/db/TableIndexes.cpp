#include "framework/db/TableIndexes.h"

#include <errmsg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "framework/db/Catalogue.h"
#include "framework/db/DbError.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

void TableIndexes::addTable(std::string_view schema, std::string_view table) {
  auto& tables = tables_[std::string(schema.empty() ? std::string_view(main_) : schema)];
  if (tables.find(table) == tables.end()) tables.emplace(std::string(table), std::vector<IndexDef>{});
}

void TableIndexes::addIndex(std::string_view schema, std::string_view table, IndexDef index) {
  addTable(schema, table);
  tables_.find(schema.empty() ? std::string_view(main_) : schema)->second.find(table)->second.push_back(
      std::move(index));
}

const std::vector<IndexDef>* TableIndexes::of(std::string_view schema, std::string_view table) const {
  const auto tables = tables_.find(schema.empty() ? std::string_view(main_) : schema);
  if (tables == tables_.end()) return nullptr;
  const auto it = tables->second.find(table);
  return it == tables->second.end() ? nullptr : &it->second;
}

namespace {

// A name as a hexadecimal literal: X'76' for "v".
std::string HexLiteral(std::string_view name) { return "X'" + ToHex(name) + "'"; }

}  // namespace

std::string IndexQuery(const std::vector<std::string>& schemas) {
  std::string in;
  for (const std::string& schema : schemas) {
    if (schema.empty()) continue;
    in += (in.empty() ? "" : ", ") + HexLiteral(schema);
  }
  const std::string which = in.empty() ? "FALSE" : "TABLE_SCHEMA IN (" + in + ")";
  // Only B-tree indexes find rows by equalities and ranges and give them in
  // their order; a full-text, spatial or hash index does neither. Views are
  // no base tables: what reading one costs is not told by indexes.
  return "SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME, SUB_PART"
         " FROM information_schema.STATISTICS WHERE " + which + " AND INDEX_TYPE = 'BTREE'"
         " UNION ALL"
         " SELECT TABLE_SCHEMA, TABLE_NAME, NULL, NULL, NULL, NULL, NULL"
         " FROM information_schema.TABLES WHERE " + which + " AND TABLE_TYPE = 'BASE TABLE'"
         " ORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX";
}

TableIndexes TableIndexesOf(std::string mainSchema, const std::vector<IndexRow>& rows) {
  TableIndexes out(std::move(mainSchema));
  // The parts of each index, gathered whatever order the rows come in.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<const IndexRow*>> parts;
  for (const IndexRow& row : rows) {
    out.addTable(row.schema, row.table);
    if (row.index) parts[{row.schema, row.table, *row.index}].push_back(&row);
  }
  for (auto& [name, list] : parts) {
    std::sort(list.begin(), list.end(), [](const IndexRow* a, const IndexRow* b) { return a->seq < b->seq; });
    IndexDef index{std::get<2>(name), !list.front()->nonUnique, {}};
    // A part that indexes a prefix of its column neither finds the column's
    // values nor gives them in order: the index serves up to it, and is no
    // longer unique over what it serves.
    for (const IndexRow* part : list) {
      if (part->prefix || part->seq != index.columns.size() + 1) break;
      index.columns.push_back(part->column);
    }
    if (index.columns.size() < list.size()) index.unique = false;
    if (!index.columns.empty()) out.addIndex(std::get<0>(name), std::get<1>(name), std::move(index));
  }
  return out;
}

TableIndexes ReadTableIndexes(MYSQL* m, std::string mainSchema, const std::vector<std::string>& schemas,
                              const CallBound& bound) {
  const Reply reply = Ask(m, IndexQuery(schemas), bound);
  if (reply.gaveUp) throw DbError(CR_SERVER_LOST, "the database did not describe its indexes in time");
  if (!reply.ok) throw DbError(reply.code, "the database refused to describe its indexes (error " +
                                               std::to_string(reply.code) + ")");
  std::vector<IndexRow> rows;
  rows.reserve(reply.rows.size());
  for (const Reply::Row& row : reply.rows) {
    const auto text = [&](std::size_t i) { return i < row.size() ? row[i].value_or("") : std::string(); };
    IndexRow r{text(0), text(1), std::nullopt};
    if (row.size() > 6 && row[2]) {
      r.index = row[2];
      r.nonUnique = text(3) != "0";
      r.seq = static_cast<unsigned>(std::strtoul(text(4).c_str(), nullptr, 10));
      r.column = text(5);
      r.prefix = row[6].has_value();
    }
    rows.push_back(std::move(r));
  }
  return TableIndexesOf(std::move(mainSchema), rows);
}

std::vector<std::string> SchemasToDescribe(const std::string& database) {
  std::vector<std::string> schemas{database};
  const auto add = [&](const std::string& schema) {
    if (!schema.empty() && std::find(schemas.begin(), schemas.end(), schema) == schemas.end())
      schemas.push_back(schema);
  };
  const Catalogue& catalogue = Catalogue::Get();
  for (const QueryDef& q : catalogue.queries())
    if (q.connection.empty()) add(q.schema);
  // A write names a table the catalogue holds, by a query or as a table of
  // its own: its schema is described too.
  for (const TableDef& t : catalogue.tables()) add(t.schema);
  return schemas;
}

}  // namespace lumora
