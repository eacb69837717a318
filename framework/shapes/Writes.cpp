#include "framework/shapes/Writes.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/db/Catalogue.h"
#include "framework/db/TableIndexes.h"
#include "framework/db/Transaction.h"
#include "framework/request/ParamStore.h"
#include "framework/shapes/ReadReach.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

std::string TableText(const Write& w) {
  const TableName t = SplitTableName(w.table);
  return t.schema.empty() ? QuoteIdent(t.table) : QuoteIdent(t.schema) + "." + QuoteIdent(t.table);
}

// Parameter names come from the columns: a value is bound as :column, a row
// key in the WHERE as :key_column, so a key column that is set as well
// keeps its two values apart.
std::string ValueParam(const WriteCol& c) { return c.column; }
std::string KeyParam(const WriteCol& k) { return "key_" + k.column; }

// "`a` = :a, `b` = NOW()": each column's parameter, or its SQL expression.
std::string SetList(const std::vector<const WriteCol*>& cols) {
  std::string text;
  for (const WriteCol* c : cols) {
    if (!text.empty()) text += ", ";
    text += QuoteIdent(c->column);
    text += " = ";
    if (c->from == WriteCol::From::Sql) {
      text += c->value;
    } else {
      text += ':';
      text += ValueParam(*c);
    }
  }
  return text;
}

// "`k` = :key_k AND `l` = :key_l"
std::string KeyCondition(const Write& w) {
  std::string text;
  for (const auto& k : w.keys) text += (text.empty() ? "" : " AND ") + QuoteIdent(k.column) + " = :" + KeyParam(k);
  return text;
}

std::string InsertText(const Write& w, const std::vector<const WriteCol*>& cols) {
  return "INSERT INTO " + TableText(w) + " SET " + SetList(cols);
}

std::string UpdateText(const Write& w, const std::vector<const WriteCol*>& cols) {
  return "UPDATE " + TableText(w) + " SET " + SetList(cols) + " WHERE " + KeyCondition(w);
}

std::string CountText(const Write& w) {
  return "SELECT COUNT(*) FROM " + TableText(w) + " WHERE " + KeyCondition(w);
}

bool InBranch(const WriteCol& c, bool inserting) {
  return c.branch == WriteCol::Branch::Both ||
         c.branch == (inserting ? WriteCol::Branch::InsertOnly : WriteCol::Branch::UpdateOnly);
}

// The columns of the upsert's update branch or insert branch, keys included
// where the branch names them.
std::vector<const WriteCol*> BranchColumns(const Write& w, bool inserting) {
  std::vector<const WriteCol*> cols;
  if (inserting && w.insertKeys)
    for (const auto& k : w.keys) cols.push_back(&k);
  for (const auto& c : w.columns)
    if (InBranch(c, inserting)) cols.push_back(&c);
  return cols;
}

std::vector<const WriteCol*> AllColumns(const Write& w) {
  std::vector<const WriteCol*> cols;
  for (const auto& c : w.columns) cols.push_back(&c);
  return cols;
}

}  // namespace

