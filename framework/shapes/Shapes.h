#pragma once
// The four handler shapes, each written once: the filtered table read here,
// the partial update, the whole-row insert and the key upsert in Writes.h. A
// route describes its query, filter keys, row keys and statement columns as
// data and calls its shape; only real departures need code of their own.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/request/MyTemLib.h"
#include "framework/shapes/ReadReach.h"
#include "framework/shapes/RowPlan.h"
#include "framework/shapes/Writes.h"
#include "framework/util/ValueForms.h"

namespace lumora {

// ------------------------------------------------------------------ reads

// One filter key: a condition on one column, "`column` op value", joined
// to the conditions before it by AND. The engine spells it and binds the
// value under a name taken from the column.
struct FilterKey {
  std::string key;       // body key, matched exactly
  std::string column;    // the column compared (checked against the catalogue)
  std::string op = "=";  // =, >=, <=, >, <, <>, LIKE
  bool blankIgnored = false;  // a blank value is simply no filter
  bool sync = false;          // the last_update watermark
  // The column is compared with this SQL function of the bound value
  // ("MD5": a stored digest of the value); "" compares the value itself.
  std::string valueFunction;
  // Converts the value text before it is bound: a Refusal is answered (422,
  // its message), any other error escapes (the error page).
  std::function<std::string(const std::string&)> convert;

  FilterKey& IgnoreBlank() {
    blankIgnored = true;
    return *this;
  }
  FilterKey& ValueThrough(std::string function) {
    valueFunction = std::move(function);
    return *this;
  }
};

// A condition from the body key `key` on the column of the same name: most
// filters. A key named otherwise than its column says so with the second form.
FilterKey Filter(std::string key);
// A condition on `column` (by `op`) from the body key `key`.
FilterKey Filter(std::string key, std::string column, std::string op = "=");
// The column of the key's name >= / <= the key: a lower or upper bound (on a
// date, or on a text's sort order).
FilterKey AtLeast(std::string key);
FilterKey AtMost(std::string key);
// The watermark: `last_update` >= the body key last_update. A read that
// applies it sends its rows oldest change first.
FilterKey SyncFilter();

// Two keys that filter only together: with both present the WHERE holds just
// their two conditions, joined by AND; with one of them, no filter applies.
struct PairFilter {
  FilterKey a, b;
};

// One key of a row object.
struct EmitKey {
  std::string key;    // as sent
  std::string field;  // declared field it reads
  Form form = Form::FieldText;
  std::string pattern;
  bool secret = false;  // a password, PIN or OTP column: always ""
  bool omitNull = false;  // a NULL value leaves the key out of the row
  // A route's own writer of the key's JSON token (raw is nullptr for NULL);
  // it may throw, which fails the read.
  std::function<void(std::string& out, const char* raw, std::size_t len)> write = nullptr;
};

// Row keys are written as key lists, the way the clients' documentation
// writes them: comma-separated keys in the order they are sent, "key <-
// column" where the key is not the column's name, and a mark for every key
// not sent as its field text:
//   (I) JSON number of an integer column; NULL 0
//   (R) a float column rounded to a whole number, half to even; NULL 0
//   (F) JSON number of a float column; NULL 0
//   (B) the JSON literal true or false of a boolean column; NULL false
//   (D) "yyyy-mm-dd" of a date or date-time column; NULL "1899-12-30"
//   (T) "yyyy-mm-dd hh:nn:ss" of a date-time column; NULL "1899-12-30 00:00:00"
//   (H) "hh:nn:ss" of a time column; NULL "00:00:00"
//   (N) a text column holding a whole number, sent as a JSON number; a text
//       that is none (empty and NULL included) fails the whole read
//   (IT) integer text: the digits as a JSON string; NULL "0"
//   (NT) number text: the float's field text as a JSON string; NULL "0"
//   (RT) a float rounded half to even, as a JSON string; NULL "0"
//   (SD) the short date "MM/dd/yyyy" of a date, of a date-time with its time
//        unless it is midnight; NULL "12/30/1899"
//   (dd/mm/yyyy hh:nn:ss) any other date pattern of this system, of a date,
//        date-time or time column; NULL the pattern applied to 30 Dec 1899
// Under KeyRule::AllText an unmarked integer key is (IT), float (NT) and date
// (D): tables whose clients keep every column as text. Under
// KeyRule::UpperCase every key is its column's name in upper case (written
// so in the list): the keys the core-banking screens use, whatever the case
// of the columns.
//   "kode_group1, deskripsi_group1 <- DESKRIPSI_GROUP1, flg_aktif (I), last_update (T)"
enum class KeyRule { AsMarked, AllText, UpperCase };

class RowKeys {
 public:
  RowKeys() = default;
  // The keys of a key list, each read from a declared field of the query.
  // Throws std::logic_error for an unknown query, a key reading no declared
  // field, a mark its column's type cannot take, a malformed list or a key
  // named twice.
  static RowKeys Keys(std::string_view query, std::string_view list, KeyRule rule = KeyRule::AsMarked);
  // Every declared field of the query, in order, as field text.
  static RowKeys AllFields(std::string_view query);
  // Every declared field, in order, in the form its type gives: integers as
  // JSON numbers, floats in floatForm, dates and date-times "yyyy-mm-dd",
  // BLOBs as empty text, everything else as field text.
  static RowKeys ByType(std::string_view query, Form floatForm = Form::FloatNumber);

