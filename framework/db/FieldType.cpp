/*
 * Maps each FieldType to its catalogue spelling through one table read in both directions, and
 * says separately which types are integers. ParseFieldType and FieldTypeName both search the table
 * from the start, so they agree with each other on every entry.
 */
#include "framework/db/FieldType.h"

#include <array>
#include <utility>

namespace lumora {

namespace {

constexpr std::array<std::pair<FieldType, std::string_view>, 14> kNames{{
    {FieldType::Text, "text"},
    {FieldType::Memo, "memo"},
    {FieldType::Blob, "blob"},
    {FieldType::Float, "float"},
    {FieldType::Integer, "integer"},
    {FieldType::SmallInt, "smallint"},
    {FieldType::LargeInt, "largeint"},
    {FieldType::Word, "word"},
    {FieldType::LongWord, "longword"},
    {FieldType::ShortInt, "shortint"},
    {FieldType::Boolean, "boolean"},
    {FieldType::Date, "date"},
    {FieldType::DateTime, "datetime"},
    {FieldType::Time, "time"},
}};

}  // namespace

std::optional<FieldType> ParseFieldType(std::string_view name) {
  for (const auto& [type, spelling] : kNames) {
    // The match is exact byte for byte, so "Text" or " text" parses as nothing.
    if (spelling == name) return type;
  }
  return std::nullopt;
}

std::string_view FieldTypeName(FieldType t) {
  for (const auto& [type, spelling] : kNames) {
    if (type == t) return spelling;
  }
  // An empty view for a value the table lacks, such as a cast number past Time.
  return {};
}

bool IsIntegerType(FieldType t) {
  switch (t) {
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::LongWord:
    // Float, Boolean and the date and time types fall to the default and count as not integers.
    case FieldType::ShortInt:
      return true;
    default:
      return false;
  }
}

}  // namespace lumora
