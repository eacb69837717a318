#include "framework/shapes/Shapes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "framework/request/ParamStore.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const FieldDef* FindField(const QueryDef& q, std::string_view name) {
  for (const auto& f : q.fields)
    if (IEquals(f.name, name)) return &f;
  return nullptr;
}

bool HasMacro(const QueryDef& q, std::string_view name) {
  return std::any_of(q.macros.begin(), q.macros.end(),
                     [&](const std::string& m) { return IEquals(m, name); });
}

// Position of the last LIMIT keyword of an expanded query text, or npos.
std::size_t FindLimit(std::string_view sql) {
  for (std::size_t i = sql.size(); i-- > 0;) {
    if (i + 5 <= sql.size() && IEquals(sql.substr(i, 5), "LIMIT") &&
        (i == 0 || std::isspace(static_cast<unsigned char>(sql[i - 1]))) &&
        (i + 5 == sql.size() || std::isspace(static_cast<unsigned char>(sql[i + 5]))))
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

// ------------------------------------------------------------------ reads

FilterKey Filter(std::string key, std::string column, std::string param, std::string op) {
  FilterKey f;
  const std::string cond = "`" + column + "` " + op + " :" + param;
  f.key = std::move(key);
  f.param = std::move(param);
  f.first = "WHERE " + cond;
  f.opening = " WHERE " + cond + " ";
  f.joining = " AND " + cond + " ";
  return f;
}

FilterKey SyncFilter() {
  FilterKey f = Filter("last_update", "last_update", "cLast_update", ">=");
  f.sync = true;
  return f;
}

RowKeys RowKeys::AllFields(std::string_view query) {
  RowKeys r;
  for (const auto& f : Catalogue::Get().query(query).fields)
    r.keys_.push_back(EmitKey{f.name, f.name, Form::FieldText, {}, false});
  return r;
}

RowKeys RowKeys::List(std::vector<EmitKey> keys) {
  RowKeys r;
  r.keys_ = std::move(keys);
  return r;
}

RowKeys RowKeys::ByType(std::string_view query, Form floatForm) {
  RowKeys r;
  for (const auto& f : Catalogue::Get().query(query).fields) {
    EmitKey k{f.name, f.name, Form::FieldText, {}, false};
    if (IsIntegerType(f.type)) {
      k.form = Form::IntNumber;
    } else if (f.type == FieldType::Float) {
      k.form = floatForm;
    } else if (f.type == FieldType::Date || f.type == FieldType::DateTime) {
      k.form = Form::DatePattern;
      k.pattern = "yyyy-mm-dd";
    } else if (f.type == FieldType::Blob) {
      k.form = Form::EmptyText;
    }
    r.keys_.push_back(std::move(k));
  }
  return r;
}

EmitKey& RowKeys::find(std::string_view name) {
  for (auto& k : keys_)
    if (k.key == name) return k;
  throw std::logic_error("row key '" + std::string(name) + "' is not in the list");
}

RowKeys& RowKeys::As(Form form, std::initializer_list<std::string_view> names) {
  for (auto n : names) find(n).form = form;
  return *this;
}

RowKeys& RowKeys::AsDate(std::string_view pattern, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    EmitKey& k = find(n);
    k.form = Form::DatePattern;
    k.pattern = std::string(pattern);
  }
  return *this;
}

RowKeys& RowKeys::Secret(std::initializer_list<std::string_view> names) {
  for (auto n : names) find(n).secret = true;
  return *this;
}

RowKeys& RowKeys::Without(std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    find(n);
    std::erase_if(keys_, [&](const EmitKey& k) { return k.key == n; });
  }
  return *this;
}

RowKeys& RowKeys::Custom(std::string_view name,
                         std::function<void(std::string& out, const char* raw, std::size_t len)> write) {
  find(name).write = std::move(write);
  return *this;
}

void SetMacro(Macros& macros, std::string_view name, std::string text) {
  for (auto& m : macros) {
    if (IEquals(m.name, name)) {
      m.text = std::move(text);
      return;
    }
  }
  macros.push_back(Macro{std::string(name), std::move(text)});
}

static std::string& MacroText(Macros& macros, std::string_view name) {
  for (auto& m : macros)
    if (IEquals(m.name, name)) return m.text;
  macros.push_back(Macro{std::string(name), {}});
  return macros.back().text;
}

static void BindParam(Params& params, const std::string& name, std::string value) {
  for (auto& p : params) {
    if (IEquals(p.name, name)) {
      p.value = std::move(value);
      return;
    }
  }
  params.push_back(Param{name, std::move(value)});
}

