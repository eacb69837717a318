#include "framework/db/TableIndexes.h"

#include <errmsg.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/db/DbError.h"
#include "framework/db/SqlScan.h"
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

std::string IndexQuery(const std::string& database, const std::vector<TableName>& tables) {
  std::map<std::string, std::set<std::string>> named;  // schema -> its tables
  for (const TableName& t : tables) {
    const std::string& schema = t.schema.empty() ? database : t.schema;
    if (!schema.empty() && !t.table.empty()) named[schema].insert(t.table);
  }
  // One part per schema: on an equality of the schema the database lists
  // only that schema's tables, and it tests a condition on the names alone
  // before it opens a table, so it opens only those named. (An OR of such
  // groups, or one part per table, answered slower against a schema of
  // thousands of tables.)
  std::vector<std::string> which;
  for (const auto& [schema, names] : named) {
    std::string in;
    for (const std::string& table : names) in += (in.empty() ? "" : ", ") + HexLiteral(table);
    which.push_back("TABLE_SCHEMA = " + HexLiteral(schema) + " AND TABLE_NAME IN (" + in + ")");
  }
  if (which.empty()) which.emplace_back("FALSE");
  // Only B-tree indexes find rows by equalities and ranges and give them in
  // their order; a full-text, spatial or hash index does neither. Views are
  // no base tables: what reading one costs is not told by indexes.
  std::string sql;
  for (const std::string& w : which)
    sql += (sql.empty() ? "" : " UNION ALL ") +
           std::string("SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME, SUB_PART"
                       " FROM information_schema.STATISTICS WHERE ") +
           w + " AND INDEX_TYPE = 'BTREE'";
  for (const std::string& w : which)
    sql += " UNION ALL SELECT TABLE_SCHEMA, TABLE_NAME, NULL, NULL, NULL, NULL, NULL"
           " FROM information_schema.TABLES WHERE " +
           w + " AND TABLE_TYPE = 'BASE TABLE'";
  return sql + " ORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX";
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

TableIndexes ReadTableIndexes(MYSQL* m, std::string database, const std::vector<TableName>& tables,
                              const CallBound& bound) {
  const Reply reply = Ask(m, IndexQuery(database, tables), bound);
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
  return TableIndexesOf(std::move(database), rows);
}

std::vector<TableName> TablesToDescribe(const Catalogue& catalogue) {
  std::vector<TableName> tables;
  std::set<std::pair<std::string, std::string>> seen;
  const auto add = [&](const std::string& schema, const std::string& table) {
    if (!table.empty() && seen.emplace(schema, table).second) tables.push_back({schema, table});
  };
  for (const QueryDef& q : catalogue.queries())
    if (q.connection.empty()) add(q.schema, q.table);
  // A write names a table the catalogue holds, by a query or as a table of
  // its own.
  for (const TableDef& t : catalogue.tables()) add(t.schema, t.name);
  return tables;
}

bool IsDescribed(const TableName& table) {
  static const std::set<std::pair<std::string, std::string>> described = [] {
    std::set<std::pair<std::string, std::string>> out;
    for (const TableName& t : TablesToDescribe()) out.emplace(t.schema, t.table);
    return out;
  }();
  return described.contains({table.schema, table.table});
}

std::string HowToDescribe(const TableName& table, std::string_view spelling, std::string_view ownFix,
                          const Catalogue& catalogue) {
  // The catalogue's own name of the table where it differs in letter case
  // only, and the file that names it so first.
  std::optional<std::pair<TableName, std::string>> meant;
  const auto look = [&](const std::string& schema, const std::string& name, const std::string& source) {
    if (!meant && IEquals(schema, table.schema) && IEquals(name, table.table) &&
        (schema != table.schema || name != table.table))
      meant.emplace(TableName{schema, name}, source);
  };
  for (const QueryDef& q : catalogue.queries())
    if (q.connection.empty()) look(q.schema, q.table, q.source);
  for (const TableDef& t : catalogue.tables()) look(t.schema, t.name, t.source);
  std::string advice;
  if (meant)
    advice = "if it is " + NameOf(meant->first) + ", which the catalogue names (" + meant->second +
             ") and the database holds apart, spell it so in " + std::string(spelling) + "; otherwise ";
  if (!ownFix.empty()) advice += std::string(ownFix) + ", or ";
  return advice + "add a block \"table " + NameOf(table) + "\" listing its columns to one of data/*.lq";
}

bool PlanScans(const std::vector<PlanStep>& plan) {
  return std::any_of(plan.begin(), plan.end(), [](const PlanStep& step) {
    if (!step.type || *step.type == "system") return false;
    // A hashed join reaches its table the way the rest of the name says.
    std::string_view type = *step.type;
    if (type.starts_with("hash_")) type.remove_prefix(5);
    return type == "ALL" || type == "index" || !step.key || step.key->empty();
  });
}

namespace {

// The locking clauses, each as its words. The clause taken off the end of a
// read before its plan is asked and a clause that keeps the plan from being
// asked at all are the same clauses, so both looks walk this one list.
constexpr std::string_view kForUpdate[] = {"FOR", "UPDATE"};
constexpr std::string_view kLockInShareMode[] = {"LOCK", "IN", "SHARE", "MODE"};
constexpr std::span<const std::string_view> kLockingClauses[] = {kForUpdate, kLockInShareMode};

// Where a locking clause (with its NOWAIT, WAIT n or SKIP LOCKED) ends the
// statement, or npos.
std::size_t LockingClauseAt(std::string_view statement) {
  const auto isOptionText = [](std::string_view rest) {
    return std::all_of(rest.begin(), rest.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c));
    });
  };
  const auto startsWithWords = [](std::string_view rest, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      if (rest.size() < word.size() || !IEquals(rest.substr(0, word.size()), word)) return false;
      rest.remove_prefix(word.size());
      if (!rest.empty() && IsSqlNameChar(rest.front())) return false;
    }
    return true;
  };
  for (const std::span<const std::string_view> clause : kLockingClauses) {
    const std::size_t at = LastKeywordAt(statement, clause.front());
    if (at != std::string_view::npos && isOptionText(statement.substr(at)) &&
        startsWithWords(statement.substr(at + clause.front().size()), clause.subspan(1)))
      return at;
  }
  return std::string_view::npos;
}

