/*
 * Decides whether a catalogue query is bounded or reads a whole table, from the table's index
 * descriptions. Tokens breaks SQL into words, names, marks and symbols, and Reader accepts one
 * narrow shape: SELECT … FROM or DELETE FROM a single table, conditions joined by AND, an optional
 * LIMIT and the engine's macros. Any other shape gives an empty read with no table. ReadOf caches
 * that read per catalogue query. ReachOfQuery adds the caller's conditions and watermark order,
 * and ReachThroughIndexes judges them. UndescribedReads lists queries whose table has neither
 * index descriptions nor a view in the catalogue's DDL.
 */
#include "framework/shapes/ReadReach.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "framework/db/SqlScan.h"
#include "framework/db/SqlText.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

// ------------------------------------------------------------ the judge

namespace {

bool IsEquality(const Condition& c) { return c.op == "="; }
// "<>", "!=" and LIKE are neither equality nor range, so any condition with them fails
// GivesThePage.
bool IsRange(const Condition& c) { return c.op == ">=" || c.op == "<=" || c.op == ">" || c.op == "<"; }

bool HasEquality(const std::vector<Condition>& conditions, std::string_view column) {
  return std::any_of(conditions.begin(), conditions.end(),
                     [&](const Condition& c) { return IsEquality(c) && IEquals(c.column, column); });
}

// A unique index whose every column an equality fixes yields at most one row; an index with no
// columns never counts. For unique (id): "id = :id" names one row, "id >= :id" does not.
bool NamesOneRow(const IndexDef& index, const std::vector<Condition>& conditions) {
  return index.unique && !index.columns.empty() &&
         std::all_of(index.columns.begin(), index.columns.end(),
                     [&](const std::string& column) { return HasEquality(conditions, column); });
}

// The index gives the page's rows in the page's order, reading no others.
bool GivesThePage(const IndexDef& index, const std::vector<Condition>& conditions,
                  const std::vector<std::string>& order) {
  const std::vector<std::string>& columns = index.columns;
  std::size_t equalities = 0;  // the leading columns equalities fix
  while (equalities < columns.size() && HasEquality(conditions, columns[equalities])) ++equalities;
  // For index (branch, date, id): "branch = :b AND date >= :d" passes, because the range sits on
  // the first column after the prefix. "date = :d" alone fails, because branch is not fixed first.
  // A column not in the index gets at == columns.size() and fails.
  for (const Condition& c : conditions) {
    const auto at = static_cast<std::size_t>(
        std::find_if(columns.begin(), columns.end(), [&](const std::string& col) { return IEquals(col, c.column); }) -
        columns.begin());
    if (IsEquality(c) && at < equalities) continue;
    if (IsRange(c) && at == equalities && at < columns.size()) continue;
    return false;
  }
  // The order columns must continue the index right after the fixed prefix. With the example
  // above, order [date] passes and order [id] fails.
  if (equalities + order.size() > columns.size()) return false;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (!IEquals(order[i], columns[equalities + i])) return false;
  return true;
}

}  // namespace

RequestClass ReachThroughIndexes(const std::vector<IndexDef>* indexes, const std::vector<Condition>& conditions,
                                 const std::vector<std::string>& order, std::optional<std::size_t> pageRows) {
  // A table without index descriptions is always judged whole.
  if (!indexes) return RequestClass::kWhole;
  const auto any = [&](auto&& test) { return std::any_of(indexes->begin(), indexes->end(), test); };
  // A single-row read is bounded whatever its page size, even with no LIMIT.
  if (any([&](const IndexDef& index) { return NamesOneRow(index, conditions); })) return RequestClass::kBounded;
  if (!pageRows || *pageRows > kBoundedRows) return RequestClass::kWhole;
  // With no conditions and no order, a small page is only the first rows the table gives.
  if (conditions.empty() && order.empty()) return RequestClass::kBounded;
  return any([&](const IndexDef& index) { return GivesThePage(index, conditions, order); }) ? RequestClass::kBounded
                                                                                           : RequestClass::kWhole;
}