ChainState NewChain(const QueryDef& q) {
  ChainState st;
  for (const auto& m : q.macros) st.macros.push_back(Macro{m, {}});
  return st;
}

bool ReadFrame(WebContext& ctx) {
  ctx.Response.contentType = std::string(kJsonContentType);
  ctx.Result = false;
  if (!CekAPIKEY(ctx)) {
    ShowRespon(ctx, 401, false, "Unauthorized!");
    return false;
  }
  return true;
}

bool ApplyFilterChain(WebContext& ctx, const ReadRoute& route, ChainState& st) {
  if (ctx.Request.body.empty()) return true;
  ParseBody(ctx);
  const JsonValue* obj = ctx.JSONObj();
  std::string& where = MacroText(st.macros, "WHERE");
  for (std::size_t i = 0; i < route.filters.size(); ++i) {
    const FilterKey& f = route.filters[i];
    if (!CekValidasiJsonKey(obj, f.key)) continue;
    if (CekValidasiJson(obj, f.key)) {
      if (f.blankIgnored) continue;
      ShowRespon(ctx, 422, false, "Invalid Parameter!", f.key);
      return false;
    }
    if (i == 0)
      where = f.first;
    else if (ctx.Result)
      where += f.joining;
    else
      where = f.opening;
    std::string value = obj->find(f.key)->text;
    if (f.convert) value = f.convert(value);
    BindParam(st.params, f.param, std::move(value));
    if (f.sync) st.syncApplied = true;
    ctx.Result = true;
  }
  if (route.pair) {
    const PairFilter& p = *route.pair;
    if (CekValidasiJsonKey(obj, p.a) && CekValidasiJsonKey(obj, p.b)) {
      if (CekValidasiJson(obj, p.a) || CekValidasiJson(obj, p.b)) {
        ShowRespon(ctx, 422, false, "Invalid Parameter!", p.a + "/" + p.b);
        return false;
      }
      where = p.clause;
      BindParam(st.params, p.paramA, obj->find(p.a)->text);
      BindParam(st.params, p.paramB, obj->find(p.b)->text);
      ctx.Result = true;
    }
  }
  if (!route.required.empty() && !ctx.Result) {
    ShowRespon(ctx, 422, false, route.required);
    return false;
  }
  return true;
}

std::size_t EmitRows(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                     const RowKeys& keys) {
  // A client that advances its watermark to the last row it got must not lose
  // the rows a LIMIT cut off: watermark reads come oldest change first.
  bool injectOrder = false;
  if (st.syncApplied && FindLimit(q.sql) != std::string_view::npos) {
    if (HasMacro(q, "ORDER"))
      SetMacro(st.macros, "ORDER", "ORDER BY `last_update`");
    else if (HasMacro(q, "ORDERBY"))
      SetMacro(st.macros, "ORDERBY", "ORDER BY `last_update`");
    else
      injectOrder = true;
  }
  std::string sql = ExpandMacros(q.sql, st.macros);
  if (injectOrder) {
    const auto at = FindLimit(sql);
    if (at != std::string::npos) sql.insert(at, "ORDER BY `last_update` ");
  }

  RowCursor cursor = session.open(sql, st.params);

  // Every declared field must be in the result, as the data module demands.
  for (const auto& f : q.fields)
    if (cursor.columnIndex(f.name) < 0)
      throw DbError(0, q.name + ": Field '" + f.name + "' not found");

  struct Slot {
    std::string prefix;  // ,"KEY":
    int column;
    FieldType type;
    Form form;
    std::string_view pattern;
    bool secret;
    const EmitKey* own;  // set when the route writes the key itself
  };
  std::vector<Slot> slots;
  slots.reserve(keys.keys().size());
  for (const auto& k : keys.keys()) {
    const FieldDef* f = FindField(q, k.field);
    if (!f) throw std::logic_error(q.name + ": row key '" + k.key + "' reads no declared field");
    Slot s;
    s.prefix = slots.empty() ? "" : ",";
    AppendJsonString(s.prefix, k.key);
    s.prefix += ':';
    s.column = cursor.columnIndex(f->name);
    // Only a fixed-length column's trailing blanks are padding; a variable
    // length text is sent as stored, trailing blanks and all.
    s.type = f->type == FieldType::Text && !f->fixed ? FieldType::Memo : f->type;
    s.form = k.form;
    s.pattern = k.pattern;
    s.secret = k.secret;
    s.own = k.write ? &k : nullptr;
    slots.push_back(std::move(s));
  }

  ResultArray& arr = ctx.JSONArray;
  const std::size_t before = arr.size();
  while (cursor.next()) {
    std::string& out = arr.beginElement();
    out += '{';
    for (const auto& s : slots) {
      out += s.prefix;
      if (s.secret)
        out += "\"\"";
      else if (s.own)
        s.own->write(out, cursor.value(s.column), cursor.length(s.column));
      else
        AppendValue(out, s.type, s.form, s.pattern, cursor.value(s.column), cursor.length(s.column));
    }
    out += '}';
  }
  return arr.size() - before;
}

