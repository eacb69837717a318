#pragma once
// The four handler shapes, each written once: the filtered table read, the
// partial update, the whole-row insert and the key upsert. A route describes
// its query, filter keys, row keys and statement lines as data and calls its
// shape; only real departures need code of their own.
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/request/MyTemLib.h"
#include "framework/util/ValueForms.h"

namespace lumora {

// ------------------------------------------------------------------ reads

// One filter key: a condition on one column with one colon parameter.
struct FilterKey {
  std::string key;      // body key, matched exactly
  std::string param;    // colon parameter the texts name
  std::string first;    // text when it is the handler's first key (set outright)
  std::string opening;  // text when no condition stands yet (" WHERE ... ")
  std::string joining;  // text when one does (" AND ... ")
  bool blankIgnored = false;  // a blank value is simply no filter
  bool sync = false;          // the last_update watermark
  // Converts the value text before it is bound (may throw: the error page).
  std::function<std::string(const std::string&)> convert;

  FilterKey& IgnoreBlank() {
    blankIgnored = true;
    return *this;
  }
  FilterKey& Texts(std::string openingText, std::string joiningText) {
    opening = std::move(openingText);
    joining = std::move(joiningText);
    return *this;
  }
  FilterKey& FirstText(std::string text) {
    first = std::move(text);
    return *this;
  }
};

// "WHERE `column` op :param" as the first key, " WHERE `column` op :param "
// and " AND `column` op :param " later on.
FilterKey Filter(std::string key, std::string column, std::string param, std::string op = "=");
// The sync filter: `last_update` >= :cLast_update from the body key last_update.
FilterKey SyncFilter();

// Two keys that filter only together.
struct PairFilter {
  std::string a, b;          // body keys
  std::string paramA, paramB;
  std::string clause;        // the macro text for both
};

// One key of a row object.
struct EmitKey {
  std::string key;    // as sent
  std::string field;  // declared field it reads
  Form form = Form::FieldText;
  std::string pattern;
  bool secret = false;  // a password, PIN or OTP column: always ""
  // A route's own writer of the key's JSON token (raw is nullptr for NULL);
  // it may throw, which fails the read.
  std::function<void(std::string& out, const char* raw, std::size_t len)> write = nullptr;
};

class RowKeys {
 public:
  RowKeys() = default;
  // Every declared field of the query, in order, as field text.
  static RowKeys AllFields(std::string_view query);
  static RowKeys List(std::vector<EmitKey> keys);
  // Every declared field, in order, in the form its type gives: integers as
  // JSON numbers, floats in floatForm, dates and date-times "yyyy-mm-dd",
  // BLOBs as empty text, everything else as field text.
  static RowKeys ByType(std::string_view query, Form floatForm = Form::FloatNumber);

  // Sends the named keys in another form; throws std::logic_error for a key
  // the list does not hold, so a description cannot drift from its query.
  RowKeys& As(Form form, std::initializer_list<std::string_view> names);
  RowKeys& AsDate(std::string_view pattern, std::initializer_list<std::string_view> names);
  RowKeys& Secret(std::initializer_list<std::string_view> names);
  RowKeys& Without(std::initializer_list<std::string_view> names);
  // Writes the named key with the route's own code (see EmitKey::write).
  RowKeys& Custom(std::string_view name,
                  std::function<void(std::string& out, const char* raw, std::size_t len)> write);

  const std::vector<EmitKey>& keys() const { return keys_; }