// ------------------------------------------------- what a statement reads

namespace {

struct Token {
  enum class Kind { Word, Name, Macro, Parameter, Text, Symbol };
  Kind kind;
  std::string text;  // a name without its quoting, a macro or parameter without its mark
};

// The statement's words, names, marks and symbols, read through the shared
// scanner: what it takes for quoted text or a comment is that here too.
std::vector<Token> Tokens(std::string_view sql) {
  std::vector<Token> tokens;
  const auto add = [&](Token::Kind kind, std::string_view text) { tokens.push_back({kind, std::string(text)}); };
  // The first callback gets positions in code and returns the index just past what it took. The
  // second gets each quoted span from its opening to its closing mark.
  ScanCode(
      sql,
      [&](std::size_t i) -> std::size_t {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return i + 1;
        if (const auto macro = MacroAt(sql, i); !macro.empty()) {
          add(Token::Kind::Macro, macro);
          return i + 1 + macro.size();
        }
        if (const auto param = ParameterAt(sql, i); !param.empty()) {
          add(Token::Kind::Parameter, param);
          return i + 1 + param.size();
        }
        if (IsSqlNameChar(c)) {
          std::size_t end = i;
          while (end < sql.size() && IsSqlNameChar(sql[end])) ++end;
          add(Token::Kind::Word, sql.substr(i, end - i));
          return end;
        }
        // At the last character substr gives one character, so pair is false.
        const std::string_view two = sql.substr(i, 2);
        const bool pair = two == ">=" || two == "<=" || two == "<>" || two == "!=";
        add(Token::Kind::Symbol, sql.substr(i, pair ? 2 : 1));
        return i + (pair ? 2 : 1);
      },
      [&](std::size_t open, std::size_t close) {
        // A value's text is never looked at: only that it is one.
        if (sql[open] == '`')
          tokens.push_back({Token::Kind::Name, QuotedName(sql, open, close)});
        else
          add(Token::Kind::Text, sql.substr(open + 1, close - open - 1));
      });
  return tokens;
}

// The whole text must be digits of an unsigned number. "12a", "-1" and a value past size_t's range
// all give nullopt, as does any token that is not a Word.
std::optional<std::size_t> Number(const Token& t) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
  if (t.kind != Token::Kind::Word || ec != std::errc() || end != t.text.data() + t.text.size()) return std::nullopt;
  return n;
}

