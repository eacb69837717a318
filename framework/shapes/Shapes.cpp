#include "framework/shapes/Shapes.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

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

void RunAndEmit(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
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
    s.type = f->type;
    s.form = k.form;
    s.pattern = k.pattern;
    s.secret = k.secret;
    slots.push_back(std::move(s));
  }

  ResultArray& arr = ctx.JSONArray;
  while (cursor.next()) {
    std::string& out = arr.beginElement();
    out += '{';
    for (const auto& s : slots) {
      out += s.prefix;
      if (s.secret)
        out += "\"\"";
      else
        AppendValue(out, s.type, s.form, s.pattern, cursor.value(s.column), cursor.length(s.column));
    }
    out += '}';
  }
  if (arr.size() == 0)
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

bool WriteFrame(WebContext& ctx) {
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
  return true;
}

bool KeySweep(WebContext& ctx, const std::optional<std::string>& exemptKey) {
  const JsonValue* obj = ctx.JSONObj();
  if (!obj) throw std::runtime_error("the request body is not a JSON object");
  for (const auto& [key, value] : obj->members) {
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

void WholeRowInsertShape(WebContext& ctx, const WholeRowInsert& ins) {
  if (!WriteFrame(ctx)) return;
  if (ins.sweep && !KeySweep(ctx, ins.exemptKey)) return;
  try {
    ctx.MyQtemp.Clear();
    if (ins.flagBracket) ctx.MyQtemp.Add(kFlagOpen);
    for (const auto& l : ins.lines) ctx.MyQtemp.Add(l);
    BindAll(ctx, ins.params);
    ExecScratch(ctx);
    if (ins.flagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Created Data!");
  } catch (const std::exception& e) {
    ErrorText(ctx, e.what());
  }
}

void PartialUpdateShape(WebContext& ctx, const PartialUpdate& up) {
  if (!WriteFrame(ctx)) return;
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
    ctx.MyQtemp.Add(ctx.Result && !c.joining.empty() ? c.joining : c.opening);
    ctx.MyQtemp.Bind(c.param, obj->find(c.key)->text);
    ctx.Result = true;
  }
  if (!up.alwaysOpening.empty()) ctx.MyQtemp.Add(ctx.Result ? up.alwaysJoining : up.alwaysOpening);
  ctx.MyQtemp.Add(up.where);
  ctx.MyQtemp.Bind(up.rowParam, BodyBindValue(ctx, up.rowKey));  // absent: error page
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

void KeyUpsertShape(WebContext& ctx, const KeyUpsert& up) {
  if (!WriteFrame(ctx)) return;
  if (up.sweep && !KeySweep(ctx, up.exemptKey)) return;
  Session& db = ctx.MyCon2();

  // Count (not caught: a missing key is the error page).
  ctx.MyQtemp.Clear();
  ctx.MyQtemp.Add(up.countSql + (up.lockKey ? " FOR UPDATE" : ""));
  BindAll(ctx, up.countParams);
  if (up.lockKey) db.begin();
  const auto count = db.selectValue(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
  const bool found = count && std::strtoll(count->c_str(), nullptr, 10) > 0;

  if (found) {
    ctx.MyQtemp.Clear();
    if (up.updateFlagBracket) ctx.MyQtemp.Add(kFlagOpen);
    for (const auto& l : up.updateLines) ctx.MyQtemp.Add(l);
    BindAll(ctx, up.updateParams);
    ExecScratch(ctx);
    if (up.lockKey) db.commit();
    if (up.updateFlagBracket) CloseFlagBracket(ctx);
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Updated Data!");
    return;
  }
  try {
    ctx.MyQtemp.Clear();
    for (const auto& l : up.insertLines) ctx.MyQtemp.Add(l);
    BindAll(ctx, up.insertParams);
    ExecScratch(ctx);
    if (up.lockKey) db.commit();
    RequestEcho(ctx);
    ShowRespon(ctx, 200, true, "Successfully Created Data!");
  } catch (const std::exception& e) {
    if (db.inTransaction()) db.rollback();
    ErrorText(ctx, e.what());
  }
}

}  // namespace lumora