 private:
  EmitKey& find(std::string_view name);
  std::vector<EmitKey> keys_;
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

// Pieces of the read for handlers that depart from it.
// Content type, Result := false and the API key check; false when answered (401).
bool ReadFrame(WebContext& ctx);
// Parses a non-empty body and runs the filter chain into the WHERE macro;
// false when the chain answered (field-required, required-filter refusal).
struct ChainState {
  Macros macros;
  Params params;
  bool syncApplied = false;
};
ChainState NewChain(const QueryDef& q);
bool ApplyFilterChain(WebContext& ctx, const ReadRoute& route, ChainState& st);
// Runs the query and answers "Empty Data!" or the rows.
void RunAndEmit(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                const RowKeys& keys);
// The same without the answer: appends one object per row to the result
// array and returns how many (for a handler that reads several queries into
// one answer).
std::size_t EmitRows(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                     const RowKeys& keys);
void SetMacro(Macros& macros, std::string_view name, std::string text);

// ----------------------------------------------------------------- writes

// Where a statement parameter takes its value from.
struct Bound {
  std::string param;
  enum class From { Body, Fixed, Derived } from = From::Body;
  std::string source;  // body key or fixed text
  std::function<std::optional<std::string>(WebContext&)> derive;
};
Bound FromBody(std::string param, std::string key);
Bound Fixed(std::string param, std::string value);
Bound Derived(std::string param, std::function<std::optional<std::string>(WebContext&)> fn);
// The value of the body key `key` converted by fn (which may throw). The key
// is named, so a shape that requires its keys finds it missing before any
// statement is built; without the key, binding fails as BodyBindValue does.
Bound Converted(std::string param, std::string key, std::function<std::string(const JsonValue&)> fn);
// A server-stamped column: the server's clock in a pattern ("yyyy-mm-dd").
Bound Stamped(std::string param, std::string pattern);

// An answer of a handler's own raised from inside a write shape (a conversion
// that refuses a value): 422, false, the message, and the field-required
// object when a field is named. The write shapes answer it where it is thrown.
class Refusal : public std::runtime_error {
 public:
  explicit Refusal(const std::string& message, std::string field = {})
      : std::runtime_error(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// The server's clock as "yyyy-mm-dd hh:nn:ss".
std::string NowText();

// Value text of a body key for binding (null/true/false as their JSON text,
// objects and arrays as ""); throws when the body lacks the key.
std::string BodyBindValue(const WebContext& ctx, std::string_view key);

// Frame of a write: parse first, content type, API key, blank body.
// False when answered. With refuseNotJson, a non-blank body that is no JSON
// at all is answered 422 "Invalid Parameter!" too.
bool WriteFrame(WebContext& ctx, bool refuseNotJson = false);

// Key sweep: a present, blank key other than the exempt one gets the
// field-required answer (false). Throws when the body is not an object.
bool KeySweep(WebContext& ctx, const std::optional<std::string>& exemptKey);

struct WholeRowInsert {
  std::vector<std::string> lines;  // "INSERT INTO t SET ", "`a` = :cA", ",b=:cB", ...
  std::vector<Bound> params;
  std::optional<std::string> exemptKey;
  bool sweep = true;
  bool flagBracket = false;
  // The handler's conversions, run first inside the guard: a Refusal is
  // answered as such, any other error with the error-text answer.
  std::function<void(WebContext&)> conversions = nullptr;
  bool refuseNotJson = false;  // see WriteFrame
};
void WholeRowInsertShape(WebContext& ctx, const WholeRowInsert& ins);

struct SetColumn {
  std::string key;      // body key
  std::string param;
  std::string opening;  // line while no column stands ("nama=:cNama")
  std::string joining;  // line once one does (",nama=:cNama"); "" when it can only come first
  bool blankAllowed = false;
  // Converts the value text before it is bound; a Refusal is answered, any
  // other error escapes (the error page).
  std::function<std::string(const std::string&)> convert = nullptr;
};

struct PartialUpdate {
  std::vector<std::string> head;  // "UPDATE t SET "
  std::string rowKey;
  std::string rowParam;
  std::string where;  // " WHERE id = :cID"
  std::vector<SetColumn> columns;
  // A column every update sets (", last_update = NOW()" / "last_update = NOW()").
  std::string alwaysOpening, alwaysJoining;
  std::string noUpdate = "There is no Updated Data!";
  bool flagBracket = false;
  bool catchErrors = false;
  bool refuseNotJson = false;  // see WriteFrame
  // A body without the row key (a string or number) gets the field-required
  // answer for it instead of the error page; nothing runs.
  bool requireKeys = false;
  // The row key is bound only once a column stands: without a column the
  // answer is the 400 whether or not the body holds the key.
  bool keyWithColumnsOnly = false;
};
void PartialUpdateShape(WebContext& ctx, const PartialUpdate& up);

struct KeyUpsert {
  std::string countSql;  // "SELECT COUNT(*) FROM t WHERE id = :cID"
  std::vector<Bound> countParams;
  std::vector<std::string> updateLines;
  std::vector<Bound> updateParams;
  bool updateFlagBracket = false;
  std::vector<std::string> insertLines;
  std::vector<Bound> insertParams;
  bool sweep = false;
  std::optional<std::string> exemptKey;
  // Count and write in one transaction that locks the key, so two clients
  // upserting one key never insert it twice.
  bool lockKey = false;
  // The handler's conversions of body values, run after the sweep and before
  // the count, outside any guard: a Refusal is answered, any other error
  // escapes (the error page).
  std::function<void(WebContext&)> conversions = nullptr;
  bool refuseNotJson = false;  // see WriteFrame
  // A body without the count's key (a string or number), or, when the row
  // exists, without a key the update binds, gets the field-required answer
  // for the first one missing; nothing is written.
  bool requireKeys = false;
};
void KeyUpsertShape(WebContext& ctx, const KeyUpsert& up);

// Binds every parameter into the scratch query (throws as BodyBindValue).
void BindAll(WebContext& ctx, const std::vector<Bound>& params);
// Error-text answer: 422, false, "Invalid Parameter! " + what.
void ErrorText(WebContext& ctx, std::string_view what);
// The request echo: the body object as the only result element.
void RequestEcho(WebContext& ctx);
// "SELECT 0 INTO @pv_flag;" through MyExecuteSQL.
void CloseFlagBracket(WebContext& ctx);
inline constexpr std::string_view kFlagOpen = "SELECT 1 INTO @pv_flag;";

}  // namespace lumora