// Walks the tokens with the cursor at_. Any shape it does not know returns an empty StatementRead,
// and read.table is set only at the very end, so a read that stops partway names no table.
class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  StatementRead Read() {
    StatementRead read;
    if (Word("DELETE")) {
      if (!Word("FROM")) return {};
    } else if (Word("SELECT")) {
      // The select list, up to its FROM: a second SELECT is a subquery.
      int depth = 0;
      // A second SELECT, a FROM inside parentheses or running out of tokens ends the read as
      // unknown.
      while (!(depth == 0 && IsWord("FROM"))) {
        if (at_ == t_.size() || IsWord("SELECT") || IsWord("FROM")) return {};
        if (IsSymbol("(")) ++depth;
        if (IsSymbol(")")) --depth;
        ++at_;
      }
      ++at_;
    } else {
      return {};
    }
    const auto table = Table();
    if (!table) return {};
    while (at_ < t_.size()) {
      // A semicolon is accepted only as the very last token.
      if (IsSymbol(";") && at_ + 1 == t_.size()) {
        ++at_;
      } else if (Kind(Token::Kind::Macro) && IsAnyOf(t_[at_].text, {"WHERE", "ORDER", "ORDERBY"})) {
        ++at_;  // the engine's: its conditions and order are the caller's to state
      } else if (Word("WHERE")) {
        if (!Conditions(read.conditions)) return {};
      } else if (Word("LIMIT")) {
        if (!Limit(read.pageRows)) return {};
      } else {
        return {};  // a join, an alias, a clause of its own
      }
    }
    read.table = table;
    return read;
  }

 private:
  bool Kind(Token::Kind kind) const { return at_ < t_.size() && t_[at_].kind == kind; }
  bool IsWord(std::string_view word) const { return Kind(Token::Kind::Word) && IEquals(t_[at_].text, word); }
  bool IsSymbol(std::string_view symbol) const { return Kind(Token::Kind::Symbol) && t_[at_].text == symbol; }
  bool Word(std::string_view word) {
    if (!IsWord(word)) return false;
    ++at_;
    return true;
  }
  static bool IsAnyOf(std::string_view text, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return IEquals(text, name); });
  }
  // Numbers are not names; a backquoted name or any other word is.
  bool NameHere() const { return Kind(Token::Kind::Name) || (Kind(Token::Kind::Word) && !Number(t_[at_])); }

  std::optional<TableName> Table() {
    if (!NameHere()) return std::nullopt;
    const std::string& first = t_[at_++].text;
    // An unqualified table is passed with an empty schema.
    if (!IsSymbol(".")) return TableIn("", first);
    ++at_;
    if (!NameHere()) return std::nullopt;
    return TableIn(first, t_[at_++].text);
  }

  // "column op value" joined by AND, each value bound, a number or a text.
  bool Conditions(std::vector<Condition>& out) {
    do {
      if (!NameHere()) return false;
      Condition c{std::string(t_[at_++].text), {}};
      if (IsWord("LIKE")) {
        c.op = "LIKE";
      } else if (Kind(Token::Kind::Symbol) && IsAnyOf(t_[at_].text, {"=", ">=", "<=", ">", "<", "<>", "!="})) {
        c.op = t_[at_].text == "!=" ? "<>" : std::string(t_[at_].text);
      } else {
        return false;
      }
      ++at_;
      if (!Kind(Token::Kind::Parameter) && !Kind(Token::Kind::Text) && !(Kind(Token::Kind::Word) && Number(t_[at_])))
        return false;
      ++at_;
      out.push_back(std::move(c));
    } while (Word("AND"));
    return true;
  }

  // LIMIT count, LIMIT count OFFSET skip, LIMIT skip, count: numbers or macros.
  bool Limit(std::optional<std::size_t>& pageRows) {
    std::vector<std::optional<std::size_t>> parts;
    const auto part = [&] {
      if (Kind(Token::Kind::Macro)) {
        parts.push_back(std::nullopt);
      } else if (Kind(Token::Kind::Word) && Number(t_[at_])) {
        parts.push_back(Number(t_[at_]));
      } else {
        return false;
      }
      ++at_;
      return true;
    };
    if (!part()) return false;
    if (IsSymbol(",") || IsWord("OFFSET")) {
      ++at_;
      if (!part()) return false;
    }
    // Reset first: a macro part or a sum that would overflow size_t leaves no page, while the
    // LIMIT still counts as read.
    pageRows.reset();
    std::size_t rows = 0;
    for (const auto& p : parts) {
      if (!p || *p > std::numeric_limits<std::size_t>::max() - rows) return true;
      rows += *p;
    }
    pageRows = rows;
    return true;
  }

  std::vector<Token> t_;
  std::size_t at_ = 0;
};

}  // namespace

// Only the last statement of a text holding several is read.
StatementRead ReadOfStatement(std::string_view sql) {
  const std::vector<std::string> statements = SplitStatements(sql);
  if (statements.empty()) return {};
  return Reader(Tokens(statements.back())).Read();
}

const StatementRead& ReadOf(const QueryDef& q) {
  // The catalogue compiled into the program never changes: each query's
  // statement is read once, at the first class (or start-up check) that
  // asks, and only looked up after that.
  static const std::unordered_map<const QueryDef*, StatementRead> reads = [] {
    std::unordered_map<const QueryDef*, StatementRead> out;
    for (const QueryDef& query : Catalogue::Get().queries()) out.emplace(&query, ReadOfStatement(query.sql));
    return out;
  }();
  static const StatementRead kNone;
  // Lookup is by the QueryDef's address in the catalogue, so a QueryDef held anywhere else gets
  // the empty read.
  const auto it = reads.find(&q);
  return it == reads.end() ? kNone : it->second;
}

