#pragma once
// The source-selected read: one route serves several reference tables, the
// body key `source` names the table and `last_update` is the watermark of the
// sync filter. A route is its ordered list of tables, each with its own
// catalogue query and the keys of its rows; the engine does the rest.
//
//   LUMORA_SOURCE_READ(GetNasGroup) {
//     return {
//         Source("css_kode_group1", "MyQNasGroup1",
//                "kode_group1, deskripsi_group1 <- DESKRIPSI_GROUP1, flg_aktif (I), last_update (T)"),
//         ...
//     };
//   }
//
// Key lists are written as the sync clients' documentation writes them:
// comma-separated keys in the order they are sent, "key <- column" where the
// key is not the column's name, and a mark for every key not sent as its
// field text:
//   (I) JSON number of an integer column; NULL 0
//   (R) a float column rounded to a whole number, half to even; NULL 0
//   (F) JSON number of a float column; NULL 0
//   (D) "yyyy-mm-dd" of a date or date-time column; NULL "1899-12-30"
//   (T) "yyyy-mm-dd hh:nn:ss" of a date-time column; NULL "1899-12-30 00:00:00"
//   (N) a text column holding a whole number, sent as a JSON number; a text
//       that is none (empty and NULL included) fails the whole read
//   (IT) integer text: the digits as a JSON string; NULL "0"
//   (NT) number text: the float's field text as a JSON string; NULL "0"
//   (RT) a float rounded half to even, as a JSON string; NULL "0"
//   (SD) the short date "MM/dd/yyyy" of a date, of a date-time with its time
//        unless it is midnight; NULL "12/30/1899"
//   (H) "hh:nn:ss" of a time column; NULL "00:00:00"
// Under KeyRule::AllText an unmarked integer key is (IT), float (NT) and date
// (D): tables whose clients keep every column as text.
// Columns of the query that the list does not name are read but not sent.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// One table a source-selected read can serve.
struct SourceTable {
  std::string source;  // the `source` that names it, compared exactly
  std::string query;   // its catalogue query
  RowKeys keys;

  // Stored credentials: the keys stay in the row but always carry "".
  SourceTable& Secret(std::initializer_list<std::string_view> names) {
    keys.Secret(names);
    return *this;
  }
  // Keys left out of a row whose column is NULL there.
  SourceTable& OmitNull(std::initializer_list<std::string_view> names) {
    keys.OmitNull(names);
    return *this;
  }
};

// A table described by its key list (see above). Throws std::logic_error for
// an unknown query, a key reading no declared field of it, a mark its column's
// type cannot take, a malformed list or a key named twice.
enum class KeyRule { AsMarked, AllText };
SourceTable Source(std::string source, std::string query, std::string_view keyList,
                   KeyRule rule = KeyRule::AsMarked);

// The route: its tables in the order the source is compared with them.
struct SourceRead {
  std::vector<SourceTable> tables;
};

// The whole read: API key, the empty body's empty answer, the field-required
// answers for a blank last_update (first) or source, the exact comparison, the
// sync filter, the rows. Answers "Successfully Retrieved Data!" whatever the
// source, never "Empty Data!".
void SourceSelectedRead(WebContext& ctx, const SourceRead& read);

// Start-up check (LUMORA_SOURCE_READ): throws when the route has no table,
// names a source twice, or a table's query lacks the WHERE macro or its table
// the last_update column the watermark compares. (The key lists are checked
// as Source builds them.)
void CheckDescription(const SourceRead& read);

}  // namespace lumora

// Defines a source-selected read handler; the body returns the route's
// SourceRead, which is built once and checked at start-up.
#define LUMORA_SOURCE_READ(Name) \
  LUMORA_DESCRIBED_HANDLER(::lumora::SourceRead, ::lumora::SourceSelectedRead, Name)