PlannedStatement PlanStatement(const Write& w, Statement which, const JsonValue* body) {
  PlannedStatement plan;
  const bool upsert = w.shape == Write::Shape::Upsert;
  switch (which) {
    case Statement::Count:
      if (w.shape == Write::Shape::Insert) throw std::logic_error("an insert counts no row");
      // An upsert's count, and a single-row update's, lock what they count.
      plan.sql = CountText(w) + (w.lockKey || w.singleRow ? " FOR UPDATE" : "");
      return plan;
    case Statement::Insert:
      if (w.shape == Write::Shape::Update) throw std::logic_error("an update inserts no row");
      if (upsert) {
        plan.columns = BranchColumns(w, true);  // the bracket is the update branch's only
      } else {
        plan.flagBracket = w.flagBracket;
        for (const auto& c : w.columns)
          if (c.onlyWith.empty() || CekValidasiJsonKey(body, c.onlyWith)) plan.columns.push_back(&c);
      }
      plan.sql = InsertText(w, plan.columns);
      return plan;
    case Statement::Update:
      if (w.shape == Write::Shape::Insert) throw std::logic_error("an insert updates no row");
      plan.flagBracket = w.flagBracket;
      if (upsert) {
        plan.columns = BranchColumns(w, false);
      } else if (w.whole) {
        plan.columns = AllColumns(w);
      } else {
        // The columns the body gives, in the route's order; then the columns
        // every update sets (a stamp of the change).
        for (const auto& c : w.columns)
          if (c.from == WriteCol::From::Body && CekValidasiJsonKey(body, c.key)) plan.columns.push_back(&c);
        for (const auto& c : w.columns)
          if (c.from != WriteCol::From::Body) plan.columns.push_back(&c);
      }
      plan.sql = UpdateText(w, plan.columns);
      return plan;
  }
  throw std::logic_error("no such statement");
}

