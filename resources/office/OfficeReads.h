#pragma once
// Shorthands for the office, journal, log and queue reads: nearly every row
// sends the query's declared fields as field text.
#include <string>
#include <utility>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora::office {

// A read that sends every declared field of its query as field text.
inline ReadRoute Read(const std::string& query, std::vector<FilterKey> filters) {
  return ReadRoute{.query = query, .filters = std::move(filters), .keys = RowKeys::AllFields(query)};
}

inline ReadRoute Read(const std::string& query, std::vector<FilterKey> filters, RowKeys keys) {
  return ReadRoute{.query = query, .filters = std::move(filters), .keys = std::move(keys)};
}

}  // namespace lumora::office
