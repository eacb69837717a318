#pragma once
// How a read turns the rows of a result into row objects: for each key, the
// text written before its value, the column it reads and the form it takes.
// Finding the columns by name costs a scan of the result's columns for every
// key; a plan does that once and is kept with the key list, so a later result
// with the same columns (every request of a route, as a rule) reuses it after
// one comparison of the column names.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/util/ValueForms.h"

namespace lumora {

class RowCursor;
class RowKeys;

struct RowPlan {
  static constexpr std::size_t kPrefixPad = 16;
  struct Slot {
    // ,"KEY": followed by kPrefixPad blanks, so it can be copied in whole
    // blocks of 16 bytes (prefixSize is its length).
    std::string prefix;
    std::size_t prefixSize = 0;
    unsigned column = 0;
    FieldType type = FieldType::Text;
    Form form = Form::FieldText;
    std::string pattern;
    bool secret = false;
    bool omitNull = false;  // a NULL value leaves the key out
    int own = -1;  // index of the key in its list when the route writes it itself
    // How the value is written: field text as stored or without its trailing
    // blanks (the usual cases, written without the general form's switches),
    // or by the general writer.
    enum class Write : unsigned char { Text, TrimmedText, General } write = Write::General;
  };
  std::vector<Slot> slots;
  // Room a row needs besides six bytes for each byte of its values.
  std::size_t rowRoom = 2;
  // The result's column names the plan was made for, as the server sent them.
  std::vector<std::string> columns;

  // Whether the cursor's result has exactly the columns the plan was made for.
  bool Fits(const RowCursor& cursor) const;
};

// Plans made for one key list, one per query it is read with.
class RowPlanCache {
 public:
  // The plan of these keys over the query's result now open in the cursor.
  // Throws DbError when a declared field is missing from the result and
  // std::logic_error for a key that reads no declared field.
  std::shared_ptr<const RowPlan> For(const QueryDef& q, const RowKeys& keys, const RowCursor& cursor);

 private:
  std::mutex mu_;
  std::vector<std::pair<const QueryDef*, std::shared_ptr<const RowPlan>>> plans_;
};

// Makes the plan afresh (what the cache keeps).
std::shared_ptr<const RowPlan> MakeRowPlan(const QueryDef& q, const RowKeys& keys, const RowCursor& cursor);

}  // namespace lumora