namespace {

const JsonValue& BodyValue(const WebContext& ctx, const std::string& key) {
  const JsonValue* obj = ctx.JSONObj();
  if (!obj) throw std::runtime_error("the request body is not a JSON object");
  const JsonValue* v = obj->find(key);
  if (!v) throw std::runtime_error("JSON value '" + key + "' not found");
  return *v;
}

// The value a column binds; the clock is read once per statement.
std::optional<std::string> ValueOf(WebContext& ctx, const WriteCol& c, const DateTime& now) {
  switch (c.from) {
    case WriteCol::From::Body: {
      if (c.nullWhenAbsent) {
        const JsonValue* obj = ctx.JSONObj();
        const JsonValue* v = obj ? obj->find(c.key) : nullptr;
        if (obj && (!v || v->kind == JsonKind::Null)) return std::nullopt;
      }
      auto read = [&] {
        const JsonValue& v = BodyValue(ctx, c.key);
        return c.convert ? c.convert(v) : BindText(v);
      };
      if (!c.refusal) return read();
      try {
        return read();
      } catch (const Refusal&) {
        throw;
      } catch (const std::exception& e) {
        throw Refusal(*c.refusal + MessageOf(e));
      }
    }
    case WriteCol::From::Fixed: return c.value;
    case WriteCol::From::Stamped: return FormatDatePattern(now, c.value);
    case WriteCol::From::Derived: return c.derive(ctx);
    case WriteCol::From::Sql: break;
  }
  return std::nullopt;
}

void BindColumns(WebContext& ctx, const std::vector<const WriteCol*>& cols, const DateTime& now) {
  for (const WriteCol* c : cols)
    if (c->from != WriteCol::From::Sql) ctx.MyQtemp.Bind(ValueParam(*c), ValueOf(ctx, *c, now));
}

void BindKeys(WebContext& ctx, const Write& w, const DateTime& now) {
  for (const auto& k : w.keys) ctx.MyQtemp.Bind(KeyParam(k), ValueOf(ctx, k, now));
}

void ExecScratch(WebContext& ctx) { ctx.MyCon2().execute(ctx.MyQtemp.SQL(), ctx.MyQtemp.params()); }

void Load(WebContext& ctx, const PlannedStatement& plan) {
  ctx.MyQtemp.Clear();
  if (plan.flagBracket) ctx.MyQtemp.Add(kFlagOpen);
  ctx.MyQtemp.Add(plan.sql);
}

void AnswerRefusal(WebContext& ctx, const Refusal& r) {
  ctx.JSONArray = ResultArray(&ctx.Response);
  ShowRespon(ctx, 422, false, r.message(), r.field());
}

// ------------------------------------------------------------ whole-row insert

void InsertShape(WebContext& ctx, const Write& w) {
  if (!WriteFrame(ctx, w.nonObject)) return;
  if (w.sweep.on && !KeySweep(ctx, w.sweep.exempt)) return;
  try {
    if (w.check) w.check(ctx);
    const PlannedStatement plan = PlanStatement(w, Statement::Insert, ctx.JSONObj());
    Load(ctx, plan);
    BindColumns(ctx, plan.columns, Now());
    ExecScratch(ctx);
    if (w.flagBracket) CloseFlagBracket(ctx);
    if (w.echo) RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Created Data!");
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
  } catch (const std::exception& e) {
    if (!w.caught) throw;
    ErrorText(ctx, e);
  }
}

// -------------------------------------------------------------- partial update

// A fixed-column update: swept like an insert, every column set.
void WholeUpdateShape(WebContext& ctx, const Write& w) {
  if (!WriteFrame(ctx, w.nonObject)) return;
  if (w.sweep.on && !KeySweep(ctx, w.sweep.exempt)) return;
  try {
    if (w.check) w.check(ctx);
    const PlannedStatement plan = PlanStatement(w, Statement::Update, ctx.JSONObj());
    Load(ctx, plan);
    const DateTime now = Now();
    BindColumns(ctx, plan.columns, now);
    BindKeys(ctx, w, now);
    ExecScratch(ctx);
    if (w.flagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Updated Data!");
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
  } catch (const std::exception& e) {
    if (!w.caught) throw;
    ErrorText(ctx, e);
  }
}

// Runs the update of a route that changes one row: in one transaction the rows
// its WHERE matches are counted and locked, and only a count of one or none
// lets the statement run. False when it answered (more than one row).
bool UpdateOneRow(WebContext& ctx, const Write& w) {
  Session& db = ctx.MyCon2();
  Params keys;
  for (const auto& k : w.keys) keys.push_back(Param{KeyParam(k), BodyBindValue(ctx, k.key)});
  bool single = true;
  // Locking rows by a column without an index takes gap locks as well,
  // which only repeatable read gives, whatever the server's default.
  RunTransaction(
      db,
      [&] {
        const auto count = db.selectValue(PlanStatement(w, Statement::Count, ctx.JSONObj()).sql, keys);
        single = !count || std::strtoll(count->c_str(), nullptr, 10) <= 1;
        if (single) ExecScratch(ctx);
      },
      "REPEATABLE READ");
  if (single) return true;
  std::string names;
  for (const auto& k : w.keys) names += (names.empty() ? "" : ", ") + k.key;
  ErrorText(ctx, names + " matches more than one row; nothing was updated");
  return false;
}

void UpdateShape(WebContext& ctx, const Write& w) {
  if (w.whole) return WholeUpdateShape(ctx, w);
  if (!WriteFrame(ctx, w.nonObject)) return;
  const JsonValue* obj = ctx.JSONObj();
  for (const auto& k : w.keys)
    if (k.blankTest.value_or(w.guardKeys) && KeyHoldsBlankText(obj, k.key)) return FieldRequired(ctx, k.key);

  const DateTime now = Now();
  const PlannedStatement plan = PlanStatement(w, Statement::Update, obj);
  // The columns the body gives, in the route's order, with their values;
  // then the columns every update sets.
  std::vector<const WriteCol*> given, always;
  std::vector<std::optional<std::string>> values;
  for (const WriteCol* c : plan.columns) {
    if (c->from != WriteCol::From::Body) {
      always.push_back(c);
      continue;
    }
    if (c->blankTest.value_or(w.blankTest) && KeyHoldsBlankText(obj, c->key)) return FieldRequired(ctx, c->key);
    try {
      values.push_back(ValueOf(ctx, *c, now));
    } catch (const Refusal& r) {
      return AnswerRefusal(ctx, r);
    }
    given.push_back(c);
  }
  const bool columnGiven = !given.empty();

  Load(ctx, plan);
  for (std::size_t i = 0; i < given.size(); ++i) ctx.MyQtemp.Bind(ValueParam(*given[i]), values[i]);
  BindColumns(ctx, always, now);
  if (columnGiven || !w.keyWithColumnsOnly) {
    for (const auto& k : w.keys) {
      // No statement runs without its row key.
      if (w.requireKeys && !CekValidasiJsonKey(obj, k.key)) return FieldRequired(ctx, k.key);
      ctx.MyQtemp.Bind(KeyParam(k), BodyBindValue(ctx, k.key));  // absent: error page
    }
  }
  if (!columnGiven) {
    if (w.noUpdateEcho == Echo::Body) RequestEcho(ctx);
    ShowRespon(ctx, 400, false, w.noUpdate);
    return;
  }
  auto run = [&] {
    if (w.singleRow) {
      if (!UpdateOneRow(ctx, w)) return;
    } else {
      ExecScratch(ctx);
    }
    if (w.flagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Updated Data!");
  };
  if (!w.caught) return run();
  try {
    run();
  } catch (const std::exception& e) {
    ErrorText(ctx, e);
  }
}

// ------------------------------------------------------------------ key upsert

// The first body key a list of columns reads that the body lacks. A row key
// must hold a string or a number; any other key need only be there (a null
// binds the text null, as in an insert).
const std::string* FirstMissingKey(const WebContext& ctx, const std::vector<const WriteCol*>& cols,
                                   bool rowKey) {
  const JsonValue* obj = ctx.JSONObj();
  for (const WriteCol* c : cols) {
    if (c->from != WriteCol::From::Body || c->nullWhenAbsent) continue;
    const bool present = rowKey ? CekValidasiJsonKey(obj, c->key) : obj && obj->find(c->key);
    if (!present) return &c->key;
  }
  return nullptr;
}

constexpr unsigned kErDupEntry = 1062;

void UpsertShape(WebContext& ctx, const Write& w) {
  if (!WriteFrame(ctx, w.nonObject)) return;
  if (w.sweep.on && !KeySweep(ctx, w.sweep.exempt)) return;
  try {
    if (w.check) w.check(ctx);
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
    return;
  }
  std::vector<const WriteCol*> keys;
  for (const auto& k : w.keys) keys.push_back(&k);
  if (w.requireKeys) {
    if (const std::string* key = FirstMissingKey(ctx, keys, true)) return FieldRequired(ctx, *key);
  }
  Session& db = ctx.MyCon2();
  enum class Outcome { Updated, Created, MissingKey } outcome = Outcome::Updated;
  const std::string* missing = nullptr;
  bool inserting = false;  // a failed insert may get the error-text answer; anything else escapes
  // One count and write.
  auto once = [&] {
    inserting = false;
    const DateTime now = Now();
    Load(ctx, PlanStatement(w, Statement::Count, ctx.JSONObj()));
    BindKeys(ctx, w, now);
    const auto count = db.selectValue(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
    if (count && std::strtoll(count->c_str(), nullptr, 10) > 0) {
      const PlannedStatement plan = PlanStatement(w, Statement::Update, ctx.JSONObj());
      std::vector<const WriteCol*> needed = plan.columns;
      needed.insert(needed.end(), keys.begin(), keys.end());
      if (w.requireKeys && (missing = FirstMissingKey(ctx, needed, false))) {
        outcome = Outcome::MissingKey;
        return;
      }
      Load(ctx, plan);
      BindColumns(ctx, plan.columns, now);
      BindKeys(ctx, w, now);
      ExecScratch(ctx);
      outcome = Outcome::Updated;
      return;
    }
    inserting = true;
    const PlannedStatement plan = PlanStatement(w, Statement::Insert, ctx.JSONObj());
    Load(ctx, plan);
    BindColumns(ctx, plan.columns, now);
    ExecScratch(ctx);
    outcome = Outcome::Created;
  };
  try {
    if (w.lockKey) {
      // With the key locked, losing a race for it is no answer: the
      // transaction runs again whole. Two counts of a missing key may both
      // hold its gap, so one insert is chosen as a deadlock victim; where no
      // gap lock was taken, the later insert meets the earlier one's row as a
      // duplicate (once: a duplicate that stays is another unique column's,
      // and answered). Locking a key that is not there yet takes a gap lock,
      // which only repeatable read gives, whatever the server's default.
      bool duplicateRetried = false;
      RunTransaction(db, once, "REPEATABLE READ", [&](const std::exception& e) {
        const auto* dbe = dynamic_cast<const DbError*>(&e);
        if (!dbe || dbe->code() != kErDupEntry || !inserting || duplicateRetried) return false;
        duplicateRetried = true;
        return true;
      });
    } else {
      once();
    }
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
    return;
  } catch (const std::exception& e) {
    if (!inserting || !w.caught) throw;
    ErrorText(ctx, e);
    return;
  }
  switch (outcome) {
    case Outcome::MissingKey:
      return FieldRequired(ctx, *missing);
    case Outcome::Updated:
      if (w.flagBracket) CloseFlagBracket(ctx);
      RequestEcho(ctx);
      ShowRespon(ctx, 200, true, "Successfully Updated Data!");
      return;
    case Outcome::Created:
      RequestEcho(ctx);
      ShowRespon(ctx, 200, true, "Successfully Created Data!");
      return;
  }
}

}  // namespace

// ------------------------------------------------------------------ entries

WriteCol& WriteCol::Convert(std::function<std::string(const JsonValue&)> fn) {
  convert = std::move(fn);
  return *this;
}
WriteCol& WriteCol::Refuse(std::string text) {
  refusal = std::move(text);
  return *this;
}
WriteCol& WriteCol::AllowBlank() {
  blankTest = false;
  return *this;
}
WriteCol& WriteCol::NullWhenAbsent() {
  nullWhenAbsent = true;
  return *this;
}
WriteCol& WriteCol::UpdateOnly() {
  branch = Branch::UpdateOnly;
  return *this;
}
WriteCol& WriteCol::OnlyWith(std::string key) {
  onlyWith = std::move(key);
  return *this;
}
WriteCol& WriteCol::InsertOnly() {
  branch = Branch::InsertOnly;
  return *this;
}

WriteCol Col(std::string key) {
  WriteCol c;
  c.column = key;
  c.key = std::move(key);
  return c;
}

WriteCol Col(std::string key, std::string column) {
  WriteCol c;
  c.key = std::move(key);
  c.column = std::move(column);
  return c;
}

std::vector<WriteCol> Cols(std::initializer_list<std::string_view> keys) {
  std::vector<WriteCol> out;
  for (auto k : keys) out.push_back(Col(std::string(k)));
  return out;
}

WriteCol Fixed(std::string column, std::string value) {
  WriteCol c;
  c.from = WriteCol::From::Fixed;
  c.column = std::move(column);
  c.value = std::move(value);
  return c;
}

WriteCol Stamped(std::string column, std::string pattern) {
  WriteCol c = Fixed(std::move(column), std::move(pattern));
  c.from = WriteCol::From::Stamped;
  return c;
}

WriteCol Derived(std::string column, std::function<std::optional<std::string>(WebContext&)> fn) {
  WriteCol c;
  c.from = WriteCol::From::Derived;
  c.column = std::move(column);
  c.derive = std::move(fn);
  return c;
}

WriteCol Sql(std::string column, std::string expression) {
  WriteCol c;
  c.from = WriteCol::From::Sql;
  c.column = std::move(column);
  c.value = std::move(expression);
  return c;
}

// ------------------------------------------------------------- descriptions

InsertWrite Insert(std::string table, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Insert;
  w.table = std::move(table);
  w.columns = std::move(columns);
  w.sweep = Sweep{true, "initial"};
  w.caught = true;
  return InsertWrite(std::move(w));
}

namespace {

Write UpdateOf(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Update;
  w.table = std::move(table);
  w.keys = std::move(keys);
  w.columns = std::move(columns);
  w.caught = false;
  return w;
}

}  // namespace

UpdateWrite Update(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  return UpdateWrite(UpdateOf(std::move(table), std::move(keys), std::move(columns)));
}

WholeUpdateWrite WholeUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  Write w = UpdateOf(std::move(table), std::move(keys), std::move(columns));
  w.whole = true;
  w.sweep = Sweep{true, std::nullopt};
  w.caught = true;
  return WholeUpdateWrite(std::move(w));
}

UpsertWrite Upsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Upsert;
  w.table = std::move(table);
  w.keys = std::move(keys);
  w.columns = std::move(columns);
  w.caught = true;
  w.lockKey = true;
  return UpsertWrite(std::move(w));
}

InsertWrite StrictInsert(std::string table, std::vector<WriteCol> columns) {
  return Insert(std::move(table), std::move(columns)).NonObjectBody(NonObject::TextRefused);
}

UpdateWrite StrictUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  return Update(std::move(table), std::move(keys), std::move(columns))
      .NonObjectBody(NonObject::TextRefused)
      .RequireKeys();
}