namespace {

// The views the catalogue's own DDL creates (CREATE [OR REPLACE] VIEW [IF
// NOT EXISTS] name).
std::vector<TableName> ViewsOf(const Catalogue& catalogue) {
  std::vector<TableName> views;
  for (const DdlBlock& ddl : catalogue.ddl()) {
    const std::vector<Token> t = Tokens(ddl.text);
    const auto word = [&](std::size_t i, std::string_view w) {
      return i < t.size() && t[i].kind == Token::Kind::Word && IEquals(t[i].text, w);
    };
    const auto name = [&](std::size_t i) {
      return i < t.size() && (t[i].kind == Token::Kind::Name || t[i].kind == Token::Kind::Word);
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!word(i, "VIEW")) continue;
      std::size_t at = i + 1;
      // "CREATE VIEW IF NOT EXISTS s.v" yields s.v; a bare "v" takes the DDL block's schema.
      if (word(at, "IF") && word(at + 1, "NOT") && word(at + 2, "EXISTS")) at += 3;
      if (!name(at)) continue;
      if (at + 2 < t.size() && t[at + 1].kind == Token::Kind::Symbol && t[at + 1].text == "." && name(at + 2))
        views.push_back(TableIn(t[at].text, t[at + 2].text));
      else
        views.push_back(TableIn(ddl.schema, t[at].text));
    }
  }
  return views;
}

bool Holds(const std::vector<TableName>& tables, const TableName& table) {
  // Schema and table are compared exactly here, not with IEquals.
  return std::any_of(tables.begin(), tables.end(),
                     [&](const TableName& t) { return t.schema == table.schema && t.table == table.table; });
}

}  // namespace

std::vector<std::string> UndescribedReads(const Catalogue& catalogue) {
  const std::vector<TableName> described = TablesToDescribe(catalogue);
  // A view is read whole whatever the indexes of its tables: no description
  // is read for it.
  const std::vector<TableName> views = ViewsOf(catalogue);
  std::vector<std::string> problems;
  for (const QueryDef& q : catalogue.queries()) {
    // Queries on another connection are skipped; ReachOfQuery gives them no indexes either.
    if (!q.connection.empty()) continue;
    const std::optional<TableName> table = ReadOfStatement(q.sql).table;
    // A statement the reader cannot follow names no table and is not reported.
    if (!table || Holds(described, *table) || Holds(views, *table)) continue;
    // Named as its block opens in the catalogue, so whoever mends it finds it.
    const std::string block = q.statement ? "statement" : "query";
    const std::string name = NameOf(*table);
    problems.push_back(block + " " + q.name + " (" + q.source + ") reads " + name +
                       ", a table the indexes are not read for: " +
                       HowToDescribe(*table, "the " + block + "'s sql",
                                     "write \"table " + name + "\" as the " + block + "'s table line", catalogue));
  }
  return problems;
}

// The watermark orders rows only when LastKeywordAt finds a LIMIT in the query's sql.
bool WatermarkOrdersRows(const QueryDef& q) { return LastKeywordAt(q.sql, "LIMIT") != std::string_view::npos; }

RequestClass ReachOfQuery(const QueryDef& q, const TableIndexes* indexes, const std::vector<Condition>& conditions,
                          bool watermark, std::optional<std::size_t> pageRows) {
  const StatementRead& read = ReadOf(q);
  // Without a read table, or on another connection, there are no indexes, and the query is judged
  // whole.
  const std::vector<IndexDef>* tableIndexes =
      indexes && read.table && q.connection.empty() ? indexes->of(read.table->schema, read.table->table) : nullptr;
  std::vector<Condition> standing = read.conditions;
  standing.insert(standing.end(), conditions.begin(), conditions.end());
  std::vector<std::string> order;
  if (watermark && WatermarkOrdersRows(q)) order.emplace_back(kWatermarkColumn);
  // The caller's page size, when given, takes the place of the statement's own LIMIT.
  return ReachThroughIndexes(tableIndexes, standing, order, pageRows ? pageRows : read.pageRows);
}

}  // namespace lumora
