#include "resources/accounting/Accounting.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/shapes/RequestDate.h"
#include "framework/util/ValueForms.h"

namespace lumora {

std::string DateOrNowWhenAbsent(const WebContext& ctx, const std::string& key, std::string_view pattern) {
  // A key whose value is no string or number counts as absent, as everywhere.
  const JsonValue* obj = ctx.JSONObj();
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  if (!v || !v->isStringLike()) return FormatDatePattern(Now(), pattern);
  // As the database writes it or month first; a text that is neither gets
  // the month-first conversion error.
  return UnguardedDate().DatabaseTextFirst().StoredAs(std::string(pattern)).Read(BindText(*v));
}

WriteCol DateOrNowWhenAbsentCol(std::string key, std::string pattern) {
  const std::string column = key;
  return Derived(column,
                 [key = std::move(key), pattern = std::move(pattern)](WebContext& ctx) -> std::optional<std::string> {
                   return DateOrNowWhenAbsent(ctx, key, pattern);
                 });
}

std::vector<WriteCol> FormColumns(std::string_view query) {
  std::vector<WriteCol> out;
  for (const auto& f : Catalogue::Get().query(query).fields) out.push_back(Col(f.name));
  return out;
}

}  // namespace lumora