// Whether a locking clause stands anywhere in the text: its words one after
// the other, with nothing but blanks and comments between them, outside
// quoted text and quoted identifiers. A comment the database runs (/*! ...
// */, /*M! ... */) may hold one, so a text that opens one anywhere, a
// value's included, counts as holding one: at worst the indexes are read
// once more.
bool HoldsLockingClause(std::string_view sql) {
  if (sql.find("/*!") != std::string_view::npos || sql.find("/*M!") != std::string_view::npos) return true;
  // The words of the code in order; "" stands for anything else between
  // two of them (a sign, a quoted span), which no clause holds.
  std::vector<std::string_view> words;
  ScanCode(
      sql,
      [&](std::size_t i) {
        if (IsSqlNameChar(sql[i])) {
          std::size_t end = i;
          while (end < sql.size() && IsSqlNameChar(sql[end])) ++end;
          words.push_back(sql.substr(i, end - i));
          return end;
        }
        if (!std::isspace(static_cast<unsigned char>(sql[i]))) words.emplace_back();
        return i + 1;
      },
      [&](std::size_t, std::size_t) { words.emplace_back(); });
  const auto clauseAt = [&](std::size_t at, std::span<const std::string_view> clause) {
    if (words.size() - at < clause.size()) return false;
    for (std::string_view word : clause)
      if (!IEquals(words[at++], word)) return false;
    return true;
  };
  for (std::size_t at = 0; at < words.size(); ++at)
    for (const std::span<const std::string_view> clause : kLockingClauses)
      if (clauseAt(at, clause)) return true;
  return false;
}

}  // namespace

std::string ExplainText(std::string_view statement) {
  if (const std::size_t at = LockingClauseAt(statement); at != std::string_view::npos)
    statement = statement.substr(0, at);
  return "EXPLAIN " + std::string(statement);
}

bool MayAskPlan(std::string_view statement) { return !HoldsLockingClause(ExplainText(statement)); }

bool StatementScans(MYSQL* m, std::string_view statement, const CallBound& bound) {
  // The database may run a subquery while it plans the statement, and take
  // the locks its clause asks for: such a read is judged by the indexes
  // read afresh, as one whose plan scans.
  if (!MayAskPlan(statement)) return true;
  const Reply reply = Ask(m, ExplainText(statement), bound);
  if (reply.gaveUp) throw DbError(CR_SERVER_LOST, "the database did not give the statement's plan in time");
  if (!reply.ok)
    throw DbError(reply.code, "the database refused to give the statement's plan (error " +
                                  std::to_string(reply.code) + ")");
  const auto column = [&](std::string_view name) {
    const auto it = std::find_if(reply.columns.begin(), reply.columns.end(),
                                 [&](const std::string& c) { return IEquals(c, name); });
    if (it == reply.columns.end()) throw DbError(0, "the statement's plan has no column " + std::string(name));
    return static_cast<std::size_t>(it - reply.columns.begin());
  };
  const std::size_t type = column("type"), key = column("key");
  std::vector<PlanStep> plan;
  for (const Reply::Row& row : reply.rows)
    plan.push_back({type < row.size() ? row[type] : std::nullopt, key < row.size() ? row[key] : std::nullopt});
  return PlanScans(plan);
}

}  // namespace lumora
