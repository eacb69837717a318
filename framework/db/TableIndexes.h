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

// The statement that describes the schemas' base tables and their B-tree
// indexes, rows of one index together in the order of their parts. The
// schema names are sent as hexadecimal literals, so no name, whatever it
// holds, can end its literal under any sql_mode.
std::string IndexQuery(const std::vector<std::string>& schemas);
// The description the rows of IndexQuery's answer give.
TableIndexes TableIndexesOf(std::string mainSchema, const std::vector<IndexRow>& rows);
// Runs IndexQuery on the session's handle within the bound and builds the
// description; throws DbError when the database refuses it or the bound
// ends it (the session is then of no further use).
TableIndexes ReadTableIndexes(MYSQL* m, std::string mainSchema, const std::vector<std::string>& schemas,
                              const CallBound& bound);

// The schemas the main connection's reads and writes name: its own
// database first, then every other schema the catalogue names for a query
// or statement on that connection or for a table of its own (every table a
// write names is one of these).
std::vector<std::string> SchemasToDescribe(const std::string& database);

}  // namespace lumora
