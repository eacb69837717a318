#include "resources/accounting/Accounting.h"

#include <string>
#include <vector>

namespace lumora {

RowKeys FieldTexts(std::initializer_list<std::string_view> names) {
  std::vector<EmitKey> keys;
  keys.reserve(names.size());
  for (auto n : names) keys.push_back(EmitKey{std::string(n), std::string(n)});
  return RowKeys::List(std::move(keys));
}

}  // namespace lumora
