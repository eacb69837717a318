#pragma once
// The three write shapes, described a column at a time: the whole-row insert,
// the partial update and the key upsert. A route lists its columns once, one
// entry per body key (key, column, parameter, conversion, blank test), and
// names the spelling of its statement's lines; the engine derives the lines,
// the bound values and the "no column given" answer. Presets carry what the
// routes of a shape share, so a route states only how it departs.
//
//   LUMORA_WRITE(CreateTabNonSms) {
//     return Insert("tab_non_sms", {Col("userid", "nUserID"), ...}).Style(kTight).NoExempt();
//   }
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json/Json.h"
#include "framework/request/MyTemLib.h"

namespace lumora {

// An answer of a route's own raised from inside a write shape (a conversion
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

// One column of a write statement: a row of its table in the route's text.
struct WriteCol {
  enum class From { Body, Fixed, Stamped, Derived, Sql };
  enum class Branch { Both, UpdateOnly, InsertOnly };  // key upsert only

  std::string key;     // body key; "" for a value the body does not give
  std::string column;  // the table's column as the statement names it
  std::string param;   // colon parameter; "" for an SQL expression
  From from = From::Body;
  std::string value;   // Fixed: the text; Stamped: the date pattern; Sql: the expression
  // Body: the value as bound, from the key's JSON value (may throw).
  std::function<std::string(const JsonValue&)> convert;
  // Derived: the value as bound (nullopt binds NULL; may throw).
  std::function<std::optional<std::string>(WebContext&)> derive;
  // Partial update: whether a blank value gets the field-required answer;
  // unset takes the route's rule (for a row key: the route's key guard).
  std::optional<bool> blankTest;
  // With a refusal text, a failed conversion or a missing key is answered 422
  // with this text followed by the failure's message.
  std::optional<std::string> refusal;
  std::string line;  // the column's own text where it departs from the statement's spelling
  Branch branch = Branch::Both;
  // Body: a key the body lacks, or sends as null, binds NULL instead of
  // failing the write or storing the text null.
  bool nullWhenAbsent = false;
  // Insert: the column stands in the statement only when the body holds this
  // key (a string or number); "" = always.
  std::string onlyWith;

  WriteCol& Convert(std::function<std::string(const JsonValue&)> fn);
  WriteCol& Refuse(std::string text);
  WriteCol& AllowBlank();  // partial update: a blank value is written
  WriteCol& Line(std::string text);
  WriteCol& UpdateOnly();  // key upsert: the insert leaves the column out
  WriteCol& InsertOnly();  // key upsert: the update leaves the column out
  WriteCol& NullWhenAbsent();
  WriteCol& OnlyWith(std::string key);  // insert: only when the body holds the key
};

// The body key's value text into the column of the key's name, or of another name.
WriteCol Col(std::string key, std::string param);
WriteCol Col(std::string key, std::string column, std::string param);
// A fixed text ("0", "N").
WriteCol Fixed(std::string column, std::string param, std::string value);
// The server's clock in a pattern ("yyyy-mm-dd hh:nn:ss"), read once per request.
WriteCol Stamped(std::string column, std::string param, std::string pattern);
// A value the route computes (a look-up, a value of several keys).
WriteCol Derived(std::string column, std::string param,
                 std::function<std::optional<std::string>(WebContext&)> fn);
// An SQL expression in place of a parameter ("NOW()", "CURRENT_TIMESTAMP").
WriteCol Sql(std::string column, std::string expression);

// How a statement spells its columns. `column` is one column's text, {c}
// standing for the column and {v} for its value (":param" or the SQL
// expression); `first` the first column's text where it is spelt otherwise.
// `separator` stands between two columns: before the later one (",b=:cB"),
// after the earlier one ("a = :cA, "), or as a line of its own (", ").
struct Lines {
  enum class Comma { Before, After, OwnLine };
  std::string column = "`{c}` = {v}";
  std::string separator = ",";
  Comma comma = Comma::Before;
  std::string first;  // "" = as `column`
  // Insert only: "INSERT INTO t (a, b) VALUES (:cA, :cB)", each name spelt as `column`.
  bool values = false;
};
// "`a` = :cA", ",`b` = :cB"
inline const Lines kQuoted{};
// "a=:cA", ",b=:cB"
inline const Lines kTight{.column = "{c}={v}"};
// "a = :cA", ", b = :cB"
inline const Lines kSpaced{.column = "{c} = {v}", .separator = ", "};
// "`a` = :cA", ",b=:cB": a first column in backquotes, the rest tight.
inline const Lines kFirstQuoted{.column = "{c}={v}", .first = "`{c}` = {v}"};
// "INSERT INTO t (`a`, `b`) VALUES (:cA, :cB)"
inline const Lines kValues{.column = "`{c}`", .separator = ", ", .values = true};

struct Write {
  enum class Shape { Insert, Update, Upsert };
  Shape shape = Shape::Insert;
  std::string table;               // as the statement names it ("permata.custdetail")
  std::vector<WriteCol> keys;      // the row's key: the update's WHERE, the upsert's count
  std::vector<WriteCol> columns;   // in the statement's order
  Lines lines = kQuoted;           // the SET list (the update branch of an upsert)
  Lines insertLines = kQuoted;     // the insert branch of an upsert
  std::string head;                // "" = "INSERT INTO t SET " / "UPDATE t SET "
  std::string where;               // "" = derived from the keys (see Where)

