#pragma once
// What the accounting and report-form units share: row-key lists written as
// the column names they send, for the reads whose keys leave the query's
// field order.
#include <initializer_list>
#include <string_view>

#include "framework/shapes/Shapes.h"

namespace lumora {

// The named fields, each as field text under its own name, in the order given.
RowKeys FieldTexts(std::initializer_list<std::string_view> names);

}  // namespace lumora