void RunAndEmit(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                const RowKeys& keys) {
  EmitRows(ctx, session, q, st, keys);
  if (ctx.JSONArray.size() == 0)
    ShowRespon(ctx, 200, true, "Empty Data!");
  else
    ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

void FilteredTableRead(WebContext& ctx, const ReadRoute& route) {
  if (!ReadFrame(ctx)) return;
  const QueryDef& q = Catalogue::Get().query(route.query);
  ChainState st = NewChain(q);
  if (!ApplyFilterChain(ctx, route, st)) return;
  RunAndEmit(ctx, ctx.MyCon2(), q, st, route.keys);
}

// ----------------------------------------------------------------- writes

Bound FromBody(std::string param, std::string key) {
  return Bound{std::move(param), Bound::From::Body, std::move(key), {}};
}

Bound Fixed(std::string param, std::string value) {
  return Bound{std::move(param), Bound::From::Fixed, std::move(value), {}};
}

Bound Derived(std::string param, std::function<std::optional<std::string>(WebContext&)> fn) {
  return Bound{std::move(param), Bound::From::Derived, {}, std::move(fn)};
}

Bound Converted(std::string param, std::string key, std::function<std::string(const JsonValue&)> fn) {
  auto derive = [key, fn = std::move(fn)](WebContext& ctx) -> std::optional<std::string> {
    const JsonValue* obj = ctx.JSONObj();
    if (!obj) throw std::runtime_error("the request body is not a JSON object");
    const JsonValue* v = obj->find(key);
    if (!v) throw std::runtime_error("JSON value '" + key + "' not found");
    return fn(*v);
  };
  Bound b = Derived(std::move(param), std::move(derive));
  b.source = std::move(key);
  return b;
}

Bound Stamped(std::string param, std::string pattern) {
  return Derived(std::move(param), [pattern = std::move(pattern)](WebContext&) -> std::optional<std::string> {
    return FormatDatePattern(Now(), pattern);
  });
}

std::string NowText() { return FormatDatePattern(Now(), "yyyy-mm-dd hh:nn:ss"); }

std::string BodyBindValue(const WebContext& ctx, std::string_view key) {
  const JsonValue* obj = ctx.JSONObj();
  if (!obj) throw std::runtime_error("the request body is not a JSON object");
  const JsonValue* v = obj->find(key);
  if (!v) throw std::runtime_error("JSON value '" + std::string(key) + "' not found");
  return BindText(*v);
}

void BindAll(WebContext& ctx, const std::vector<Bound>& params) {
  for (const auto& b : params) {
    switch (b.from) {
      case Bound::From::Body:
        ctx.MyQtemp.Bind(b.param, BodyBindValue(ctx, b.source));
        break;
      case Bound::From::Fixed:
        ctx.MyQtemp.Bind(b.param, b.source);
        break;
      case Bound::From::Derived:
        ctx.MyQtemp.Bind(b.param, b.derive(ctx));
        break;
    }
  }
}

void ErrorText(WebContext& ctx, std::string_view what) {
  ctx.JSONArray = ResultArray();
  ShowRespon(ctx, 422, false, "Invalid Parameter! " + std::string(what));
}

void RequestEcho(WebContext& ctx) {
  if (const JsonValue* obj = ctx.JSONObj()) AppendJson(ctx.JSONArray.beginElement(), *obj);
}

void CloseFlagBracket(WebContext& ctx) {
  MyExecuteSQL(ctx.MyCon2(), ctx.svc.settings, "SELECT 0 INTO @pv_flag;");
}

bool WriteFrame(WebContext& ctx, bool refuseNotJson) {
  ParseBody(ctx);  // before anything else: JSON that is no object is the error page
  ctx.Response.contentType = std::string(kJsonContentType);
  if (!CekAPIKEY(ctx)) {
    ShowRespon(ctx, 401, false, "Unauthorized!");
    return false;
  }
  if (Empty(ctx.Request.body)) {
    ShowRespon(ctx, 422, false, "Invalid Parameter!");
    return false;
  }
  // Text that is no JSON at all carries nothing a write could use.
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
    if (CekValidasiJson(obj, key)) {
      ShowRespon(ctx, 422, false, "Invalid Parameter!", key);
      return false;
    }
  }
  return true;
}

