#pragma once
// Declared field types of the query catalogue.
#include <optional>
#include <string_view>

namespace lumora {

enum class FieldType {
  Text,      // text with a length (optionally a fixed-length CHAR column)
  Memo,      // long text
  Blob,      // bytes
  Float,     // floating point (the data module knows no other decimal type)
  Integer,
  SmallInt,
  LargeInt,
  Word,      // unsigned 16-bit
  LongWord,  // unsigned 32-bit
  ShortInt,  // signed 8-bit
  Boolean,
  Date,
  DateTime,
  Time,
};

// Catalogue spelling: text memo blob float integer smallint largeint word
// longword shortint boolean date datetime time.
std::optional<FieldType> ParseFieldType(std::string_view name);
std::string_view FieldTypeName(FieldType t);
bool IsIntegerType(FieldType t);

}  // namespace lumora
