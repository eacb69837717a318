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
// Key lists are written as every row key list is (framework/shapes/Shapes.h).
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

// A table described by its key list (see RowKeys::Keys, which throws for a
// list that does not fit its query).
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

// How far a request reaches (see HandlerReach): its table's watermark read
// as the database finds its rows (see ReachOfQuery); bounded when it is
// answered at once (no body, no table of its source, a blank or missing
// key).
RequestClass ReachOf(const SourceRead& read, const JsonValue* body, const TableIndexes* indexes);

}  // namespace lumora

// Defines a source-selected read handler; the body returns the route's
// SourceRead, which is built once and checked at start-up.
#define LUMORA_SOURCE_READ(Name) \
  LUMORA_DESCRIBED_HANDLER(::lumora::SourceRead, ::lumora::SourceSelectedRead, Name)
