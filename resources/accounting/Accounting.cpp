#include "resources/accounting/Accounting.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/util/DateParse.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

bool ReadYearFirst(const std::string& text, DateTime& out) {
  static const std::regex shape(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?)");
  return std::regex_match(text, shape) && ParseDbDateTime(text, FieldType::DateTime, out);
}

std::string Trimmed(std::string s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && blank(static_cast<unsigned char>(s[from]))) ++from;
  return s.substr(from);
}

}  // namespace

std::string LenientDate(const WebContext& ctx, const std::string& key, std::string_view pattern) {
  // A key whose value is no string or number counts as absent, as everywhere.
  const JsonValue* obj = ctx.JSONObj();
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  if (!v || !v->isStringLike()) return FormatDatePattern(Now(), pattern);
  const std::string text = BindText(*v);
  DateTime d;
  if (!TryStrToDateTime(text, d) && !ReadYearFirst(Trimmed(text), d))
    throw std::invalid_argument("'" + text + "' is not a valid date and time");
  return FormatDatePattern(d, pattern);
}

WriteCol LenientDateCol(std::string key, std::string pattern) {
  const std::string column = key;
  return Derived(column,
                 [key = std::move(key), pattern = std::move(pattern)](WebContext& ctx) -> std::optional<std::string> {
                   return LenientDate(ctx, key, pattern);
                 });
}

std::vector<WriteCol> FormColumns(std::string_view query) {
  std::vector<WriteCol> out;
  for (const auto& f : Catalogue::Get().query(query).fields) out.push_back(Col(f.name));
  return out;
}

}  // namespace lumora
