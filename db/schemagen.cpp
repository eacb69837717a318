// lumora-schemagen: writes the test database's DDL, one script per schema,
// from the query catalogue compiled into the program, so that the tables the
// queries read always have the columns and types the queries declare.
//
//   lumora-schemagen OUTDIR         write OUTDIR/<schema>.sql (changed files only)
//   lumora-schemagen --check DIR    exit 1 naming every script that is missing or
//                                   differs from what would be written
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"

namespace {

using lumora::Catalogue;
using lumora::FieldDef;
using lumora::FieldType;

const std::string kMainSchema(lumora::kMainSchema);
// The second institution runs the same core-banking system: its database has
// the main schema's layout.
constexpr const char* kSecondInstitution = "zovuzi";
const std::vector<std::string> kSchemas = {kMainSchema, "zovuzi",     "permata", "ids",
                                           "rudez2",     "newwebtool", "centro"};

// MariaDB refuses a row whose columns other than BLOB and TEXT need more than
// 65535 bytes; stay clear of it.
constexpr long kRowBudget = 60000;
constexpr long kBytesPerChar = 4;  // utf8mb4
// InnoDB (strict mode, the server's default) refuses a table whose widest
// possible record would not fit half a 16 KiB page: 8126 bytes. A cluster's
// other nodes never see a session's setting, so the scripts must pass it as
// they are; a little is kept in hand.
constexpr long kInnoDbRecordBudget = 8000;

struct Column {
  FieldDef def;
  std::string origin;  // where it was first declared, for error messages
  bool asText = false; // a wide text column stored as TEXT to fit the row
};

struct Table {
  std::string name;
  std::vector<Column> columns;
};

struct Schema {
  std::string name;
  std::vector<Table> tables;
  std::vector<std::string> ddl;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Quote(const std::string& name) { return "`" + name + "`"; }

std::string Describe(const FieldDef& f) {
  std::string out(lumora::FieldTypeName(f.type));
  if (f.type == FieldType::Text) {
    out += " " + std::to_string(f.size);
    if (f.fixed) out += " fixed";
  }
  return out;
}

bool SameType(const FieldDef& a, const FieldDef& b) {
  if (a.type != b.type) return false;
  if (a.type == FieldType::Text) return a.size == b.size && a.fixed == b.fixed;
  return true;
}

class Builder {
 public:
  Builder() {
    for (const auto& name : kSchemas) schemas_.push_back(Schema{name, {}, {}});
  }

  void Add(const Catalogue& cat) {
    // Table blocks state a table's shape, so their column order comes first;
    // the queries then add what they read besides.
    for (const auto& t : cat.tables()) {
      const std::string origin = t.source + " (table " + t.name + ")";
      for (const auto& c : t.columns) AddColumn(t.schema, t.name, c, origin);
    }
    for (const auto& q : cat.queries()) {
      if (q.table.empty()) continue;  // joins and column lists: their tables are declared elsewhere
      const std::string origin = q.source + " (query " + q.name + ")";
      // A query on the second institution's connection reads that database.
      const std::string schema =
          q.schema.empty() && q.connection == "zovuzi" ? std::string(kSecondInstitution) : q.schema;
      for (const auto& f : q.fields) AddColumn(schema, q.table, f, origin);
      for (const auto& f : q.extraColumns) AddColumn(schema, q.table, f, origin);
    }
    for (const auto& d : cat.ddl()) {
      const std::string& name = d.schema.empty() ? kMainSchema : d.schema;
      SchemaNamed(name, d.source).ddl.push_back(d.text);
      if (name == kMainSchema) SchemaNamed(kSecondInstitution, d.source).ddl.push_back(d.text);
    }
  }

  const std::vector<Schema>& schemas() const { return schemas_; }

 private:
  Schema& SchemaNamed(const std::string& name, const std::string& origin) {
    for (auto& s : schemas_) {
      if (s.name == name) return s;
    }
    throw std::runtime_error(origin + ": unknown schema '" + name + "'");
  }

  void AddColumn(const std::string& schema, const std::string& table, const FieldDef& f,
                 const std::string& origin) {
    const std::string& name = schema.empty() ? kMainSchema : schema;
    Merge(SchemaNamed(name, origin), table, f, origin);
    if (name == kMainSchema) Merge(SchemaNamed(kSecondInstitution, origin), table, f, origin);
  }