static void ExecScratch(WebContext& ctx) {
  ctx.MyCon2().execute(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
}

static void AnswerRefusal(WebContext& ctx, const Refusal& r) {
  ctx.JSONArray = ResultArray();
  ShowRespon(ctx, 422, false, r.what(), r.field());
}

void WholeRowInsertShape(WebContext& ctx, const WholeRowInsert& ins) {
  if (!WriteFrame(ctx, ins.refuseNotJson)) return;
  if (ins.sweep && !KeySweep(ctx, ins.exemptKey)) return;
  try {
    if (ins.conversions) ins.conversions(ctx);
    ctx.MyQtemp.Clear();
    if (ins.flagBracket) ctx.MyQtemp.Add(kFlagOpen);
    for (const auto& l : ins.lines) ctx.MyQtemp.Add(l);
    BindAll(ctx, ins.params);
    ExecScratch(ctx);
    if (ins.flagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Created Data!");
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
  } catch (const std::exception& e) {
    ErrorText(ctx, e.what());
  }
}

void PartialUpdateShape(WebContext& ctx, const PartialUpdate& up) {
  if (!WriteFrame(ctx, up.refuseNotJson)) return;
  ctx.Result = false;
  const JsonValue* obj = ctx.JSONObj();
  if (CekValidasiJson(obj, up.rowKey)) {
    ShowRespon(ctx, 422, false, "Invalid Parameter!", up.rowKey);
    return;
  }
  ctx.MyQtemp.Clear();
  if (up.flagBracket) ctx.MyQtemp.Add(kFlagOpen);
  for (const auto& l : up.head) ctx.MyQtemp.Add(l);
  for (const auto& c : up.columns) {
    if (!CekValidasiJsonKey(obj, c.key)) continue;
    if (!c.blankAllowed && CekValidasiJson(obj, c.key)) {
      ShowRespon(ctx, 422, false, "Invalid Parameter!", c.key);
      return;
    }
    std::string value = obj->find(c.key)->text;
    if (c.convert) {
      try {
        value = c.convert(value);
      } catch (const Refusal& r) {
        AnswerRefusal(ctx, r);
        return;
      }
    }
    ctx.MyQtemp.Add(ctx.Result && !c.joining.empty() ? c.joining : c.opening);
    ctx.MyQtemp.Bind(c.param, std::move(value));
    ctx.Result = true;
  }
  if (!up.alwaysOpening.empty()) ctx.MyQtemp.Add(ctx.Result ? up.alwaysJoining : up.alwaysOpening);
  ctx.MyQtemp.Add(up.where);
  if (ctx.Result || !up.keyWithColumnsOnly) {
    // No statement runs without its row key.
    if (up.requireKeys && !CekValidasiJsonKey(obj, up.rowKey)) {
      ShowRespon(ctx, 422, false, "Invalid Parameter!", up.rowKey);
      return;
    }
    ctx.MyQtemp.Bind(up.rowParam, BodyBindValue(ctx, up.rowKey));  // absent: error page
  }
  if (!ctx.Result) {
    RequestEcho(ctx);
    ShowRespon(ctx, 400, false, up.noUpdate);
    return;
  }
  auto run = [&] {
    ExecScratch(ctx);
    if (up.flagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Updated Data!");
  };
  if (!up.catchErrors) return run();
  try {
    run();
  } catch (const std::exception& e) {
    ErrorText(ctx, e.what());
  }
}

namespace {

// The first body key a list of parameters reads that the body lacks. A row
// key must hold a string or a number; any other key need only be there (a
// null binds the text null, as in an insert).
const std::string* FirstMissingKey(const WebContext& ctx, const std::vector<Bound>& params,
                                   bool rowKey) {
  const JsonValue* obj = ctx.JSONObj();
  for (const auto& b : params) {
    if (b.from == Bound::From::Fixed || b.source.empty()) continue;
    const bool present = rowKey ? CekValidasiJsonKey(obj, b.source) : obj && obj->find(b.source);
    if (!present) return &b.source;
  }
  return nullptr;
}

// Ends a transaction a failure left open, so the pooled session never carries
// it into another request; a session that cannot roll back is closed, which
// discards it just as well.
void RollbackQuietly(Session& db) {
  if (!db.inTransaction()) return;
  try {
    db.rollback();
  } catch (...) {
    db.disconnect();
  }
}

// Concurrent upserts of new keys share the gap after the last key, so a burst
// of them deadlocks in turn until each got through; every round lets one pass.
constexpr int kUpsertAttempts = 12;
constexpr unsigned kErDupEntry = 1062;
constexpr unsigned kErLockDeadlock = 1213;

using RunAgain = std::function<bool(const std::exception&, bool inserting)>;

// One count and write. True when it answered; false when the insert lost a
// race for the key and the whole should run again (its transaction is rolled
// back by then).
bool UpsertOnce(WebContext& ctx, Session& db, const KeyUpsert& up, const RunAgain& again) {
  // Count (not caught: a failure is the error page).
  ctx.MyQtemp.Clear();
  ctx.MyQtemp.Add(up.countSql + (up.lockKey ? " FOR UPDATE" : ""));
  BindAll(ctx, up.countParams);
  if (up.lockKey) {
    // Locking a key that is not there yet takes a gap lock, which only
    // repeatable read gives, whatever the server's default.
    db.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    db.begin();
  }
  const auto count = db.selectValue(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
  const bool found = count && std::strtoll(count->c_str(), nullptr, 10) > 0;

  if (found) {
    if (up.requireKeys) {
      if (const std::string* key = FirstMissingKey(ctx, up.updateParams, false)) {
        RollbackQuietly(db);
        ShowRespon(ctx, 422, false, "Invalid Parameter!", *key);
        return true;
      }
    }
    ctx.MyQtemp.Clear();
    if (up.updateFlagBracket) ctx.MyQtemp.Add(kFlagOpen);
    for (const auto& l : up.updateLines) ctx.MyQtemp.Add(l);
    BindAll(ctx, up.updateParams);
    ExecScratch(ctx);
    if (up.lockKey) db.commit();
    if (up.updateFlagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Updated Data!");
    return true;
  }
  try {
    ctx.MyQtemp.Clear();
    for (const auto& l : up.insertLines) ctx.MyQtemp.Add(l);
    BindAll(ctx, up.insertParams);
    ExecScratch(ctx);
    if (up.lockKey) db.commit();
  } catch (const Refusal& r) {
    RollbackQuietly(db);
    AnswerRefusal(ctx, r);
    return true;
  } catch (const std::exception& e) {
    RollbackQuietly(db);
    if (again(e, true)) return false;
    ErrorText(ctx, e.what());
    return true;
  }
  RequestEcho(ctx);
  ShowRespon(ctx, 200, true, "Successfully Created Data!");
  return true;
}

}  // namespace

void KeyUpsertShape(WebContext& ctx, const KeyUpsert& up) {
  if (!WriteFrame(ctx, up.refuseNotJson)) return;
  if (up.sweep && !KeySweep(ctx, up.exemptKey)) return;
  try {
    if (up.conversions) up.conversions(ctx);
  } catch (const Refusal& r) {
    AnswerRefusal(ctx, r);
    return;
  }
  if (up.requireKeys) {
    if (const std::string* key = FirstMissingKey(ctx, up.countParams, true)) {
      ShowRespon(ctx, 422, false, "Invalid Parameter!", *key);
      return;
    }
  }
  Session& db = ctx.MyCon2();
  // With the key locked, losing a race for it is no answer: the transaction
  // is rolled back and run again. Two counts of a missing key may both hold
  // its gap, so one insert is chosen as a deadlock victim; where no gap lock
  // was taken, the later insert meets the earlier one's row as a duplicate
  // (once: a duplicate that stays is another unique column's, and answered).
  bool duplicateRetried = false;
  for (int attempt = 1;; ++attempt) {
    const RunAgain again = [&](const std::exception& e, bool inserting) {
      const auto* dbe = dynamic_cast<const DbError*>(&e);
      if (!up.lockKey || dbe == nullptr || attempt >= kUpsertAttempts) return false;
      if (dbe->code() == kErLockDeadlock) return true;
      if (dbe->code() != kErDupEntry || !inserting || duplicateRetried) return false;
      duplicateRetried = true;
      return true;
    };
    try {
      if (UpsertOnce(ctx, db, up, again)) return;
    } catch (const Refusal& r) {
      RollbackQuietly(db);
      AnswerRefusal(ctx, r);
      return;
    } catch (const std::exception& e) {
      RollbackQuietly(db);
      if (!again(e, false)) throw;
    }
    // A random, growing pause, so the clients that lost together do not meet again.
    thread_local std::minstd_rand jitter(static_cast<unsigned>(
        std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
        static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
    const int ceiling = 1 << std::min(attempt, 6);  // up to 64 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(jitter() % ceiling)));
  }
}

}  // namespace lumora
