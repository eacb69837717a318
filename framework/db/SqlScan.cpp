#include "framework/db/SqlScan.h"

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

std::string_view ParameterAt(std::string_view sql, std::size_t i) { return NameAfterLead(sql, i, ':'); }

std::string_view MacroAt(std::string_view sql, std::size_t i) { return NameAfterLead(sql, i, '&'); }

}  // namespace lumora