UpsertWrite StrictUpsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  return Upsert(std::move(table), std::move(keys), std::move(columns))
      .NonObjectBody(NonObject::TextRefused)
      .RequireKeys();
}

void RunWrite(WebContext& ctx, const Write& w) {
  switch (w.shape) {
    case Write::Shape::Insert: return InsertShape(ctx, w);
    case Write::Shape::Update: return UpdateShape(ctx, w);
    case Write::Shape::Upsert: return UpsertShape(ctx, w);
  }
}

RequestClass ReachOf(const Write& w, const TableIndexes* indexes) {
  if (w.shape == Write::Shape::Insert) return RequestClass::kBounded;
  std::vector<Condition> filter;
  for (const WriteCol& k : w.keys) filter.push_back({k.column, "="});
  const TableName table = SplitTableName(w.table);
  return ReachThroughIndexes(indexes ? indexes->of(table.schema, table.table) : nullptr, filter, {}, std::nullopt);
}

// ------------------------------------------------------------ start-up check

namespace {

// The kinds of write a departure can apply to.
enum Kind : unsigned { kInsert = 1, kPartialUpdate = 2, kWholeUpdate = 4, kUpsert = 8, kAny = 15 };

Kind KindOf(const Write& w) {
  switch (w.shape) {
    case Write::Shape::Insert: return kInsert;
    case Write::Shape::Update: return w.whole ? kWholeUpdate : kPartialUpdate;
    case Write::Shape::Upsert: return kUpsert;
  }
  return kInsert;
}

const char* KindName(Kind k) {
  switch (k) {
    case kInsert: return "an insert";
    case kPartialUpdate: return "a partial update";
    case kWholeUpdate: return "a whole update";
    case kUpsert: return "an upsert";
    default: return "a write";
  }
}

// The options that mean something to some kinds of write only, each with
// the test of whether a description holds it (differs from every preset).
struct ShapeOption {
  const char* name;
  unsigned kinds;
  bool (*held)(const Write&);
};

const std::vector<ShapeOption>& ShapeOptions() {
  static const std::vector<ShapeOption> kOptions = {
      {"the key sweep", kInsert | kWholeUpdate | kUpsert, [](const Write& w) { return w.sweep.on; }},
      {"a check before the statement", kInsert | kWholeUpdate | kUpsert,
       [](const Write& w) { return static_cast<bool>(w.check); }},
      {"NoKeyGuard", kPartialUpdate, [](const Write& w) { return !w.guardKeys; }},
      {"BlankAllowed", kPartialUpdate, [](const Write& w) { return !w.blankTest; }},
      {"NoUpdate", kPartialUpdate,
       [](const Write& w) { return w.noUpdate != Write{}.noUpdate || w.noUpdateEcho != Echo::Body; }},
      {"KeyWithColumnsOnly", kPartialUpdate, [](const Write& w) { return w.keyWithColumnsOnly; }},
      {"SingleRow", kPartialUpdate, [](const Write& w) { return w.singleRow; }},
      {"RequireKeys", kPartialUpdate | kUpsert, [](const Write& w) { return w.requireKeys; }},
      {"the key lock", kUpsert, [](const Write& w) { return w.lockKey; }},
      {"InsertWithoutKeys", kUpsert, [](const Write& w) { return !w.insertKeys; }},
      {"NoEcho", kInsert, [](const Write& w) { return !w.echo; }},
  };
  return kOptions;
}

}  // namespace

