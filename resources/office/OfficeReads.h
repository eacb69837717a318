#pragma once
// Shorthands for the office, journal, log and queue reads: nearly every filter
// compares the column of the same name as its body key, and nearly every row
// sends the query's declared fields as field text.
#include <string>
#include <utility>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora::office {

// `key` = :param on the column of the same name.
inline FilterKey Eq(const std::string& key, std::string param) { return Filter(key, key, std::move(param)); }

// `key` >= :param: a lower bound (on a date, or on a text's sort order).
inline FilterKey AtLeast(const std::string& key, std::string param) {
  return Filter(key, key, std::move(param), ">=");
}

// The last_update watermark under the parameter name the route uses.
inline FilterKey Sync(std::string param = "cLast_update") {
  FilterKey f = Filter("last_update", "last_update", std::move(param), ">=");
  f.sync = true;
  return f;
}

// A read that sends every declared field of its query as field text.
inline ReadRoute Read(const std::string& query, std::vector<FilterKey> filters) {
  return ReadRoute{.query = query, .filters = std::move(filters), .keys = RowKeys::AllFields(query)};
}

inline ReadRoute Read(const std::string& query, std::vector<FilterKey> filters, RowKeys keys) {
  return ReadRoute{.query = query, .filters = std::move(filters), .keys = std::move(keys)};
}

}  // namespace lumora::office
