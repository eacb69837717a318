#pragma once
// The database's own description of its tables' indexes, as
// information_schema.STATISTICS gives it: which reads it can answer through
// an index, and which it must scan a whole table for. It is read from the
// bank's database, not from the catalogue, so an index a bank added counts
// and one it lacks does not.
#include <mysql.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/db/Connect.h"

namespace lumora {

// One index of a table: its columns in the index's order.
struct IndexDef {
  std::string name;  // "PRIMARY" for the primary key
  bool unique = false;
  std::vector<std::string> columns;
};

// The base tables of some schemas and their indexes. A table the
// description does not hold (a view, a table of a schema it was not read
// for, one the database lacks) has no indexes to go by.
class TableIndexes {
 public:
  // Tables named without a schema (schema "") are the main schema's: the
  // database the connection works in.
  explicit TableIndexes(std::string mainSchema = {}) : main_(std::move(mainSchema)) {}

  // A base table, with no index yet (schema "" for the main schema).
  void addTable(std::string_view schema, std::string_view table);
  // An index of a table (the table is added when it is not yet held).
  void addIndex(std::string_view schema, std::string_view table, IndexDef index);

  // The indexes of a table, none for a table without any; nullptr for a
  // table the description does not hold. Schema and table names are
  // compared as given, as the database compares them on Linux.
  const std::vector<IndexDef>* of(std::string_view schema, std::string_view table) const;
  const std::string& mainSchema() const { return main_; }

 private:
  std::string main_;
  // schema -> table -> its indexes
  std::map<std::string, std::map<std::string, std::vector<IndexDef>, std::less<>>, std::less<>> tables_;
};

// One row of IndexQuery's answer. A row without an index names a base
// table (every base table has one, with or without indexes).
struct IndexRow {
  std::string schema;
  std::string table;
  std::optional<std::string> index;  // INDEX_NAME
  bool nonUnique = false;            // NON_UNIQUE
  unsigned seq = 0;                  // SEQ_IN_INDEX, from 1
  std::string column;                // COLUMN_NAME
  bool prefix = false;               // SUB_PART is set: the part indexes only a prefix of its column
};

// The statement that describes the base tables named and their B-tree
// indexes, rows of one index together in the order of their parts; a table
// of schema "" is one of `database`, the connection's own. It names every
// table it asks about, so what it costs the database grows with the tables
// named, not with the schemas that hold them. Schema and table names are
// sent as hexadecimal literals, so no name, whatever it holds, can end its
// literal under any sql_mode.
std::string IndexQuery(const std::string& database, const std::vector<TableName>& tables);
// The description the rows of IndexQuery's answer give.
TableIndexes TableIndexesOf(std::string mainSchema, const std::vector<IndexRow>& rows);
// Runs IndexQuery on the session's handle within the bound and builds the
// description; throws DbError when the database refuses it or the bound
// ends it (the session is then of no further use).
TableIndexes ReadTableIndexes(MYSQL* m, std::string database, const std::vector<TableName>& tables,
                              const CallBound& bound);

// The tables the main connection's reads and writes name, as the catalogue
// holds them (schema "" for the connection's own database), each once: the
// table of every query and statement on that connection, and every table
// of the catalogue's own. Only these are described: a read of any other
// table is judged whole.
std::vector<TableName> TablesToDescribe(const Catalogue& catalogue = Catalogue::Get());
// Whether a table is among the program's TablesToDescribe, named exactly so
// (the description is looked up as the database compares names on Linux).
bool IsDescribed(const TableName& table);
// The end of a start-up refusal of a table the indexes are not read for:
// what whoever edits the catalogue (data/*.lq) does about it, in plain
// words. `ownFix` is how the query or statement that names the table could
// make it one they are read for (its table line), "" when there is none;
// `spelling` is where the table's name is written. When the catalogue names
// the table in another letter case only, a slip is likelier than another
// table, and the database on Linux holds the two apart: that name comes
// first.
std::string HowToDescribe(const TableName& table, std::string_view spelling, std::string_view ownFix,
                          const Catalogue& catalogue = Catalogue::Get());

// One step of a statement's plan, as a row of EXPLAIN gives it: how the
// table is reached (its access type; none when no table is read, as for an
// impossible WHERE) and the index it goes through (none for a scan).
struct PlanStep {
  std::optional<std::string> type;  // "const", "eq_ref", "ref", "range", "index", "ALL", ...
  std::optional<std::string> key;
};
// Whether a plan reads a whole table or a whole index: a step of access
// type ALL (a full table scan) or index (a full index scan), or a step that
// should go through an index and names none. A table of one row at most
// (system) and a step that reads no table scan nothing.
bool PlanScans(const std::vector<PlanStep>& plan);
// The statement that asks for the plan of `statement`, a statement text of
// the program's own. A locking read is asked about as the plain read: its
// plan is the same, and EXPLAIN of a locking read by key reads, and waits
// for, the row it locks.
std::string ExplainText(std::string_view statement);
// Whether the plan of `statement` may be asked at all: not when a locking
// clause stays in ExplainText's text (one before a comment, in a subquery,
// in a branch of a UNION, in a comment the database runs). The database may
// run a subquery while it plans, and would take that clause's locks, or
// wait for a row a teller holds.
bool MayAskPlan(std::string_view statement);
// Runs ExplainText on the session's handle within the bound and judges the
// plan (PlanScans); a statement whose plan may not be asked (MayAskPlan) is
// judged as scanning, and nothing is sent. Throws DbError when the database
// refuses it or the bound ends it (the session is then of no further use).
bool StatementScans(MYSQL* m, std::string_view statement, const CallBound& bound);

}  // namespace lumora