  static void Merge(Schema& schema, const std::string& tableName, const FieldDef& f,
                    const std::string& origin) {
    auto t = std::find_if(schema.tables.begin(), schema.tables.end(),
                          [&](const Table& x) { return x.name == tableName; });
    if (t == schema.tables.end()) {
      schema.tables.push_back(Table{tableName, {}});
      t = std::prev(schema.tables.end());
    }
    // Column names are compared as the server compares them: without case.
    const std::string key = Lower(f.name);
    auto c = std::find_if(t->columns.begin(), t->columns.end(),
                          [&](const Column& x) { return Lower(x.def.name) == key; });
    if (c == t->columns.end()) {
      t->columns.push_back(Column{f, origin, false});
      return;
    }
    if (!SameType(c->def, f)) {
      throw std::runtime_error(schema.name + "." + tableName + "." + f.name + " is " + Describe(c->def) +
                               " in " + c->origin + " but " + Describe(f) + " in " + origin);
    }
    c->def.key = c->def.key || f.key;
    c->def.autoInc = c->def.autoInc || f.autoInc;
    c->def.unique = c->def.unique || f.unique;
    c->def.notNull = c->def.notNull || f.notNull;
  }

  std::vector<Schema> schemas_;
};

bool IsKeyPart(const FieldDef& f) { return f.key || f.unique; }

std::string SqlType(const Column& c) {
  const FieldDef& f = c.def;
  switch (f.type) {
    case FieldType::Text:
      if (c.asText) return "TEXT";
      return (f.fixed ? "CHAR(" : "VARCHAR(") + std::to_string(f.size) + ")";
    case FieldType::Memo: return "MEDIUMTEXT";
    case FieldType::Blob: return "LONGBLOB";
    case FieldType::Float: return "DOUBLE";
    case FieldType::Integer: return "INT";
    case FieldType::SmallInt: return "SMALLINT";
    case FieldType::LargeInt: return "BIGINT";
    case FieldType::Word: return "SMALLINT UNSIGNED";
    case FieldType::LongWord: return "INT UNSIGNED";
    case FieldType::ShortInt: return "TINYINT";
    case FieldType::Boolean: return "TINYINT(1)";
    case FieldType::Date: return "DATE";
    case FieldType::DateTime: return "DATETIME";
    case FieldType::Time: return "TIME";
  }
  throw std::logic_error("unhandled field type");
}

// Bytes a column takes of the server's 65535-byte row limit; BLOB and TEXT
// columns count only their pointer.
long RowBytes(const Column& c) {
  const FieldDef& f = c.def;
  switch (f.type) {
    case FieldType::Text: {
      if (c.asText) return 12;
      const long bytes = static_cast<long>(f.size) * kBytesPerChar;
      return f.fixed ? bytes : bytes + (bytes > 255 ? 2 : 1);
    }
    case FieldType::Memo:
    case FieldType::Blob: return 12;
    case FieldType::Float:
    case FieldType::LargeInt:
    case FieldType::DateTime: return 8;
    case FieldType::Integer:
    case FieldType::LongWord: return 4;
    case FieldType::Time:
    case FieldType::Date: return 3;
    case FieldType::SmallInt:
    case FieldType::Word: return 2;
    case FieldType::ShortInt:
    case FieldType::Boolean: return 1;
  }
  return 8;
}

long RowSize(const Table& t) {
  long total = 0;
  long nullable = 0;
  for (const auto& c : t.columns) {
    total += RowBytes(c);
    if (!c.def.key && !c.def.notNull) ++nullable;
  }
  return total + (nullable + 7) / 8;
}

// Bytes a column may take inside an InnoDB record (DYNAMIC rows). A
// variable-length column of more than 255 bytes, and every TEXT or BLOB, may
// move off the page and leaves a 20-byte pointer; a shorter one stays whole.
// Text in utf8mb4 is variable-length also as CHAR.
long InnoDbBytes(const Column& c) {
  const FieldDef& f = c.def;
  if (f.type == FieldType::Text && !c.asText) {
    const long bytes = static_cast<long>(f.size) * kBytesPerChar;
    return (bytes > 255 ? 20 : bytes) + (bytes > 255 ? 2 : 1);  // and its length bytes
  }
  switch (f.type) {
    case FieldType::Text:
    case FieldType::Memo:
    case FieldType::Blob: return 20 + 2;
    case FieldType::DateTime: return 8;  // 5 and up to 3 of fractions
    default: return RowBytes(c);
  }
}

// The InnoDB estimate of the widest record: header, null flags, transaction
// id and roll pointer, then every column.
long InnoDbRecordSize(const Table& t) {
  long total = 5 + 6 + 7;
  long nullable = 0;
  for (const auto& c : t.columns) {
    total += InnoDbBytes(c);
    if (!c.def.key && !c.def.notNull) ++nullable;
  }
  return total + (nullable + 7) / 8;
}

bool Fits(const Table& t) { return RowSize(t) <= kRowBudget && InnoDbRecordSize(t) <= kInnoDbRecordBudget; }

// Until the row fits: the text column that gives back the most when stored
// as TEXT (the earlier of two alike), variable-length ones before CHAR,
// never a key or unique column.
void FitRow(Table& t) {
  while (!Fits(t)) {
    Column* best = nullptr;
    long bestGain = 0;
    for (auto& c : t.columns) {
      if (c.def.type != FieldType::Text || c.asText || IsKeyPart(c.def)) continue;
      Column asText = c;
      asText.asText = true;
      const bool overRow = RowSize(t) > kRowBudget;
      const long gain = overRow ? RowBytes(c) - RowBytes(asText) : InnoDbBytes(c) - InnoDbBytes(asText);
      if (gain <= 0) continue;
      const bool better = best == nullptr || (best->def.fixed && !c.def.fixed) ||
                          (best->def.fixed == c.def.fixed && gain > bestGain);
      if (better) {
        best = &c;
        bestGain = gain;
      }
    }
    if (best == nullptr) {
      throw std::runtime_error("table " + t.name + " does not fit a row even with its text columns as TEXT");
    }
    best->asText = true;
  }
}

std::string CreateTable(Table t) {
  FitRow(t);
  std::vector<std::string> lines;
  std::vector<std::string> keyCols;
  for (const auto& c : t.columns) {
    std::string line = "  " + Quote(c.def.name) + " " + SqlType(c);
    line += (c.def.key || c.def.notNull) ? " NOT NULL" : " DEFAULT NULL";
    if (c.def.autoInc) line += " AUTO_INCREMENT";
    lines.push_back(line);
    if (c.def.key) keyCols.push_back(Quote(c.def.name));
  }
  if (!keyCols.empty()) {
    std::string pk = "  PRIMARY KEY (";
    for (std::size_t i = 0; i < keyCols.size(); ++i) pk += (i ? "," : "") + keyCols[i];
    lines.push_back(pk + ")");
  }
  for (const auto& c : t.columns) {
    if (c.def.unique && !(c.def.key && keyCols.size() == 1)) {
      lines.push_back("  UNIQUE KEY " + Quote(c.def.name) + " (" + Quote(c.def.name) + ")");
    }
    if (c.def.autoInc && !c.def.key && !c.def.unique) {
      throw std::runtime_error("table " + t.name + ": auto column " + c.def.name + " must be key or unique");
    }
  }
  std::string out = "CREATE TABLE " + Quote(t.name) + " (\n";
  for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  out += ") ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;\n";
  return out;
}

std::string Script(const Schema& s) {
  std::string out;
  out += "-- Generated by lumora-schemagen from data/*.lq. Do not edit: change the\n";
  out += "-- catalogue and run lumora-schemagen db to write it again.\n";
  out += "DROP DATABASE IF EXISTS " + Quote(s.name) + ";\n";
  out += "CREATE DATABASE " + Quote(s.name) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;\n";
  out += "USE " + Quote(s.name) + ";\n";
  for (const auto& t : s.tables) {
    out += "\n";
    out += CreateTable(t);
  }
  for (const auto& d : s.ddl) {
    out += "\n";
    out += d;
    if (d.empty() || d.back() != '\n') out += "\n";
  }
  return out;
}

std::optional<std::string> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Usage() {
  std::cerr << "usage: lumora-schemagen OUTDIR\n"
               "       lumora-schemagen --check DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args[0] == "--check";
  if (args.size() != (check ? 2u : 1u) || (!check && args[0].starts_with("-"))) return Usage();
  const std::filesystem::path dir = args.back();

  try {
    Builder builder;
    builder.Add(Catalogue::Get());

    int stale = 0;
    if (!check) std::filesystem::create_directories(dir);
    for (const auto& schema : builder.schemas()) {
      const std::filesystem::path file = dir / (schema.name + ".sql");
      const std::string text = Script(schema);
      const std::optional<std::string> current = ReadFile(file);
      if (current && *current == text) continue;
      if (check) {
        std::cerr << file.string() << (current ? " differs from the catalogue" : " is missing") << "\n";
        ++stale;
        continue;
      }
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) throw std::runtime_error("cannot write " + file.string());
      std::cout << "wrote " << file.string() << "\n";
    }
    if (stale > 0) {
      std::cerr << "run: lumora-schemagen " << dir.string() << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lumora-schemagen: " << e.what() << "\n";
    return 2;
  }
}
