#include "framework/db/SqlText.h"

#include <algorithm>
#include <cctype>

#include "framework/db/SqlScan.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

namespace {

// The statement's first word, outside comments.
std::string_view FirstWord(std::string_view statement) {
  std::string_view word;
  ScanCode(statement, [&](std::size_t i) -> std::size_t {
    if (!word.empty() || std::isspace(static_cast<unsigned char>(statement[i]))) return i + 1;
    std::size_t j = i;
    while (j < statement.size() && IsSqlNameChar(statement[j])) ++j;
    word = statement.substr(i, std::max<std::size_t>(j - i, 1));
    return statement.size();  // only the first word counts
  });
  return word;
}

bool FirstWordIsOneOf(std::string_view statement, std::initializer_list<std::string_view> words) {
  const std::string_view word = FirstWord(statement);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return IEquals(word, w); });
}

}  // namespace

bool IsReadOnlyStatement(std::string_view statement) {
  // SET changes only the session (a user variable, an isolation level for
  // the next transaction), which a fresh session needs set again anyway.
  return FirstWordIsOneOf(statement, {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "SET", "START", "BEGIN"});
}

bool ChangesRows(std::string_view statement) {
  return FirstWordIsOneOf(statement, {"INSERT", "UPDATE", "DELETE", "REPLACE"});
}

std::vector<std::string> UserVariablesOf(std::string_view sql) {
  std::vector<std::string> names;
  // Names compare without regard to case; one holding a backquote or a
  // backslash cannot be written back quoted as it was read and is left alone.
  const auto add = [&](std::string name) {
    name = Lower(name);
    if (!name.empty() && name.find_first_of("`\\") == std::string::npos &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  };
  std::size_t quotedName = std::string_view::npos;  // where a quoted name after "@" opens
  ScanCode(
      sql,
      [&](std::size_t i) -> std::size_t {
        if (sql[i] != '@') return i + 1;
        if (i + 1 < sql.size() && sql[i + 1] == '@') {  // a system variable: skip its name
          std::size_t j = i + 2;
          while (j < sql.size() && (IsSqlNameChar(sql[j]) || sql[j] == '.')) ++j;
          return j;
        }
        std::size_t j = i + 1;
        if (j < sql.size() && (sql[j] == '`' || sql[j] == '\'' || sql[j] == '"')) {  // @`a name`: the span that follows
          quotedName = j;
          return j;
        }
        std::string name;
        while (j < sql.size() && (IsSqlNameChar(sql[j]) || sql[j] == '$' || sql[j] == '.')) name += sql[j++];
        add(std::move(name));
        return j;
      },
      [&](std::size_t open, std::size_t close) {
        if (open == quotedName) add(QuotedName(sql, open, close));
      });
  return names;
}

std::string ExpandMacros(std::string_view sql, const Macros& macros) {
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t copied = 0;
  ScanCode(sql, [&](std::size_t i) {
    const std::string_view name = MacroAt(sql, i);
    if (name.empty()) return i + 1;
    const auto it = std::find_if(macros.begin(), macros.end(),
                                 [&](const Macro& m) { return IEquals(m.name, name); });
    if (it == macros.end()) return i + 1 + name.size();  // an unknown name stays as written
    out.append(sql.substr(copied, i - copied));
    out += it->text;
    copied = i + 1 + name.size();
    return copied;
  });
  out.append(sql.substr(copied));
  return out;
}

std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool hasCode = false;  // a piece of only blanks and comments is no statement
  auto push = [&](std::size_t end) {
    if (hasCode) parts.emplace_back(sql.substr(start, end - start));
    hasCode = false;
  };
  ScanCode(sql, [&](std::size_t i) {
    if (sql[i] == ';') {
      push(i);
      start = i + 1;
    } else if (!std::isspace(static_cast<unsigned char>(sql[i]))) {
      hasCode = true;
    }
    return i + 1;
  });
  if (start < sql.size()) push(sql.size());
  return parts;
}

}  // namespace lumora