  // Frame: a non-blank body that is no JSON at all gets 422 "Invalid Parameter!".
  bool refuseNotJson = false;
  // Frame: so is any other body that is not a JSON object (an array, a
  // string, a number), after the key check, where it would otherwise fail
  // the request before it.
  bool refuseNotObject = false;
  // Key sweep over every body key (insert, upsert), with its exempt key.
  bool sweep = false;
  std::optional<std::string> exemptKey;
  // "SELECT 1 INTO @pv_flag;" before the statement (the upsert's update branch).
  bool flagBracket = false;
  // Whether a failed statement gets the error-text answer (insert; the insert
  // branch of an upsert; the partial update) or escapes as the error page.
  bool caught = true;
  // The routes's checks before any statement (an upsert's conversions before
  // the count; an insert's inside its guard): a Refusal is answered.
  std::function<void(WebContext&)> check;
  // Partial update: a blank row key gets the field-required answer.
  bool guardKeys = true;
  // Partial update: whether a blank column value is refused (per column: WriteCol::blankTest).
  bool blankTest = true;
  // Partial update, "no column given": the wording and whether the body is echoed.
  std::string noUpdate = "There is no Updated Data!";
  bool echoNoUpdate = true;
  // Partial update: the row key is bound only once a column stands, so
  // without a column the answer is the 400 whether or not the body holds it.
  bool keyWithColumnsOnly = false;
  // A body without a key the statement needs gets the field-required answer
  // for the first one missing, nothing runs (row keys: a string or number).
  bool requireKeys = false;
  // Upsert: count and write in one transaction that locks the key, so two
  // clients upserting one key never insert it twice.
  bool lockKey = false;
  // Upsert: the insert names the key columns (else the database assigns them).
  bool insertKeys = true;
  // Insert: a created row is answered with the request echo (else an empty result).
  bool echo = true;
  // Update: a fixed-column update rather than a partial one. The body is
  // swept as for an insert, every column is set whether or not the body holds
  // its key (a missing key fails the statement), the row key is bound last.
  bool whole = false;
  // Partial update: the statement changes one row. The rows its WHERE matches
  // are counted and locked first; more than one gets the error-text answer
  // naming the key and nothing is written.
  bool singleRow = false;