void CheckDescription(const Write& w) {
  const std::string what = "write to " + w.table;
  const Kind kind = KindOf(w);
  if (w.whole && w.shape != Write::Shape::Update)
    throw std::runtime_error(what + ": a fixed-column write must be an update");
  for (const auto& o : ShapeOptions())
    if (o.held(w) && (o.kinds & kind) == 0)
      throw std::runtime_error(what + ": " + o.name + " does not apply to " + KindName(kind));
  const TableName table = SplitTableName(w.table);
  const std::vector<std::string> known = Catalogue::Get().columnsOf(table);
  // The rows it changes are judged on the main connection's description,
  // which holds only the tables it is read for, named as they are there.
  if (!IsDescribed(table))
    throw std::runtime_error(what + ": table " + NameOf(table) + " is not among those the indexes are read for: " +
                             HowToDescribe(table, "the write's description", ""));
  auto checkColumn = [&](const WriteCol& c) {
    // Its value is bound under the column's name.
    if (!IsPlainName(c.column)) throw std::runtime_error(what + ": column '" + c.column + "' is no plain name");
    if (!IHolds(known, c.column))
      throw std::runtime_error(what + ": column '" + c.column + "' is not in the catalogue");
    if (c.from == WriteCol::From::Body && c.key.empty())
      throw std::runtime_error(what + ": column '" + c.column + "' names no body key");
    if (c.from == WriteCol::From::Derived && !c.derive)
      throw std::runtime_error(what + ": column '" + c.column + "' has no value");
    auto refuse = [&](const char* option) {
      throw std::runtime_error(what + ": column '" + c.column + "': ." + option + "() does not apply to " +
                               KindName(kind));
    };
    if (c.branch != WriteCol::Branch::Both && kind != kUpsert)
      refuse(c.branch == WriteCol::Branch::UpdateOnly ? "UpdateOnly" : "InsertOnly");
    if (!c.onlyWith.empty() && kind != kInsert) refuse("OnlyWith");
    if (c.blankTest && kind != kPartialUpdate) refuse("AllowBlank");
    if (c.nullWhenAbsent && kind == kPartialUpdate) refuse("NullWhenAbsent");
  };
  for (const auto& c : w.columns) checkColumn(c);
  for (const auto& k : w.keys) {
    checkColumn(k);
    if (k.from != WriteCol::From::Body)
      throw std::runtime_error(what + ": the key column '" + k.column + "' is not read from the body");
  }
  if (w.shape != Write::Shape::Insert && w.keys.empty())
    throw std::runtime_error(what + ": a key is needed");
  if (w.shape == Write::Shape::Insert && !w.keys.empty())
    throw std::runtime_error(what + ": an insert has no row key");
  if (w.shape == Write::Shape::Update &&
      std::none_of(w.columns.begin(), w.columns.end(),
                   [](const WriteCol& c) { return c.from == WriteCol::From::Body; }))
    throw std::runtime_error(what + ": no column is read from the body");
  // A column named twice in one statement would take two values under one name.
  auto once = [&](const std::vector<const WriteCol*>& cols) {
    for (std::size_t i = 0; i < cols.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (IEquals(cols[i]->column, cols[j]->column))
          throw std::runtime_error(what + ": column '" + cols[i]->column + "' is named twice");
  };
  if (w.shape == Write::Shape::Upsert) {
    once(BranchColumns(w, true));
    once(BranchColumns(w, false));
  } else {
    once(AllColumns(w));
  }
  std::vector<const WriteCol*> keys;
  for (const auto& k : w.keys) keys.push_back(&k);
  once(keys);
}

// ------------------------------------------------------------ shared pieces

std::string BodyBindValue(const WebContext& ctx, std::string_view key) {
  return BindText(BodyValue(ctx, std::string(key)));
}

namespace {

void ErrorText(WebContext& ctx, std::string_view answered, std::string_view logged) {
  ctx.JSONArray = ResultArray(&ctx.Response);
  // A failed statement (the database down, a constraint) answers in the
  // envelope: the operator sees it here, not only in clients' complaints.
  LogFailure(ctx.Request.method, ctx.Request.path, "Invalid Parameter! " + std::string(logged));
  ShowRespon(ctx, 422, false, "Invalid Parameter! " + std::string(answered));
}

}  // namespace

void ErrorText(WebContext& ctx, std::string_view what) {
  const std::string text = WithoutPasswords(ctx, std::string(what));
  ErrorText(ctx, text, text);
}

void ErrorText(WebContext& ctx, const std::exception& e) {
  // A database with no room for the request's session is no fault of what
  // it sent: refused for want of room, as every other such request is.
  if (const auto* db = dynamic_cast<const DbError*>(&e); db && db->noRoom())
    throw DatabaseFull(ctx.Request.path, LogMessage(ctx, e));
  ErrorText(ctx, ClientMessage(ctx, e), LogMessage(ctx, e));
}

void RequestEcho(WebContext& ctx) {
  if (const JsonValue* obj = ctx.JSONObj()) AppendEcho(ctx.JSONArray.beginElement(), *obj);
}

void CloseFlagBracket(WebContext& ctx) {
  MyExecuteSQL(ctx.MyCon2(), ctx.svc.settings, "SELECT 0 INTO @pv_flag;");
}

bool WriteFrame(WebContext& ctx, NonObject rule) {
  if (rule == NonObject::Refused) {
    ParsedBody parsed = ParseBody(ctx.Request.body);
    if (parsed.status == ParsedBody::Status::Object)
      ctx.body = std::move(parsed.value);
    else
      ctx.body.reset();
  } else {
    ParseBody(ctx);  // before anything else: JSON that is no object is the error page
  }
  ctx.Response.contentType = std::string(kJsonContentType);
  if (!CekAPIKEY(ctx)) {
    ShowRespon(ctx, 401, false, "Unauthorized!");
    return false;
  }
  if (Empty(ctx.Request.body)) {
    ShowRespon(ctx, 422, false, "Invalid Parameter!");
    return false;
  }
  // Text that is no JSON object carries nothing a write could use.
  if (rule != NonObject::Escapes && !ctx.JSONObj()) {
    ShowRespon(ctx, 422, false, "Invalid Parameter!");
    return false;
  }
  return true;
}

bool KeySweep(WebContext& ctx, const std::optional<std::string>& exemptKey) {
  const JsonValue* obj = ctx.JSONObj();
  if (!obj) throw std::runtime_error("the request body is not a JSON object");
  for (const auto& member : obj->members) {
    // The sweep names a key as the JSON writer renders it, less its quotation
    // marks, so a key holding a quotation mark, backslash, solidus or control
    // character is looked up under another text, finds nothing and passes.
    std::string key;
    AppendJsonString(key, member.first);
    std::erase(key, '"');
    if (exemptKey && key == *exemptKey) continue;
    // The first pair of a name is the one that counts, also for the sweep.
    if (KeyHoldsBlankText(obj, key)) {
      FieldRequired(ctx, key);
      return false;
    }
  }
  return true;
}

}  // namespace lumora
