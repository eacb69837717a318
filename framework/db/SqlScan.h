#pragma once
// SQL text read the way the server reads it: what is quoted text, a quoted
// identifier or a comment, and which ":name" parameters and "&NAME" macros a
// statement text holds. Every reader of statement text goes through this one
// scanner: the catalogue's check, the binding of parameters, the expansion of
// macros, the splitting of statements, the session's user variables and the
// reading of what a statement reads for its class. So a name the start-up
// check counts is exactly a name a session binds, one inside a comment or a
// string is neither, and a quote ends its text at the same place for all.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

inline bool IsSqlNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsSqlNameChar(char c) { return IsSqlNameStart(c) || (c >= '0' && c <= '9'); }

// Calls onCode(i) for every character of sql outside quoted text ('...' and
// "...", with backslash escapes and doubled quotes), quoted identifiers
// (`...`, doubled backquotes) and comments ("#" or "-- " to the end of the
// line, "/* ... */"). onCode returns the position to go on from: i + 1 for
// the next character, more to skip what it has read. Calls onQuoted(open,
// close) for each quoted span: sql[open] is its quote, close the position
// of the quote that ends it (sql.size() when the text ends first), and what
// lies between is the span as written, its doubled quotes and escapes
// included.
template <typename Code, typename Quoted>
void ScanCode(std::string_view sql, Code&& onCode, Quoted&& onQuoted) {
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      const char quote = c;
      const std::size_t open = i++;
      while (i < n) {
        if (sql[i] == '\\' && quote != '`' && i + 1 < n) {
          i += 2;
          continue;
        }
        if (sql[i] == quote) {
          if (i + 1 < n && sql[i + 1] == quote) {  // a doubled quote stays inside
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      onQuoted(open, i);
      ++i;  // past the closing quote
      continue;
    }
    if (c == '#' || (c == '-' && i + 2 < n && sql[i + 1] == '-' && (sql[i + 2] == ' ' || sql[i + 2] == '\t'))) {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    i = onCode(i);
  }
}

template <typename Code>
void ScanCode(std::string_view sql, Code&& onCode) {
  ScanCode(sql, onCode, [](std::size_t, std::size_t) {});
}

// The name a quoted span (open, close as ScanCode gives them) writes: its
// text with each doubled quote read as one. (A backslash in quoted text is
// left as written: no name of the program's holds one.)
std::string QuotedName(std::string_view sql, std::size_t open, std::size_t close);

// The name of the colon parameter that starts at i (":cKode" gives "cKode"),
// or "" when the character there starts none: "::" and ":=" are operators.
std::string_view ParameterAt(std::string_view sql, std::size_t i);
// The name of the macro that starts at i ("&WHERE" gives "WHERE"), or "":
// "&&" is the logical AND.
std::string_view MacroAt(std::string_view sql, std::size_t i);

// Where the last `keyword` (a whole word, letter case aside: "LIMIT") stands
// in the statement text, outside quoted text, quoted identifiers and
// comments; npos when it stands nowhere else.
std::size_t LastKeywordAt(std::string_view sql, std::string_view keyword);

}  // namespace lumora
