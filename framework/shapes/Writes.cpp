#include "framework/shapes/Writes.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/db/Catalogue.h"
#include "framework/request/ParamStore.h"
#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// What a column's text puts where {v} stands.
std::string ValueText(const WriteCol& c) {
  return c.from == WriteCol::From::Sql ? c.value : ":" + c.param;
}

std::string Spell(const std::string& pattern, const WriteCol& c) {
  std::string text = pattern;
  ReplaceAll(text, "{c}", c.column);
  ReplaceAll(text, "{v}", ValueText(c));
  return text;
}

// The texts of columns in a statement's spelling, separators placed.
void AddColumns(std::vector<std::string>& out, const Lines& l, const std::vector<const WriteCol*>& cols) {
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const WriteCol& c = *cols[i];
    std::string text = !c.line.empty()                 ? c.line
                       : (i == 0 && !l.first.empty()) ? Spell(l.first, c)
                                                       : Spell(l.column, c);
    switch (l.comma) {
      case Lines::Comma::Before:
        out.push_back(i == 0 ? text : l.separator + text);
        break;
      case Lines::Comma::After:
        out.push_back(i + 1 < cols.size() ? text + l.separator : text);
        break;
      case Lines::Comma::OwnLine:
        if (i > 0) out.push_back(l.separator);
        out.push_back(text);
        break;
    }
  }
}

std::vector<std::string> InsertStatement(const Write& w, const std::vector<const WriteCol*>& cols) {
  std::vector<std::string> out;
  const Lines& l = w.shape == Write::Shape::Upsert ? w.insertLines : w.lines;
  if (l.values) {
    std::string names, values;
    for (const WriteCol* c : cols) {
      if (!names.empty()) {
        names += l.separator;
        values += l.separator;
      }
      names += Spell(l.column, *c);
      values += ValueText(*c);
    }
    out.push_back(w.head.empty() || w.shape == Write::Shape::Upsert
                      ? "INSERT INTO " + w.table + " (" + names + ") VALUES "
                      : w.head);
    out.push_back("(" + values + ")");
    return out;
  }
  out.push_back(w.head.empty() || w.shape == Write::Shape::Upsert ? "INSERT INTO " + w.table + " SET "
                                                                   : w.head);
  AddColumns(out, l, cols);
  return out;
}

std::string UpdateHead(const Write& w) { return w.head.empty() ? "UPDATE " + w.table + " SET " : w.head; }

std::string WhereLine(const Write& w) {
  if (!w.where.empty()) return w.where;
  const bool upsert = w.shape == Write::Shape::Upsert;
  std::string text = upsert ? "WHERE " : " WHERE ";
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    if (i > 0) text += " AND ";
    const WriteCol& k = w.keys[i];
    text += upsert ? "`" + k.column + "` = :" + k.param : k.column + " = :" + k.param;
  }
  return text;
}

std::string CountText(const Write& w) {
  std::string text = "SELECT COUNT(*) FROM " + w.table + " WHERE ";
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    if (i > 0) text += " AND ";
    text += w.keys[i].column + " = :" + w.keys[i].param;
  }
  return text;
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
        throw Refusal(*c.refusal + e.what());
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
    if (c->from != WriteCol::From::Sql) ctx.MyQtemp.Bind(c->param, ValueOf(ctx, *c, now));
}

void ExecScratch(WebContext& ctx) { ctx.MyCon2().execute(ctx.MyQtemp.SQL(), ctx.MyQtemp.params()); }

void Load(WebContext& ctx, bool bracket, const std::vector<std::string>& lines) {
  ctx.MyQtemp.Clear();
  if (bracket) ctx.MyQtemp.Add(kFlagOpen);
  for (const auto& l : lines) ctx.MyQtemp.Add(l);
}

void AnswerRefusal(WebContext& ctx, const Refusal& r) {
  ctx.JSONArray = ResultArray(&ctx.Response.memory);
  ShowRespon(ctx, 422, false, r.what(), r.field());
}

void FieldRequired(WebContext& ctx, std::string_view key) {
  ShowRespon(ctx, 422, false, "Invalid Parameter!", key);
}

