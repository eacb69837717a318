#include "framework/db/SqlScan.h"

#include <algorithm>

namespace lumora {
namespace {

// A name after a one-character lead (":" or "&"), unless the lead is doubled:
// "::", "&&" and the second character of ":::" start nothing.
std::string_view NameAfterLead(std::string_view sql, std::size_t i, char lead) {
  if (i >= sql.size() || sql[i] != lead || (i > 0 && sql[i - 1] == lead)) return {};
  if (i + 1 >= sql.size() || !IsSqlNameStart(sql[i + 1])) return {};
  std::size_t end = i + 1;
  while (end < sql.size() && IsSqlNameChar(sql[end])) ++end;
  return sql.substr(i + 1, end - i - 1);
}

}  // namespace

std::string QuotedName(std::string_view sql, std::size_t open, std::size_t close) {
  const char quote = sql[open];
  std::string name;
  for (std::size_t i = open + 1; i < close; ++i) {
    name += sql[i];
    if (sql[i] == '\\' && quote != '`' && i + 1 < close) {
      name += sql[++i];  // an escape, as written
    } else if (sql[i] == quote) {
      ++i;  // the second of a doubled quote
    }
  }
  return name;
}

std::string_view ParameterAt(std::string_view sql, std::size_t i) { return NameAfterLead(sql, i, ':'); }

std::string_view MacroAt(std::string_view sql, std::size_t i) { return NameAfterLead(sql, i, '&'); }

std::size_t LastKeywordAt(std::string_view sql, std::string_view keyword) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t last = std::string_view::npos;
  ScanCode(sql, [&](std::size_t i) {
    if (!IsSqlNameChar(sql[i])) return i + 1;
    // A whole word: a name, a number, or a parameter's or macro's name.
    std::size_t end = i;
    while (end < sql.size() && IsSqlNameChar(sql[end])) ++end;
    const std::string_view word = sql.substr(i, end - i);
    const bool named = i > 0 && (sql[i - 1] == ':' || sql[i - 1] == '&' || sql[i - 1] == '@');
    if (!named && word.size() == keyword.size() &&
        std::equal(word.begin(), word.end(), keyword.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      last = i;
    return end;
  });
  return last;
}

}  // namespace lumora
