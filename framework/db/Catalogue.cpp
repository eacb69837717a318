/*
 * Parses the embedded catalogue texts into query, table and DDL definitions and answers lookups on
 * them. Catalogue::Parse runs one Parser over every text in turn, so query names must be unique
 * across all files, then indexes the queries by name; Get parses once and keeps the result. The
 * Parser reads line by line: it opens a block on query, statement, table or ddl, routes each inner
 * line to QueryLine or TableLine, and checks the block when 'end' closes it. Any error throws
 * std::runtime_error naming file and line, which ends the whole parse.
 */
#include "framework/db/Catalogue.h"
#include "framework/db/SqlScan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

namespace {

// The main schema may be named in the catalogue; it is held as "" like an
// unqualified table, so every reader has one spelling to test.
std::string NormaliseSchema(std::string_view schema) {
  // Naming the main schema and naming no schema give the same empty string, so both spellings of
  // one table compare equal.
  if (schema == kMainSchema) return {};
  return std::string(schema);
}

// What separates the words of a catalogue line: a space or a tab (a line
// break ends the line, other control characters are no separators).
bool IsWordGap(char c) { return c == ' ' || c == '\t'; }

// Empty text fails; the first character must pass IsSqlNameStart and every later one
// IsSqlNameChar.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsSqlNameStart(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(), IsSqlNameChar);
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsWordGap(s.front())) s.remove_prefix(1);
  return s;
}

