#pragma once
// How far a read reaches: whether the database finds its rows through an
// index, or must read a whole table (or sort all it matches) to answer it.
// A read's class in the line for slots is told here, from the database's
// own description of its indexes (TableIndexes), in one place for every
// shape and handler; a write's filter (the rows it changes) is judged here
// too, as a read of those rows.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/db/TableIndexes.h"
#include "framework/http/HttpTypes.h"

namespace lumora {

// Rows a bounded page reads at most: the catalogue's pages are of 1000.
inline constexpr std::size_t kBoundedRows = 1000;

// The watermark's column: clients pull the rows changed since the last
// row's last_update they hold.
inline constexpr std::string_view kWatermarkColumn = "last_update";

// One condition of a read: a column compared by =, >=, <=, >, <, <> or LIKE.
struct Condition {
  std::string column;
  std::string op;
};

// Bounded when the database finds the read's rows through one of the
// table's indexes:
// - its equalities cover every column of a unique index (the primary key
//   among them): one row at most, whatever its page and order; or
// - it is a page (`pageRows`, its offset included, at most kBoundedRows)
//   that an index gives without the rest of the table: its conditions are on
//   the index's leading columns, equalities on all but the last, which may be
//   a range (>=, <=, >, <), and its order, if any, is the index's own, the
//   columns that follow the equalities. A page with neither condition nor
//   order reads only its rows.
// Whole otherwise, a page included: to find the rows of a condition no index
// leads with, or to give the first rows of an order no index has, the
// database reads every row (a LIKE or <> is no range of an index here).
// Whole too without indexes to go by (`indexes` null: a view, a join, a
// table the description lacks, or no description yet).
RequestClass ReachThroughIndexes(const std::vector<IndexDef>* indexes, const std::vector<Condition>& conditions,
                                 const std::vector<std::string>& order, std::optional<std::size_t> pageRows);

// What a catalogue query's statement (the last, when its text holds
// several) reads, told from its text: the rows it returns, or those a
// DELETE finds to remove.
struct StatementRead {
  // The one table it reads, when it reads one alone: SELECT ... FROM table
  // or DELETE FROM table, then only a WHERE of plain conditions ("column op
  // value", joined by AND), the engine's macros and a LIMIT. Nothing for a
  // join, a union, a subquery, a table a macro names, or anything else.
  std::optional<TableName> table;
  std::vector<Condition> conditions;  // its own WHERE's
  // The rows a LIMIT of numbers lets through, its OFFSET included; nothing
  // without a LIMIT or for a LIMIT of macros (the handler's page).
  std::optional<std::size_t> pageRows;
};
StatementRead ReadOfStatement(std::string_view sql);
// The same for a query of the compiled catalogue, read once.
const StatementRead& ReadOf(const QueryDef& q);

// The start-up check that no read is left whole for want of its table's
// description: for each query and statement of the main connection whose
// statement reads one table (ReadOfStatement), a line naming it when that
// table is not among the catalogue's TablesToDescribe (a view the
// catalogue's DDL creates aside: it is read whole anyway).
std::vector<std::string> UndescribedReads(const Catalogue& catalogue);

// A watermark read of a query with a LIMIT sends its rows oldest change
// first: a client that advances its watermark to the last row it got must
// not lose the rows the LIMIT cut off.
bool WatermarkOrdersRows(const QueryDef& q);

// A read of a catalogue query (or the rows a catalogue statement deletes),
// judged on the main connection's description (`indexes`, null while it is
// not known): the statement's own conditions and `conditions` standing, in
// the watermark's order when `watermark` stands and the query has a LIMIT.
// `pageRows` is the page of a query whose LIMIT is of macros (the handler's
// numbers). A query of another connection has no description to go by.
RequestClass ReachOfQuery(const QueryDef& q, const TableIndexes* indexes, const std::vector<Condition>& conditions,
                          bool watermark = false, std::optional<std::size_t> pageRows = std::nullopt);

}  // namespace lumora
