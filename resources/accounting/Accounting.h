#pragma once
// What the accounting and report-form units share: the date reading of the
// dashboard inserts and the column entries of the report forms' writes,
// whose placeholders follow from the column names.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shapes/Shapes.h"

namespace lumora {

// The date of a dashboard insert: the body key read month first ("12/31/2024",
// "12/31/2024 13:05") or as the database writes it ("2024-12-31",
// "2024-12-31 13:05:09") and formatted with pattern; without the key (or with
// a value that is no string or number), the server's clock. A value that
// reads as neither throws "'x' is not a valid date and time", which the insert
// answers with the error-text answer rather than storing another day.
std::string DateOrNowWhenAbsent(const WebContext& ctx, const std::string& key, std::string_view pattern);
WriteCol DateOrNowWhenAbsentCol(std::string key, std::string pattern);

// A form's columns: every declared field of its query, in field order, each
// from the body key of its name.
std::vector<WriteCol> FormColumns(std::string_view query);

}  // namespace lumora