// Also drops a trailing '\r', so a file with CRLF line ends parses as if it used LF.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsWordGap(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Runs of spaces and tabs separate words and yield no empty words; e.g. " a\t\tb " gives "a" and
// "b".
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsWordGap(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsWordGap(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Names used in SQL text: "&NAME" macros and ":name" parameters, outside
// quoted text and comments, as a session binds and expands them.
struct SqlNames {
  std::vector<std::string> macros;
  std::vector<std::string> params;
};

// Keeps first-seen order and drops repeats, so a name used twice in the SQL is checked once
// against the declarations.
void AddOnce(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

// Each callback returns where scanning resumes; skipping the whole name keeps its letters from
// being read again as another name, e.g. ":acct" at i gives parameter "acct" and resumes at i + 5.
// A parameter is tried before a macro at each position.
SqlNames NamesUsedIn(std::string_view sql) {
  SqlNames names;
  ScanCode(sql, [&](std::size_t i) {
    if (const auto param = ParameterAt(sql, i); !param.empty()) {
      AddOnce(names.params, param);
      return i + 1 + param.size();
    }
    if (const auto macro = MacroAt(sql, i); !macro.empty()) {
      AddOnce(names.macros, macro);
      return i + 1 + macro.size();
    }
    return i + 1;
  });
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Holds references to the Catalogue's vectors and appends to them; the block being read is always
// the last element of queries_ or tables_, which the line handlers edit through back(). where_
// lives across texts, so duplicates are found between files, while block and line state restart
// with each text.
class Parser {
 public:
  Parser(std::vector<QueryDef>& queries, std::vector<TableDef>& tables, std::vector<DdlBlock>& ddl)
      : queries_(queries), tables_(tables), ddl_(ddl) {}

  // line_ restarts for each text, so errors name the line within that text; a final line without
  // '\n' is still parsed, and a trailing '\n' adds no empty line.
  void ParseText(const EmbeddedText& text) {
    file_ = text.name;
    block_ = Block::None;
    blockLine_ = 0;
    std::string_view rest = text.text;
    line_ = 0;
    while (!rest.empty()) {
      ++line_;
      std::size_t eol = rest.find('\n');
      std::string_view raw = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
      ParseLine(raw);
    }
    // An unclosed block is reported at the line that opened it, not at the end of the text.
    if (block_ != Block::None) {
      Fail(blockLine_, BlockTitle() + " is not closed by 'end'");
    }
  }

 private:
  enum class Block { None, Query, Table, Ddl };

  // Every parse error reads "file:line: what", with line counted from 1 within the current text.
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw std::runtime_error(file_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void Fail(const std::string& what) const { Fail(line_, what); }

  std::string BlockTitle() const {
    switch (block_) {
      case Block::Query: return (queries_.back().statement ? "statement " : "query ") + queries_.back().name;
      case Block::Table: return "table " + tables_.back().name;
      case Block::Ddl: return "ddl " + (ddlSchemaText_.empty() ? std::string("block") : ddlSchemaText_);
      case Block::None: break;
    }
    return "block";
  }

  void ParseLine(std::string_view raw) {
    std::string_view line = TrimRight(raw);
    std::string_view body = TrimLeft(line);

    // Inside ddl, lines are kept with their indentation and no comment or directive handling; only
    // a line that is exactly "end" after trimming closes the block.
    if (block_ == Block::Ddl) {
      if (body == "end") {
        CloseDdl();
      } else {
        ddlLines_.emplace_back(line);
      }
      return;
    }
    if (body.empty() || body.front() == '#') return;

    std::size_t wordEnd = 0;
    while (wordEnd < body.size() && !IsWordGap(body[wordEnd])) ++wordEnd;
    std::string_view directive = body.substr(0, wordEnd);
    std::string_view argText = body.substr(wordEnd);
    std::vector<std::string_view> args = Words(argText);

    // "table" opens a block only outside a query; inside a query it names the query's table and
    // goes on to QueryLine. Inside a table block it lands here and fails as an unclosed block.
    if (directive == "query" || directive == "statement" || (directive == "table" && block_ != Block::Query) ||
        directive == "ddl") {
      if (block_ != Block::None) {
        Fail(BlockTitle() + " (line " + std::to_string(blockLine_) + ") is not closed by 'end' before '" +
             std::string(directive) + "'");
      }
      OpenBlock(directive, args);
      return;
    }
    if (directive == "end") {
      if (block_ == Block::None) Fail("'end' outside a block");
      if (!args.empty()) Fail("'end' takes no argument");
      CloseBlock();
      return;
    }

    // Used only to give a clearer message when an in-block directive appears outside any block.
    static const std::set<std::string_view> kInBlock = {"table", "sql",   "macros", "params",
                                                        "field", "column", "schema", "connection"};
    if (block_ == Block::None) {
      if (kInBlock.count(directive) != 0) Fail("'" + std::string(directive) + "' outside a block");
      Fail("unknown directive '" + std::string(directive) + "'");
    }
    if (block_ == Block::Query) {
      QueryLine(directive, argText, args);
    } else {
      TableLine(directive, args);
    }
  }

  void OpenBlock(std::string_view directive, const std::vector<std::string_view>& args) {
    blockLine_ = line_;
    if (directive == "ddl") {
      if (args.size() != 1 || !IsIdentifier(args[0])) Fail("'ddl' needs one schema name");
      block_ = Block::Ddl;
      ddlSchemaText_ = std::string(args[0]);
      ddlLines_.clear();
      return;
    }
    // Every directive except ddl takes exactly one name; extra words fail.
    if (args.size() != 1) Fail("'" + std::string(directive) + "' needs one name");
    if (directive == "query" || directive == "statement") {
      if (!IsIdentifier(args[0])) Fail("not a query name: '" + std::string(args[0]) + "'");
      auto found = where_.find(args[0]);
      if (found != where_.end()) {
        Fail("duplicate query name '" + std::string(args[0]) + "' (first at " + found->second + ")");
      }
      // The first occurrence's file:line is kept for the duplicate message; where_ compares with
      // std::less<>, so a string_view key is looked up without a copy.
      where_.emplace(std::string(args[0]), file_ + ":" + std::to_string(line_));
      QueryDef q;
      q.name = std::string(args[0]);
      q.source = file_;
      q.statement = directive == "statement";
      queries_.push_back(std::move(q));
      block_ = Block::Query;
      // These flags restart with each query, so each query may name its table and its connection
      // at most once.
      sawTable_ = false;
      sawConnection_ = false;
      sqlLines_ = 0;
      return;
    }
    TableDef t;
    SplitTableName(args[0], t.schema, t.name);
    t.source = file_;
    tables_.push_back(std::move(t));
    block_ = Block::Table;
    sawSchema_ = false;
  }

  // Text before the first dot is the schema, e.g. "bank.loans" gives schema "bank" and table
  // "loans"; with no dot the schema is empty, and the main schema's name also becomes empty.
  void SplitTableName(std::string_view value, std::string& schema, std::string& table) const {
    std::size_t dot = value.find('.');
    std::string_view s = dot == std::string_view::npos ? std::string_view{} : value.substr(0, dot);
    std::string_view t = dot == std::string_view::npos ? value : value.substr(dot + 1);
    if ((dot != std::string_view::npos && !IsIdentifier(s)) || !IsIdentifier(t)) {
      Fail("not a table name: '" + std::string(value) + "'");
    }
    schema = NormaliseSchema(s);
    table = std::string(t);
  }

  void QueryLine(std::string_view directive, std::string_view argText,
                 const std::vector<std::string_view>& args) {
    QueryDef& q = queries_.back();
    if (directive == "sql") {
      // The text after "sql " is kept as written; a bare "sql" is an empty line.
      std::string_view text = argText.empty() ? argText : argText.substr(1);
      if (sqlLines_ > 0) q.sql += '\n';
      q.sql += std::string(text);
      ++sqlLines_;
    } else if (directive == "table") {
      if (sawTable_) Fail("query " + q.name + " names its table twice");
      if (args.size() != 1) Fail("'table' needs one name");
      SplitTableName(args[0], q.schema, q.table);
      sawTable_ = true;
    } else if (directive == "connection") {
      if (sawConnection_) Fail("query " + q.name + " names its connection twice");
      if (args.size() != 1 || (args[0] != "main" && args[0] != "zovuzi")) {
        Fail("'connection' needs 'main' or 'zovuzi'");
      }
      // "main" is held as empty, so a query with no connection line and one naming main look the
      // same to readers.
      q.connection = args[0] == "main" ? std::string() : std::string(args[0]);
      sawConnection_ = true;
    } else if (directive == "macros" || directive == "params") {
      auto& list = directive == "macros" ? q.macros : q.params;
      if (args.empty()) Fail("'" + std::string(directive) + "' needs at least one name");
      for (auto a : args) {
        if (!IsIdentifier(a)) Fail("not a name: '" + std::string(a) + "'");
        if (std::find(list.begin(), list.end(), a) != list.end()) {
          Fail(std::string(directive == "macros" ? "macro" : "parameter") + " '" + std::string(a) +
               "' declared twice");
        }
        list.emplace_back(a);
      }
    } else if (directive == "field" || directive == "column") {
      // Statements return no rows, so fields or columns on them are refused; CheckQuery in turn
      // requires at least one field of a query.
      if (q.statement) Fail("statement " + q.name + " returns no rows: it declares no " + std::string(directive));
      FieldDef f = ParseField(args);
      // Names are checked against both fields and extra columns with exact case, so one name
      // cannot be declared as both.
      for (const auto* list : {&q.fields, &q.extraColumns}) {
        for (const auto& other : *list) {
          if (other.name == f.name) Fail("query " + q.name + " declares '" + f.name + "' twice");
        }
      }
      (directive == "field" ? q.fields : q.extraColumns).push_back(std::move(f));
    } else {
      Fail("unknown directive '" + std::string(directive) + "' in query " + q.name);
    }
  }

  void TableLine(std::string_view directive, const std::vector<std::string_view>& args) {
    TableDef& t = tables_.back();
    if (directive == "schema") {
      if (sawSchema_) Fail("table " + t.name + " names its schema twice");
      if (args.size() != 1 || !IsIdentifier(args[0])) Fail("'schema' needs one schema name");
      std::string schema = NormaliseSchema(args[0]);
      if (!t.schema.empty() && t.schema != schema) Fail("table " + t.name + " is given two schemas");
      t.schema = std::move(schema);
      sawSchema_ = true;
    } else if (directive == "column") {
      FieldDef f = ParseField(args);
      for (const auto& other : t.columns) {
        if (other.name == f.name) Fail("table " + t.name + " declares '" + f.name + "' twice");
      }
      t.columns.push_back(std::move(f));
    } else {
      Fail("unknown directive '" + std::string(directive) + "' in table " + t.name);
    }
  }

  // Expects name, type, an optional size, then flags; e.g. "acct text 20 fixed key" gives Text of
  // size 20, fixed and key. Flags apply in order, so "notnull null" ends nullable.
  FieldDef ParseField(const std::vector<std::string_view>& args) const {
    if (args.size() < 2) Fail("a field needs a name and a type");
    FieldDef f;
    // Kept as the table spells them, letter case included: the row keys are these names.
    f.name = std::string(args[0]);
    if (f.name.find('`') != std::string::npos) Fail("not a column name: '" + f.name + "'");
    std::optional<FieldType> type = ParseFieldType(args[1]);
    if (!type) Fail("unknown type '" + std::string(args[1]) + "' of field " + f.name);
    f.type = *type;
    std::size_t i = 2;
    // A word starting with a digit is the size; from_chars must consume all of it and give more
    // than zero, so "20x", "0" and a value too large for int all fail.
    if (i < args.size() && std::isdigit(static_cast<unsigned char>(args[i].front())) != 0) {
      int size = 0;
      auto [end, ec] = std::from_chars(args[i].data(), args[i].data() + args[i].size(), size);
      if (ec != std::errc() || end != args[i].data() + args[i].size() || size <= 0) {
        Fail("bad size '" + std::string(args[i]) + "' of field " + f.name);
      }
      if (f.type != FieldType::Text) Fail("field " + f.name + ": only text takes a size");
      f.size = size;
      ++i;
    }
    // Text always needs a size; other types may not have one.
    if (f.type == FieldType::Text && f.size == 0) Fail("missing size for text field " + f.name);
    for (; i < args.size(); ++i) {
      std::string_view flag = args[i];
      if (flag == "fixed") {
        if (f.type != FieldType::Text) Fail("field " + f.name + ": only text can be fixed");
        f.fixed = true;
      } else if (flag == "key") {
        f.key = true;
      } else if (flag == "auto") {
        if (!IsIntegerType(f.type)) Fail("field " + f.name + ": only an integer can be auto");
        f.autoInc = true;
      } else if (flag == "unique") {
        f.unique = true;
      } else if (flag == "notnull") {
        f.notNull = true;
      } else if (flag == "null") {
        f.notNull = false;
      } else {
        Fail("unknown flag '" + std::string(flag) + "' of field " + f.name);
      }
    }
    return f;
  }

  // The table check fails at the opening line, since the whole block has already been read.
  void CloseBlock() {
    if (block_ == Block::Query) {
      CheckQuery(queries_.back());
    } else if (block_ == Block::Table) {
      if (tables_.back().columns.empty()) Fail(blockLine_, "table " + tables_.back().name + " has no column");
    }
    block_ = Block::None;
  }

  void CloseDdl() {
    // Blank lines around the statements carry nothing.
    while (!ddlLines_.empty() && TrimLeft(ddlLines_.back()).empty()) ddlLines_.pop_back();
    std::size_t first = 0;
    while (first < ddlLines_.size() && TrimLeft(ddlLines_[first]).empty()) ++first;
    // A block holding only blank lines fails at its opening line.
    if (first == ddlLines_.size()) Fail(blockLine_, "ddl " + ddlSchemaText_ + " is empty");
    DdlBlock d;
    d.schema = NormaliseSchema(ddlSchemaText_);
    d.source = file_;
    for (std::size_t i = first; i < ddlLines_.size(); ++i) {
      if (i > first) d.text += '\n';
      d.text += ddlLines_[i];
    }
    ddl_.push_back(std::move(d));
    ddlLines_.clear();
    block_ = Block::None;
  }

  // A query's declarations must match its SQL text both ways: a macro or
  // parameter used but not declared would reach the server as text, one
  // declared but unused is a handler writing into nothing.
  void CheckQuery(const QueryDef& q) const {
    // Every failure here points at the block's opening line.
    const int at = blockLine_;
    const std::string title = (q.statement ? "statement " : "query ") + q.name;
    if (sqlLines_ == 0) Fail(at, title + " has no sql");
    if (!q.statement && q.fields.empty()) Fail(at, title + " declares no field");
    SqlNames used = NamesUsedIn(q.sql);
    // Returns the names of from absent in in, in from's order; used both ways below so each
    // mismatch direction gets its own message.
    auto missing = [](const std::vector<std::string>& from, const std::vector<std::string>& in) {
      std::vector<std::string> out;
      for (const auto& name : from) {
        if (std::find(in.begin(), in.end(), name) == in.end()) out.push_back(name);
      }
      return out;
    };
    if (auto m = missing(used.macros, q.macros); !m.empty()) {
      Fail(at, title + " uses undeclared macro(s) " + JoinNames(m));
    }
    if (auto m = missing(q.macros, used.macros); !m.empty()) {
      Fail(at, title + " declares macro(s) its sql does not use: " + JoinNames(m));
    }
    if (auto m = missing(used.params, q.params); !m.empty()) {
      Fail(at, title + " uses undeclared parameter(s) " + JoinNames(m));
    }
    if (auto m = missing(q.params, used.params); !m.empty()) {
      Fail(at, title + " declares parameter(s) its sql does not use: " + JoinNames(m));
    }
  }

  std::vector<QueryDef>& queries_;
  std::vector<TableDef>& tables_;
  std::vector<DdlBlock>& ddl_;
  std::map<std::string, std::string, std::less<>> where_;  // query name -> file:line

  std::string file_;
  int line_ = 0;
  Block block_ = Block::None;
  int blockLine_ = 0;
  // Count of sql lines in the current query; zero means it had no sql directive.
  int sqlLines_ = 0;
  bool sawTable_ = false;
  bool sawConnection_ = false;
  bool sawSchema_ = false;
  std::string ddlSchemaText_;
  // Raw lines of the open ddl block, joined only when 'end' arrives.
  std::vector<std::string> ddlLines_;
};

}  // namespace

Catalogue Catalogue::Parse(const std::vector<EmbeddedText>& texts) {
  Catalogue c;
  Parser parser(c.queries_, c.tables_, c.ddl_);
  for (const auto& text : texts) parser.ParseText(text);
  // Maps each name to its index in queries_; names are unique by now because OpenBlock refused
  // duplicates.
  for (std::size_t i = 0; i < c.queries_.size(); ++i) c.byName_.emplace(c.queries_[i].name, i);
  return c;
}

const Catalogue& Catalogue::Get() {
  // A static local: the texts are parsed on the first call only and later calls return the same
  // object; a parse error propagates from that call as an exception.
  static const Catalogue catalogue = Parse(catalogue_text::all());
  return catalogue;
}

const QueryDef& Catalogue::query(std::string_view name) const {
  auto it = byName_.find(name);
  // An unknown name throws std::out_of_range; hasQuery tests for a name without throwing.
  if (it == byName_.end()) throw std::out_of_range("no query named '" + std::string(name) + "'");
  return queries_[it->second];
}

bool Catalogue::hasQuery(std::string_view name) const { return byName_.find(name) != byName_.end(); }

bool IsPlainName(std::string_view name) { return IsIdentifier(name); }

// Backticks are removed wherever they are, then the first dot splits schema from table, e.g.
// "`bank`.`loans`" gives bank and loans; unlike the parser's version, names are not checked.
TableName SplitTableName(std::string_view text) {
  std::string whole(text);
  std::erase(whole, '`');
  const auto dot = whole.find('.');
  if (dot == std::string::npos) return TableIn("", whole);
  return TableIn(std::string_view(whole).substr(0, dot), std::string_view(whole).substr(dot + 1));
}

TableName TableIn(std::string_view schema, std::string_view table) {
  return {NormaliseSchema(schema), std::string(table)};
}

// e.g. {"", "loans"} gives "loans" and {"bank", "loans"} gives "bank.loans".
std::string NameOf(const TableName& table) { return (table.schema.empty() ? "" : table.schema + ".") + table.table; }

// Collects columns from every query and then every table block naming the table, each in
// declaration order; a column declared in several places appears once for each.
std::vector<std::string> Catalogue::columnsOf(const TableName& t) const {
  std::vector<std::string> columns;
  bool known = false;
  for (const auto& q : queries_) {
    if (!IEquals(q.table, t.table) || !IEquals(q.schema, t.schema)) continue;
    known = true;
    for (const auto& f : q.fields) columns.push_back(f.name);
    for (const auto& f : q.extraColumns) columns.push_back(f.name);
  }
  for (const auto& td : tables_) {
    if (!IEquals(td.name, t.table) || !IEquals(td.schema, t.schema)) continue;
    known = true;
    for (const auto& f : td.columns) columns.push_back(f.name);
  }
  // Throws only when no query or table block names the table; a statement naming it with no fields
  // makes it known with no columns.
  if (!known)
    throw std::runtime_error("table " + NameOf(t) + " is not in the catalogue");
  return columns;
}

}  // namespace lumora
