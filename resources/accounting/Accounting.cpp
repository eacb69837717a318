#include "resources/accounting/Accounting.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/util/DateParse.h"
#include "framework/util/ValueForms.h"

namespace lumora {

std::string DateOrNowWhenAbsent(const WebContext& ctx, const std::string& key, std::string_view pattern) {
  // A key whose value is no string or number counts as absent, as everywhere.
  const JsonValue* obj = ctx.JSONObj();
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  if (!v || !v->isStringLike()) return FormatDatePattern(Now(), pattern);
  const std::string text = BindText(*v);
  DateTime d;
  // Not read year first: month first, whose conversion error is the answer.
  if (!TryStrToDatabaseDateTime(text, d)) d = StrToDateTime(text);
  return FormatDatePattern(d, pattern);
}

WriteCol DateOrNowWhenAbsentCol(std::string key, std::string param, std::string pattern) {
  const std::string column = key;
  return Derived(column, std::move(param),
                 [key = std::move(key), pattern = std::move(pattern)](WebContext& ctx) -> std::optional<std::string> {
                   return DateOrNowWhenAbsent(ctx, key, pattern);
                 });
}

std::string FormPlaceholder(std::string_view column) {
  static const std::vector<std::string> capitals = {"ppap", "pyad", "pad", "bmpk", "ckpn", "kur", "lpbbti"};
  std::string out = "c";
  std::size_t from = 0;
  while (from <= column.size()) {
    std::size_t to = column.find('_', from);
    if (to == std::string_view::npos) to = column.size();
    std::string word(column.substr(from, to - from));
    if (std::find(capitals.begin(), capitals.end(), word) != capitals.end()) {
      for (auto& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (word == "nonlikuid") {
      word = "NonLikuid";
    } else if (!word.empty()) {
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    out += word;
    from = to + 1;
  }
  return out;
}

std::vector<WriteCol> FormColumns(std::initializer_list<std::string_view> columns) {
  std::vector<WriteCol> out;
  for (auto c : columns) out.push_back(Col(std::string(c), FormPlaceholder(c)));
  return out;
}

std::vector<WriteCol> FormColumns(std::string_view query) {
  std::vector<WriteCol> out;
  for (const auto& f : Catalogue::Get().query(query).fields) out.push_back(Col(f.name, FormPlaceholder(f.name)));
  return out;
}

std::vector<WriteCol> SameNamed(std::initializer_list<std::string_view> columns) {
  std::vector<WriteCol> out;
  for (auto c : columns) out.push_back(Col(std::string(c), std::string(c)));
  return out;
}

}  // namespace lumora