// ------------------------------------------------------------ whole-row insert

void InsertShape(WebContext& ctx, const Write& w) {
  if (!WriteFrame(ctx, w.refuseNotJson, w.refuseNotObject)) return;
  if (w.sweep && !KeySweep(ctx, w.exemptKey)) return;
  try {
    if (w.check) w.check(ctx);
    std::vector<const WriteCol*> cols;
    for (const auto& c : w.columns)
      if (c.onlyWith.empty() || CekValidasiJsonKey(ctx.JSONObj(), c.onlyWith)) cols.push_back(&c);
    Load(ctx, w.flagBracket, InsertStatement(w, cols));
    BindColumns(ctx, cols, Now());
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
  if (!WriteFrame(ctx, w.refuseNotJson, w.refuseNotObject)) return;
  if (w.sweep && !KeySweep(ctx, w.exemptKey)) return;
  try {
    if (w.check) w.check(ctx);
    std::vector<const WriteCol*> cols, keys;
    for (const auto& c : w.columns) cols.push_back(&c);
    for (const auto& k : w.keys) keys.push_back(&k);
    std::vector<std::string> lines{UpdateHead(w)};
    AddColumns(lines, w.lines, cols);
    lines.push_back(WhereLine(w));
    Load(ctx, w.flagBracket, lines);
    const DateTime now = Now();
    BindColumns(ctx, cols, now);
    BindColumns(ctx, keys, now);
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
  for (const auto& k : w.keys) keys.push_back(Param{k.param, BodyBindValue(ctx, k.key)});
  bool single = true;
  // Locking rows by a column without an index takes gap locks as well,
  // which only repeatable read gives, whatever the server's default.
  RunTransaction(
      db,
      [&] {
        const auto count =
            db.selectValue("SELECT COUNT(*) FROM " + w.table + WhereLine(w) + " FOR UPDATE", keys);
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
  if (!WriteFrame(ctx, w.refuseNotJson, w.refuseNotObject)) return;
  ctx.Result = false;
  const JsonValue* obj = ctx.JSONObj();
  for (const auto& k : w.keys)
    if (k.blankTest.value_or(w.guardKeys) && KeyHoldsBlankText(obj, k.key)) return FieldRequired(ctx, k.key);

  const DateTime now = Now();
  std::vector<const WriteCol*> given;
  std::vector<std::optional<std::string>> values;
  for (const auto& c : w.columns) {
    if (c.from != WriteCol::From::Body || !CekValidasiJsonKey(obj, c.key)) continue;
    if (c.blankTest.value_or(w.blankTest) && KeyHoldsBlankText(obj, c.key)) return FieldRequired(ctx, c.key);
    try {
      values.push_back(ValueOf(ctx, c, now));
    } catch (const Refusal& r) {
      return AnswerRefusal(ctx, r);
    }
    given.push_back(&c);
    ctx.Result = true;
  }
  // Columns every update sets (a stamp of the change) follow what the body gave.
  std::vector<const WriteCol*> cols = given;
  for (const auto& c : w.columns)
    if (c.from != WriteCol::From::Body) cols.push_back(&c);

  std::vector<std::string> lines{UpdateHead(w)};
  AddColumns(lines, w.lines, cols);
  lines.push_back(WhereLine(w));
  Load(ctx, w.flagBracket, lines);
  for (std::size_t i = 0; i < given.size(); ++i) ctx.MyQtemp.Bind(given[i]->param, values[i]);
  BindColumns(ctx, {cols.begin() + static_cast<std::ptrdiff_t>(given.size()), cols.end()}, now);
  if (ctx.Result || !w.keyWithColumnsOnly) {
    for (const auto& k : w.keys) {
      // No statement runs without its row key.
      if (w.requireKeys && !CekValidasiJsonKey(obj, k.key)) return FieldRequired(ctx, k.key);
      ctx.MyQtemp.Bind(k.param, BodyBindValue(ctx, k.key));  // absent: error page
    }
  }
  if (!ctx.Result) {
    if (w.echoNoUpdate) RequestEcho(ctx);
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
  if (!WriteFrame(ctx, w.refuseNotJson, w.refuseNotObject)) return;
  if (w.sweep && !KeySweep(ctx, w.exemptKey)) return;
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
    ctx.MyQtemp.Clear();
    ctx.MyQtemp.Add(CountText(w) + (w.lockKey ? " FOR UPDATE" : ""));
    BindColumns(ctx, keys, now);
    const auto count = db.selectValue(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
    if (count && std::strtoll(count->c_str(), nullptr, 10) > 0) {
      std::vector<const WriteCol*> cols = BranchColumns(w, false);
      std::vector<const WriteCol*> bound = cols;
      bound.insert(bound.end(), keys.begin(), keys.end());
      if (w.requireKeys && (missing = FirstMissingKey(ctx, bound, false))) {
        outcome = Outcome::MissingKey;
        return;
      }
      std::vector<std::string> lines{UpdateHead(w)};
      AddColumns(lines, w.lines, cols);
      lines.push_back(WhereLine(w));
      Load(ctx, w.flagBracket, lines);
      BindColumns(ctx, bound, now);
      ExecScratch(ctx);
      outcome = Outcome::Updated;
      return;
    }
    inserting = true;
    const std::vector<const WriteCol*> cols = BranchColumns(w, true);
    Load(ctx, false, InsertStatement(w, cols));
    BindColumns(ctx, cols, now);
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

// ------------------------------------------------------------ start-up check

std::vector<std::string> TableColumns(std::string_view table) {
  std::string schema, name(table);
  if (const auto dot = table.find('.'); dot != std::string_view::npos) {
    schema = std::string(table.substr(0, dot));
    name = std::string(table.substr(dot + 1));
  }
  std::erase(schema, '`');
  std::erase(name, '`');
  if (schema == "vzq_online") schema.clear();
  std::vector<std::string> columns;
  bool known = false;
  const Catalogue& cat = Catalogue::Get();
  for (const auto& q : cat.queries()) {
    if (!IEquals(q.table, name) || !IEquals(q.schema, schema)) continue;
    known = true;
    for (const auto& f : q.fields) columns.push_back(f.name);
    for (const auto& f : q.extraColumns) columns.push_back(f.name);
  }
  for (const auto& t : cat.tables()) {
    if (!IEquals(t.name, name) || !IEquals(t.schema, schema)) continue;
    known = true;
    for (const auto& f : t.columns) columns.push_back(f.name);
  }
  if (!known) throw std::runtime_error("table " + std::string(table) + " is not in the catalogue");
  return columns;
}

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
WriteCol& WriteCol::Line(std::string text) {
  line = std::move(text);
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

WriteCol Col(std::string key, std::string param) {
  WriteCol c;
  c.column = key;
  c.key = std::move(key);
  c.param = std::move(param);
  return c;
}

WriteCol Col(std::string key, std::string column, std::string param) {
  WriteCol c;
  c.key = std::move(key);
  c.column = std::move(column);
  c.param = std::move(param);
  return c;
}

WriteCol Fixed(std::string column, std::string param, std::string value) {
  WriteCol c;
  c.from = WriteCol::From::Fixed;
  c.column = std::move(column);
  c.param = std::move(param);
  c.value = std::move(value);
  return c;
}

WriteCol Stamped(std::string column, std::string param, std::string pattern) {
  WriteCol c = Fixed(std::move(column), std::move(param), std::move(pattern));
  c.from = WriteCol::From::Stamped;
  return c;
}

WriteCol Derived(std::string column, std::string param,
                 std::function<std::optional<std::string>(WebContext&)> fn) {
  WriteCol c;
  c.from = WriteCol::From::Derived;
  c.column = std::move(column);
  c.param = std::move(param);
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

Write& Write::Style(Lines l) {
  lines = std::move(l);
  return *this;
}
Write& Write::InsertStyle(Lines l) {
  insertLines = std::move(l);
  return *this;
}
Write& Write::Head(std::string text) {
  head = std::move(text);
  return *this;
}
Write& Write::Where(std::string text) {
  where = std::move(text);
  return *this;
}
Write& Write::Exempt(std::string key) {
  sweep = true;
  exemptKey = std::move(key);
  return *this;
}
Write& Write::NoExempt() {
  sweep = true;
  exemptKey.reset();
  return *this;
}
Write& Write::NoSweep() {
  sweep = false;
  return *this;
}
Write& Write::FlagBracket() {
  flagBracket = true;
  return *this;
}
Write& Write::Caught() {
  caught = true;
  return *this;
}
Write& Write::Uncaught() {
  caught = false;
  return *this;
}
Write& Write::Check(std::function<void(WebContext&)> fn) {
  check = std::move(fn);
  return *this;
}
Write& Write::NoKeyGuard() {
  guardKeys = false;
  return *this;
}
Write& Write::BlankAllowed() {
  blankTest = false;
  return *this;
}
Write& Write::NoUpdate(std::string wording, bool echo) {
  noUpdate = std::move(wording);
  echoNoUpdate = echo;
  return *this;
}
Write& Write::KeyWithColumnsOnly() {
  keyWithColumnsOnly = true;
  return *this;
}
Write& Write::RefuseNotJson() {
  refuseNotJson = true;
  return *this;
}
Write& Write::RefuseNotObject() {
  refuseNotJson = true;
  refuseNotObject = true;
  return *this;
}
Write& Write::SingleRow() {
  singleRow = true;
  return *this;
}
Write& Write::RequireKeys() {
  requireKeys = true;
  return *this;
}
Write& Write::LockKey(bool on) {
  lockKey = on;
  return *this;
}
Write& Write::Whole() {
  whole = true;
  sweep = true;
  exemptKey.reset();
  caught = true;
  return *this;
}
Write& Write::InsertWithoutKeys() {
  insertKeys = false;
  return *this;
}
Write& Write::NoEcho() {
  echo = false;
  return *this;
}

Write Insert(std::string table, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Insert;
  w.table = std::move(table);
  w.columns = std::move(columns);
  w.sweep = true;
  w.exemptKey = "initial";
  w.caught = true;
  return w;
}

Write Update(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Update;
  w.table = std::move(table);
  w.keys = std::move(keys);
  w.columns = std::move(columns);
  w.caught = false;
  return w;
}

Write Upsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  Write w;
  w.shape = Write::Shape::Upsert;
  w.table = std::move(table);
  w.keys = std::move(keys);
  w.columns = std::move(columns);
  w.caught = true;
  w.lockKey = true;
  return w;
}

Write StrictInsert(std::string table, std::vector<WriteCol> columns) {
  return Insert(std::move(table), std::move(columns)).RefuseNotJson();
}

Write StrictUpdate(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  return Update(std::move(table), std::move(keys), std::move(columns)).RefuseNotJson().RequireKeys();
}

Write StrictUpsert(std::string table, std::vector<WriteCol> keys, std::vector<WriteCol> columns) {
  return Upsert(std::move(table), std::move(keys), std::move(columns)).RefuseNotJson().RequireKeys();
}

void RunWrite(WebContext& ctx, const Write& w) {
  switch (w.shape) {
    case Write::Shape::Insert: return InsertShape(ctx, w);
    case Write::Shape::Update: return UpdateShape(ctx, w);
    case Write::Shape::Upsert: return UpsertShape(ctx, w);
  }
}

std::vector<std::string> InsertLines(const Write& w) {
  if (w.shape == Write::Shape::Upsert) return InsertStatement(w, BranchColumns(w, true));
  std::vector<const WriteCol*> cols;
  for (const auto& c : w.columns) cols.push_back(&c);
  return InsertStatement(w, cols);
}

std::vector<std::string> UpdateLines(const Write& w) {
  std::vector<const WriteCol*> cols;
  if (w.shape == Write::Shape::Upsert) {
    cols = BranchColumns(w, false);
  } else if (w.whole) {
    for (const auto& c : w.columns) cols.push_back(&c);
  } else {
    for (const auto& c : w.columns)
      if (c.from == WriteCol::From::Body) cols.push_back(&c);
    for (const auto& c : w.columns)
      if (c.from != WriteCol::From::Body) cols.push_back(&c);
  }
  std::vector<std::string> lines{UpdateHead(w)};
  AddColumns(lines, w.lines, cols);
  lines.push_back(WhereLine(w));
  return lines;
}

void CheckDescription(const Write& w) {
  const std::string what = "write to " + w.table;
  const std::vector<std::string> known = TableColumns(w.table);
  auto checkColumn = [&](const WriteCol& c) {
    if (std::none_of(known.begin(), known.end(), [&](const std::string& k) { return IEquals(k, c.column); }))
      throw std::runtime_error(what + ": column '" + c.column + "' is not in the catalogue");
    if (c.from == WriteCol::From::Body && c.key.empty())
      throw std::runtime_error(what + ": column '" + c.column + "' names no body key");
    if (c.from != WriteCol::From::Sql && c.param.empty())
      throw std::runtime_error(what + ": column '" + c.column + "' names no parameter");
    if (c.from == WriteCol::From::Derived && !c.derive)
      throw std::runtime_error(what + ": column '" + c.column + "' has no value");
  };
  for (const auto& c : w.columns) checkColumn(c);
  for (const auto& k : w.keys) {
    checkColumn(k);
    if (k.from != WriteCol::From::Body)
      throw std::runtime_error(what + ": the key column '" + k.column + "' is not read from the body");
  }
  if (w.shape != Write::Shape::Insert && w.keys.empty())
    throw std::runtime_error(what + ": a key is needed");
  if (w.shape == Write::Shape::Update &&
      std::none_of(w.columns.begin(), w.columns.end(),
                   [](const WriteCol& c) { return c.from == WriteCol::From::Body; }))
    throw std::runtime_error(what + ": no column is read from the body");
  const std::string where = WhereLine(w);
  for (const auto& k : w.keys)
    if (where.find(":" + k.param) == std::string::npos)
      throw std::runtime_error(what + ": the WHERE line '" + where + "' lacks :" + k.param);
  for (const Lines* l : {&w.lines, &w.insertLines}) {
    if (l->column.find("{c}") == std::string::npos ||
        (!l->values && l->column.find("{v}") == std::string::npos))
      throw std::runtime_error(what + ": the spelling '" + l->column + "' lacks {c} or {v}");
  }
  // Every value a statement binds must stand in its text (a column's own
  // line may misspell its parameter).
  auto names = [&](const std::vector<std::string>& lines, bool inserting) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    for (const auto& c : w.columns) {
      if (w.shape == Write::Shape::Upsert && !InBranch(c, inserting)) continue;
      const std::string v = ValueText(c);
      if (text.find(v) == std::string::npos)
        throw std::runtime_error(what + ": the statement does not name " + v + " of column '" + c.column + "'");
    }
  };
  if (w.shape != Write::Shape::Update) names(InsertLines(w), true);
  if (w.shape != Write::Shape::Insert) names(UpdateLines(w), false);
}

// ------------------------------------------------------------ shared pieces

std::string BodyBindValue(const WebContext& ctx, std::string_view key) {
  return BindText(BodyValue(ctx, std::string(key)));
}

namespace {

void ErrorText(WebContext& ctx, std::string_view answered, std::string_view logged) {
  ctx.JSONArray = ResultArray(&ctx.Response.memory);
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
  ErrorText(ctx, ClientMessage(ctx, e), LogMessage(ctx, e));
}

void RequestEcho(WebContext& ctx) {
  if (const JsonValue* obj = ctx.JSONObj()) AppendEcho(ctx.JSONArray.beginElement(), *obj);
}

void CloseFlagBracket(WebContext& ctx) {
  MyExecuteSQL(ctx.MyCon2(), ctx.svc.settings, "SELECT 0 INTO @pv_flag;");
}

bool WriteFrame(WebContext& ctx, bool refuseNotJson, bool refuseNotObject) {
  if (refuseNotObject) {
    ParsedBody parsed = ParseBody(ctx.Request.body);
    if (parsed.status == ParsedBody::Status::Object)
      ctx.body = std::move(parsed.value);
    else
      ctx.body.reset();
    refuseNotJson = true;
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
  if (refuseNotJson && !ctx.JSONObj()) {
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
      ShowRespon(ctx, 422, false, "Invalid Parameter!", key);
      return false;
    }
  }
  return true;
}

}  // namespace lumora