  // Departures from a preset, chained.
  Write& Style(Lines l);
  Write& InsertStyle(Lines l);
  Write& Head(std::string text);
  Write& Where(std::string text);
  Write& Exempt(std::string key);
  Write& NoExempt();
  Write& NoSweep();
  Write& FlagBracket();
  Write& Caught();
  Write& Uncaught();
  Write& Check(std::function<void(WebContext&)> fn);
  Write& NoKeyGuard();
  Write& BlankAllowed();
  Write& NoUpdate(std::string wording, bool echo = true);
  Write& KeyWithColumnsOnly();
  Write& RefuseNotJson();
  Write& RefuseNotObject();  // and RefuseNotJson
  Write& RequireKeys();
  Write& LockKey(bool on = true);
  Write& InsertWithoutKeys();
  Write& NoEcho();
  Write& Whole();  // see `whole`: the key sweep without exempt key, failures answered
  Write& SingleRow();
};

// Presets, as the shapes are stated for most routes.
//
// Whole-row insert: key sweep with the exempt key "initial", every failure of
// the statement or its values answered with the error-text answer.
Write Insert(std::string table, std::vector<WriteCol> columns);
// Partial update: a blank row key or column value gets the field-required
// answer; "no column given" is 400 "There is no Updated Data!" with the body
// echoed; a failed statement escapes (error page). WHERE " WHERE k = :p".
Write Update(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
// Key upsert: no sweep; count on the key, the update branch escapes on
// failure, the insert branch (key columns first) answers the error text; the
// key is locked for the count and the write. WHERE "WHERE `k` = :p".
Write Upsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
// The partner channels' writes: as above, and a body that is no JSON is
// refused, a missing row or upsert key gets the field-required answer.
Write StrictInsert(std::string table, std::vector<WriteCol> columns);
Write StrictUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
Write StrictUpsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);

// Runs a write description with its shape's engine.
void RunWrite(WebContext& ctx, const Write& w);
// Throws std::runtime_error when the description names a table or column
// the catalogue does not hold, or a WHERE that lacks a key's parameter.
void CheckDescription(const Write& w);

// The statement lines a description gives (the update with every column
// present; the upsert's update and insert branches); the start-up check
// reads them for the parameters they name.
std::vector<std::string> InsertLines(const Write& w);
std::vector<std::string> UpdateLines(const Write& w);

// Every column the catalogue knows of a table ("ids.inquiry", "user"): the
// fields and schema-only columns of the queries reading it and the columns of
// a schema-only table. Throws std::runtime_error for a table it lacks.
std::vector<std::string> TableColumns(std::string_view table);

// Value text of a body key for binding (null/true/false as their JSON text,
// objects and arrays as ""); throws when the body lacks the key.
std::string BodyBindValue(const WebContext& ctx, std::string_view key);

// Frame of a write: parse first, content type, API key, blank body.
// False when answered. With refuseNotJson, a non-blank body that is no JSON
// at all is answered 422 "Invalid Parameter!" too.
// With refuseNotObject, so is a body that is JSON but no object, after the
// key check (without it, such a body fails the request before the check).
bool WriteFrame(WebContext& ctx, bool refuseNotJson = false, bool refuseNotObject = false);

// Key sweep: a present, blank key other than the exempt one gets the
// field-required answer (false). Throws when the body is not an object.
bool KeySweep(WebContext& ctx, const std::optional<std::string>& exemptKey);

// Error-text answer: 422, false, "Invalid Parameter! " + what.
void ErrorText(WebContext& ctx, std::string_view what);
// ... with the error's message as a client may see it (ClientMessage).
void ErrorText(WebContext& ctx, const std::exception& e);
// The request echo: the body object as the only result element (password
// values sent as "").
void RequestEcho(WebContext& ctx);
// "SELECT 0 INTO @pv_flag;" through MyExecuteSQL.
void CloseFlagBracket(WebContext& ctx);
inline constexpr std::string_view kFlagOpen = "SELECT 1 INTO @pv_flag;";

}  // namespace lumora
