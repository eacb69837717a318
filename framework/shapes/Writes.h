#pragma once
// The three write shapes, described a column at a time: the whole-row insert,
// the partial update and the key upsert. A route lists its columns once, one
// entry per body key (key, column, conversion, blank test); the engine spells
// the statement (every name in backquotes, every value bound under a name
// taken from its column), binds the values and gives the "no column given"
// answer. Presets carry what the routes of a shape share, so a route states
// only how it departs; each shape's builder offers only the departures that
// apply to it, and the start-up check refuses a description holding one that
// does not.
//
//   LUMORA_WRITE(CreateTabNonSms) {
//     return StrictInsert("tab_non_sms", {Col("userid"), ...}).NoExempt();
//   }
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json/Json.h"
#include "framework/request/MyTemLib.h"
#include "framework/util/Failure.h"

namespace lumora {

class TableIndexes;

// An answer of a route's own raised from inside a write shape (a conversion
// that refuses a value): 422, false, the message, and the field-required
// object when a field is named. The write shapes answer it where it is thrown.
class Refusal : public Whole<std::runtime_error> {
 public:
  explicit Refusal(const std::string& message, std::string field = {})
      : Whole(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// One column of a write statement: a row of its table in the route's text.
struct WriteCol {
  enum class From { Body, Fixed, Stamped, Derived, Sql };
  enum class Branch { Both, UpdateOnly, InsertOnly };  // key upsert only

  std::string key;     // body key; "" for a value the body does not give
  std::string column;  // the table's column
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
  WriteCol& UpdateOnly();  // key upsert: the insert leaves the column out
  WriteCol& InsertOnly();  // key upsert: the update leaves the column out
  WriteCol& NullWhenAbsent();
  WriteCol& OnlyWith(std::string key);  // insert: only when the body holds the key
};

// The body key's value text into the column of the key's name, or of another name.
WriteCol Col(std::string key);
WriteCol Col(std::string key, std::string column);
// Each body key into the column of its name, in this order.
std::vector<WriteCol> Cols(std::initializer_list<std::string_view> keys);
// A fixed text ("0", "N").
WriteCol Fixed(std::string column, std::string value);
// The server's clock in a pattern ("yyyy-mm-dd hh:nn:ss"), read once per request.
WriteCol Stamped(std::string column, std::string pattern);
// A value the route computes (a look-up, a value of several keys).
WriteCol Derived(std::string column, std::function<std::optional<std::string>(WebContext&)> fn);
// An SQL expression in place of a bound value ("NOW()", "CURRENT_TIMESTAMP").
WriteCol Sql(std::string column, std::string expression);

// What the frame of a write does with a non-blank body that is no JSON object.
enum class NonObject {
  // Answered 422 "Invalid Parameter!" after the key check, whatever it is.
  Refused,
  // Text that is no JSON is answered so; JSON that is no object (an array, a
  // string, a number) fails the request before the key check (the error page).
  TextRefused,
  // JSON that is no object fails the request before the key check; text that
  // is no JSON goes on as a body without keys.
  Escapes,
};

// Whether the partial update's "no column given" answer echoes the body.
enum class Echo { Body, None };

// Which body keys the key sweep tests: none, every one, or all but one.
struct Sweep {
  bool on = false;
  std::optional<std::string> exempt;
};

struct Write {
  enum class Shape { Insert, Update, Upsert };
  Shape shape = Shape::Insert;
  std::string table;               // "custdetail" (the main schema) or "permata.custdetail"
  std::vector<WriteCol> keys;      // the row's key: the update's WHERE, the upsert's count
  std::vector<WriteCol> columns;   // in the statement's order

  NonObject nonObject = NonObject::Refused;
  // Key sweep over every body key (insert, whole update, upsert).
  Sweep sweep;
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
  Echo noUpdateEcho = Echo::Body;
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
  // Update: a fixed-column update rather than a partial one (see WholeUpdate).
  bool whole = false;
  // Partial update: the statement changes one row. The rows its WHERE matches
  // are counted and locked first; more than one gets the error-text answer
  // naming the key and nothing is written.
  bool singleRow = false;
};

// A route states its write through the builder of its shape: the options the
// shapes share are on every builder, the others only on the shapes they mean
// something to, so `.SingleRow()` on an insert does not compile. Each setter
// sets its own option only. A builder gives the description the engine runs.
template <class Shape>
class WriteOf {
 public:
  Shape& FlagBracket() { return Set(&Write::flagBracket, true); }
  Shape& Caught() { return Set(&Write::caught, true); }
  Shape& Uncaught() { return Set(&Write::caught, false); }
  Shape& NonObjectBody(NonObject rule) { return Set(&Write::nonObject, rule); }
  const Write& description() const { return w_; }
  operator Write() const { return w_; }  // NOLINT: a builder is its description

 protected:
  explicit WriteOf(Write w) : w_(std::move(w)) {}
  template <class T, class V>
  Shape& Set(T Write::*option, V value) {
    w_.*option = std::move(value);
    return static_cast<Shape&>(*this);
  }
  Write w_;
};

// The options of the shapes that sweep the body's keys and run the route's
// checks first (insert, fixed-column update, upsert).
template <class Shape>
class SweptWriteOf : public WriteOf<Shape> {
 public:
  Shape& Exempt(std::string key) { return this->Set(&Write::sweep, Sweep{true, std::move(key)}); }
  Shape& NoExempt() { return this->Set(&Write::sweep, Sweep{true, std::nullopt}); }  // every key
  Shape& NoSweep() { return this->Set(&Write::sweep, Sweep{}); }
  Shape& Check(std::function<void(WebContext&)> fn) { return this->Set(&Write::check, std::move(fn)); }

 protected:
  using WriteOf<Shape>::WriteOf;
};

class InsertWrite : public SweptWriteOf<InsertWrite> {
 public:
  explicit InsertWrite(Write w) : SweptWriteOf(std::move(w)) {}
  InsertWrite& NoEcho() { return Set(&Write::echo, false); }
};

class UpdateWrite : public WriteOf<UpdateWrite> {
 public:
  explicit UpdateWrite(Write w) : WriteOf(std::move(w)) {}
  UpdateWrite& NoKeyGuard() { return Set(&Write::guardKeys, false); }
  UpdateWrite& BlankAllowed() { return Set(&Write::blankTest, false); }
  UpdateWrite& NoUpdate(std::string wording, Echo echo = Echo::Body) {
    Set(&Write::noUpdate, std::move(wording));
    return Set(&Write::noUpdateEcho, echo);
  }
  UpdateWrite& KeyWithColumnsOnly() { return Set(&Write::keyWithColumnsOnly, true); }
  UpdateWrite& RequireKeys() { return Set(&Write::requireKeys, true); }
  UpdateWrite& SingleRow() { return Set(&Write::singleRow, true); }
};

class WholeUpdateWrite : public SweptWriteOf<WholeUpdateWrite> {
 public:
  explicit WholeUpdateWrite(Write w) : SweptWriteOf(std::move(w)) {}
};

class UpsertWrite : public SweptWriteOf<UpsertWrite> {
 public:
  explicit UpsertWrite(Write w) : SweptWriteOf(std::move(w)) {}
  UpsertWrite& RequireKeys() { return Set(&Write::requireKeys, true); }
  UpsertWrite& InsertWithoutKeys() { return Set(&Write::insertKeys, false); }
};

// Presets, as the shapes are stated for most routes. Every preset refuses a
// non-blank body that is no JSON object (NonObject::Refused).
//
// Whole-row insert: key sweep with the exempt key "initial", every failure of
// the statement or its values answered with the error-text answer.
InsertWrite Insert(std::string table, std::vector<WriteCol> columns);
// Partial update: a blank row key or column value gets the field-required
// answer; "no column given" is 400 "There is no Updated Data!" with the body
// echoed; a failed statement escapes (error page).
UpdateWrite Update(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
// Fixed-column update: the body is swept as for an insert (every key), every
// column is set whether or not the body holds its key (a missing key is the
// error-text answer), failures are answered.
WholeUpdateWrite WholeUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
// Key upsert: no sweep; count on the key, the update branch escapes on
// failure, the insert branch (key columns first) answers the error text; the
// key is locked for the count and the write.
UpsertWrite Upsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
// The partner channels' writes: as above, but JSON that is no object fails
// the request (NonObject::TextRefused), and a missing row or upsert key gets
// the field-required answer.
InsertWrite StrictInsert(std::string table, std::vector<WriteCol> columns);
UpdateWrite StrictUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);
UpsertWrite StrictUpsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns);

// Runs a write description with its shape's engine.
void RunWrite(WebContext& ctx, const Write& w);
// Throws std::runtime_error when the description names a table or column
// the catalogue does not hold, a column twice, or holds an option that does
// not apply to its shape (a single row on an insert, a sweep on a partial
// update, ...: the builders do not offer them, a description assembled by
// hand may still hold them).
void CheckDescription(const Write& w);
// How far a write reaches, told from its description alone: its body is not
// read to class it (see BodilessReach). A whole-row insert adds one row and
// finds none: bounded. Every other write finds the rows it changes by the
// equalities on its key columns (an update's WHERE, an upsert's count and
// update), judged as a read by them is: bounded when they cover a unique
// index of the table, whole otherwise, and whole while the database is not
// described (`indexes` null), as every read is then.
RequestClass ReachOf(const Write& w, const TableIndexes* indexes);

// One statement of a write as the engine runs it for a body: every name in
// backquotes, every value bound under its column's name, a row key under
// key_ and its column's name, the main schema left to the connection.
enum class Statement {
  Insert,  // the insert, or the upsert's insert branch
  Update,  // the update, or the upsert's update branch
  Count,   // the upsert's count of the key, or a single-row update's
};
struct PlannedStatement {
  bool flagBracket = false;  // "SELECT 1 INTO @pv_flag;" runs first, in the same execution
  std::string sql;
  std::vector<const WriteCol*> columns;  // the columns it sets, in its order
};
// Plans that statement: the columns the body gives (an insert's OnlyWith, a
// partial update's present keys) and the route's departures. The engine runs
// what this returns and binds the planned columns; nothing else spells a
// write. Throws std::logic_error for a statement the shape never runs.
PlannedStatement PlanStatement(const Write& w, Statement which, const JsonValue* body);

// Value text of a body key for binding (null/true/false as their JSON text,
// objects and arrays as ""); throws when the body lacks the key.
std::string BodyBindValue(const WebContext& ctx, std::string_view key);

// Frame of a write: parse first, content type, API key, blank body, and a
// body that is no JSON object as the rule says. False when answered.
bool WriteFrame(WebContext& ctx, NonObject rule);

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
