#pragma once
// The query catalogue: every query of the data module (SQL text, macros,
// parameters, declared fields) and what the test schema needs besides.
//
// It is compiled in from data/*.lq, one file per subsystem. Format, one
// directive per line, '#' starts a comment line, blank lines ignored:
//
//   query MyQNasabah                 -- a query of the data module
//     table nasabah                  -- the table it reads; "permata.custdetail" names a
//                                       schema, otherwise the main schema
//     sql select * from nasabah      -- one line of SQL text (lines joined by "\n")
//     sql &WHERE
//     sql LIMIT 1000;
//     macros WHERE ORDER             -- declared macros
//     params cNasabahID              -- parameters its SQL text declares
//     field NASABAH_ID text 15 fixed -- declared field: name, type[, size][, flags]
//     field TGLLAHIR date
//     column last_update datetime    -- a column the schema needs but the query
//                                       does not declare (a filtered column)
//   end
//
//   query MyQInfoRekeningZovuzi
//     connection zovuzi              -- runs on the second institution's connection
//     ...                               (MyConZovuzi); without it, on the main one (MyCon2)
//   end
//
//   statement MyQParameterStore      -- a statement that returns no rows (an INSERT,
//     table parameter                   an UPDATE, a DELETE): table, sql, macros,
//     sql INSERT INTO &DB.parameter ... params and connection as a query, no field
//     macros DB
//     params cSetID cValue
//   end
//
//   table parameter                  -- a table only the schema needs
//     schema vzq_online              -- optional, main schema by default
//     column id text 60 key
//   end
//
//   ddl vzq_online                   -- raw DDL appended to a schema's script
//     CREATE FUNCTION ...            -- (functions, views); lines kept as written
//   end
//
// Types: text memo blob float integer smallint largeint word longword shortint
// boolean date datetime time. Flags: fixed (CHAR column), key (primary key
// part), auto (auto increment), unique, null/notnull.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/FieldType.h"

namespace lumora {

struct FieldDef {
  std::string name;
  FieldType type = FieldType::Text;
  int size = 0;          // text length; 0 where the type has none
  bool fixed = false;    // fixed-length CHAR column
  bool key = false;      // schema: part of the primary key
  bool autoInc = false;  // schema: AUTO_INCREMENT
  bool unique = false;   // schema: UNIQUE
  bool notNull = false;  // schema: NOT NULL
};

struct QueryDef {
  std::string name;
  std::string schema;  // "" = the main schema
  std::string table;
  std::string connection;  // "" = the main connection, "zovuzi" = the second institution's
  std::string sql;     // lines joined by "\n"
  std::vector<std::string> macros;
  std::vector<std::string> params;
  std::vector<FieldDef> fields;       // declared fields, in order
  std::vector<FieldDef> extraColumns; // schema-only columns
  std::string source;                 // file it came from
  bool statement = false;             // a statement block: returns no rows, declares no field
};

struct TableDef {
  std::string schema;  // "" = the main schema
  std::string name;
  std::vector<FieldDef> columns;
  std::string source;
};

struct DdlBlock {
  std::string schema;
  std::string text;
  std::string source;
};

// The bank's main schema, where a table named without a schema lives.
inline constexpr std::string_view kMainSchema = "vzq_online";

// A table as the catalogue holds it: schema "" for the main schema.
struct TableName {
  std::string schema;
  std::string table;
};
// "permata.paybillreq", "`ids`.`inquiry`", "user", "vzq_online.user": the
// backquotes dropped and the main schema held as "".
TableName SplitTableName(std::string_view text);
// A table of a schema named apart ("" for the main schema), the main
// schema held as "".
TableName TableIn(std::string_view schema, std::string_view table);
// The table as the catalogue writes it: "permata.paybillreq", "user".
std::string NameOf(const TableName& table);
// A name a statement can bind a value under (":name"): a letter or "_", then
// letters, digits or "_".
bool IsPlainName(std::string_view name);

struct EmbeddedText {
  std::string name;
  std::string text;
};

class Catalogue {
 public:
  // Throws std::runtime_error naming file and line on a malformed text.
  static Catalogue Parse(const std::vector<EmbeddedText>& texts);
  // The catalogue compiled into the program.
  static const Catalogue& Get();

  // Throws std::out_of_range for an unknown name.
  const QueryDef& query(std::string_view name) const;
  bool hasQuery(std::string_view name) const;

  // Every column the catalogue knows of a table: the fields and schema-only
  // columns of the queries reading it and the columns of a schema-only table
  // (schema "" for the main schema). Throws std::runtime_error for a table it lacks.
  std::vector<std::string> columnsOf(const TableName& t) const;

  const std::vector<QueryDef>& queries() const { return queries_; }
  const std::vector<TableDef>& tables() const { return tables_; }
  const std::vector<DdlBlock>& ddl() const { return ddl_; }

 private:
  std::vector<QueryDef> queries_;
  std::vector<TableDef> tables_;
  std::vector<DdlBlock> ddl_;
  std::map<std::string, std::size_t, std::less<>> byName_;
};

namespace catalogue_text {
const std::vector<EmbeddedText>& all();
}

}  // namespace lumora