  // A list's departures, written as key-list entries: each takes the place
  // of the key that reads its column ("status <- STATUS" sends STATUS under
  // the key status, "tgl (D)" sends tgl year first, "id" sends id as its
  // field text). Throws std::logic_error for a column no key of the list
  // reads, so a description cannot drift from its query.
  RowKeys& With(std::string_view list);
  RowKeys& Secret(std::initializer_list<std::string_view> names);
  RowKeys& Without(std::initializer_list<std::string_view> names);
  // Keeps the keys up to and including the named one.
  RowKeys& Through(std::string_view last);
  // Leaves the named keys out of a row where their value is NULL.
  RowKeys& OmitNull(std::initializer_list<std::string_view> names);
  // Writes the named key with the route's own code (see EmitKey::write).
  RowKeys& Custom(std::string_view name,
                  std::function<void(std::string& out, const char* raw, std::size_t len)> write);

  const std::vector<EmitKey>& keys() const { return keys_; }
  // The query the keys were taken from.
  const std::string& query() const { return query_; }
  // The plans of this list, one per query it is read with; copies of a list
  // share them.
  RowPlanCache& plans() const { return *plans_; }

 private:
  EmitKey& find(std::string_view name);
  std::vector<EmitKey> keys_;
  std::string query_;
  std::shared_ptr<RowPlanCache> plans_ = std::make_shared<RowPlanCache>();
};

struct ReadRoute {
  std::string query;  // catalogue name
  std::vector<FilterKey> filters;
  std::optional<PairFilter> pair;
  std::string required;  // refusal text of a required filter; "" for none
  RowKeys keys;
};

// The whole filtered table read.
void FilteredTableRead(WebContext& ctx, const ReadRoute& route);

// Start-up checks (LUMORA_READ, LUMORA_DESCRIPTION): throw std::runtime_error
// when the query is unknown, a row key reads a field the query does not
// declare, or a filter names a column its table lacks or a text without its
// parameter.
void CheckDescription(const ReadRoute& route);
void CheckDescription(const RowKeys& keys);

// How far a request to the read reaches (LUMORA_READ; see HandlerReach):
// bounded when it is answered at once (a blank key, a value its filter
// refuses, a required filter missing), or when the database finds its rows
// through an index of `indexes` (see ReachThroughIndexes) with the filters
// that stand, in the watermark's order when it stands; whole otherwise, and
// whole while the description is not known (`indexes` null). A request
// without a body reads with no filter.
RequestClass ReachOf(const ReadRoute& route, const JsonValue* body, const TableIndexes* indexes);

// Pieces of the read for handlers that depart from it.
// Content type and the API key check; false when answered (401).
bool ReadFrame(WebContext& ctx);
// Parses a non-empty body and runs the filter chain into the WHERE macro;
// false when the chain answered (field-required, required-filter refusal).
struct ChainState {
  Macros macros;
  Params params;
  bool filterStands = false;  // a condition stands in the WHERE macro
  bool syncApplied = false;   // ... and the watermark is one of them
};
ChainState NewChain(const QueryDef& q);
// Adds the filter's condition to the WHERE macro and binds its value.
void AddFilter(ChainState& st, const FilterKey& f, std::string value);
bool ApplyFilterChain(WebContext& ctx, const ReadRoute& route, ChainState& st);
// The filters a body's keys make stand, walked in the route's order: the
// filter chain runs them, and a request's reach is told from them.
struct FilterChoice {
  std::vector<const FilterKey*> standing;  // before the first blank key, in order
  bool pair = false;                       // the pair stands, in place of them
  std::string blankKey;                    // the field-required answer's key; "" for none
};
FilterChoice ChooseFilters(const ReadRoute& route, const JsonValue* body);
// Runs the query and answers "Empty Data!" or the rows.
void RunAndEmit(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                const RowKeys& keys);
// The same without the answer: appends one object per row to the result
// array and returns how many (for a handler that reads several queries into
// one answer).
std::size_t EmitRows(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                     const RowKeys& keys);
void SetMacro(Macros& macros, std::string_view name, std::string text);

}  // namespace lumora
