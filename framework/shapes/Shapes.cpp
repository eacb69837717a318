/*
 * Describes how a route reads: key lists become EmitKeys, and each mark is checked against its
 * column's type. Filter keys from the request's JSON body fill the query's WHERE macro and bound
 * parameters, which the ChainState carries. The rows are then written through a RowPlan into the
 * answer's array. A route runs ReadFrame, NewChain, ApplyFilterChain and RunAndEmit in that order.
 * ReachOf follows the same filter choice without running anything, to class the request
 * beforehand. The CheckDescription functions refuse a bad route description at start-up.
 */
#include "framework/shapes/Shapes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "framework/db/SqlScan.h"
#include "framework/request/ParamStore.h"
#include "framework/util/Failure.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

// Matches the name without regard to case and returns the first field that matches, or null.
const FieldDef* FindField(const QueryDef& q, std::string_view name) {
  for (const auto& f : q.fields)
    if (IEquals(f.name, name)) return &f;
  return nullptr;
}

bool HasMacro(const QueryDef& q, std::string_view name) {
  return std::any_of(q.macros.begin(), q.macros.end(),
                     [&](const std::string& m) { return IEquals(m, name); });
}

// What a mark of a key list stands for, and the column types it can read.
struct Mark {
  std::string_view name;
  Form form;
  std::string_view pattern;
  // ParseEntry refuses a mark whose column type this gate does not accept.
  bool (*accepts)(FieldType);
};

bool AnyType(FieldType) { return true; }
// A boolean column counts as an integer here, so "I" and "B" can both read it.
bool IntegerColumn(FieldType t) { return IsIntegerType(t) || t == FieldType::Boolean; }
bool FloatColumn(FieldType t) { return t == FieldType::Float; }
bool DateColumn(FieldType t) { return t == FieldType::Date || t == FieldType::DateTime; }
bool DateTimeColumn(FieldType t) { return t == FieldType::DateTime; }
bool TextColumn(FieldType t) { return t == FieldType::Text || t == FieldType::Memo; }
bool TimeColumn(FieldType t) { return t == FieldType::Time; }
bool DateOrTimeColumn(FieldType t) { return DateColumn(t) || TimeColumn(t); }

// The table is searched by exact, case-sensitive name, and the empty name is the mark of an
// unmarked key. "IT", "NT" and "SD" share one form but accept different column types.
constexpr Mark kMarks[] = {
    {"", Form::FieldText, "", AnyType},
    {"I", Form::IntNumber, "", IntegerColumn},
    {"R", Form::FloatToInt, "", FloatColumn},
    {"F", Form::FloatNumber, "", FloatColumn},
    {"B", Form::TrueFalse, "", IntegerColumn},
    {"D", Form::DatePattern, "yyyy-mm-dd", DateColumn},
    {"T", Form::DatePattern, "yyyy-mm-dd hh:nn:ss", DateTimeColumn},
    {"H", Form::DatePattern, "hh:nn:ss", TimeColumn},
    {"N", Form::TextToInt, "", TextColumn},
    {"IT", Form::FieldTextOrZero, "", IntegerColumn},
    {"NT", Form::FieldTextOrZero, "", FloatColumn},
    {"RT", Form::FloatToIntText, "", FloatColumn},
    {"SD", Form::FieldTextOrZero, "", DateColumn},
};

// A date pattern as a mark: the pattern letters (y, m, d, h, n, s, and M for
// minutes after an hour), with blanks and punctuation between them.
bool IsDatePattern(std::string_view mark) {
  // "dd/mm/yyyy hh:nn" passes. "yyyy1" and "d,m" fail on the digit and the comma, and "--" fails
  // because it has no letter.
  bool letters = false;
  for (char c : mark) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      if (std::string_view("ymdhnsM").find(c) == std::string_view::npos) return false;
      letters = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',') {
      return false;
    }
  }
  return letters;
}

// The mark an unmarked key takes under the all-text rule: numbers and dates
// go out as text, so clients that store every column as text need no parsing.
std::string_view AllTextMark(FieldType t) {
  // Any other type, a date-time among them, stays unmarked and goes as field text.
  if (IsIntegerType(t)) return "IT";
  if (t == FieldType::Float) return "NT";
  if (t == FieldType::Date) return "D";
  return "";
}

bool IsKeyName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// One entry of a key list: "key", "key (M)", "key <- column", "key <- column (M)".
EmitKey ParseEntry(const QueryDef& q, std::string_view entry, KeyRule rule) {
  // It is typed to return an EmitKey so that `return fail(...)` compiles, but it always throws.
  const auto fail = [&](const std::string& why) -> EmitKey {
    throw std::logic_error(q.name + ": key list entry '" + std::string(entry) + "': " + why);
  };
  std::string_view rest = TrimView(entry);
  std::string_view markName;
  // For "amount (F)", the mark is "F" and the rest is "amount". The last '(' opens the mark, so
  // "x)" with no '(' fails.
  if (!rest.empty() && rest.back() == ')') {
    const auto open = rest.rfind('(');
    if (open == std::string_view::npos) return fail("unbalanced mark");
    // Takes the characters between the '(' and the closing ')'.
    markName = TrimView(rest.substr(open + 1, rest.size() - open - 2));
    rest = TrimView(rest.substr(0, open));
  }
  std::string_view key = rest, column = rest;
  // For "total <- amount", the key is "total" and the column is "amount". Without an arrow, the
  // key and the column are the same text.
  const auto arrow = rest.find("<-");
  if (arrow != std::string_view::npos) {
    key = TrimView(rest.substr(0, arrow));
    column = TrimView(rest.substr(arrow + 2));
  }
  // Only letters, digits and underscores are allowed, so an empty entry fails here.
  if (!IsKeyName(key) || !IsKeyName(column)) return fail("a key and a column are names");
  const FieldDef* field = FindField(q, column);
  if (field == nullptr) return fail("the query declares no field " + std::string(column));
  // A key sent under another spelling than its column's says so; under the
  // upper-case rule every key is its column's name in upper case.
  if (arrow == std::string_view::npos) {
    std::string spelling = field->name;
    if (rule == KeyRule::UpperCase)
      for (char& c : spelling) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The field was found without regard to case, but the key must match its declared spelling
    // exactly. Under UpperCase, a field "name" needs the key "NAME".
    if (key != spelling) return fail("the column is " + field->name + "; write 'key <- column'");
  }
  // Only an unmarked entry takes the all-text mark; a written mark wins.
  if (markName.empty() && rule == KeyRule::AllText) markName = AllTextMark(field->type);
  Mark mark{};
  const auto named =
      std::find_if(std::begin(kMarks), std::end(kMarks), [&](const Mark& m) { return m.name == markName; });
  // A name in the table is tried first. Any other mark that reads as a date pattern becomes its
  // own pattern, for a date, date-time or time column.
  if (named != std::end(kMarks))
    mark = *named;
  else if (IsDatePattern(markName))
    mark = Mark{markName, Form::DatePattern, markName, DateOrTimeColumn};
  else
    return fail("unknown mark (" + std::string(markName) + ")");
  if (!mark.accepts(field->type))
    return fail("a " + std::string(FieldTypeName(field->type)) + " column cannot take (" + std::string(markName) + ")");
  // secret, omitNull and the custom writer keep their defaults.
  EmitKey k;
  k.key = std::string(key);
  k.field = field->name;
  k.form = mark.form;
  k.pattern = std::string(mark.pattern);
  return k;
}

// The list is split at every comma, so no key or pattern can hold one. Keys are compared exactly,
// and the same key twice fails.
std::vector<EmitKey> ParseKeyList(const QueryDef& q, std::string_view list, KeyRule rule) {
  std::vector<EmitKey> keys;
  std::size_t start = 0;
  // The <= lets the text after the last comma be parsed. It also makes an empty list, or a
  // trailing comma, give an empty entry, which fails.
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const auto end = comma == std::string_view::npos ? list.size() : comma;
    EmitKey k = ParseEntry(q, list.substr(start, end - start), rule);
    for (const auto& earlier : keys)
      if (earlier.key == k.key) throw std::logic_error(q.name + ": key " + k.key + " twice");
    keys.push_back(std::move(k));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return keys;
}

// Where the LIMIT of a query text stands (quoted text and comments aside), or npos.
std::size_t FindLimit(std::string_view sql) { return LastKeywordAt(sql, "LIMIT"); }

}  // namespace

// ------------------------------------------------------------------ reads

FilterKey Filter(std::string key, std::string column, std::string op) {
  FilterKey f;
  f.key = std::move(key);
  f.column = std::move(column);
  f.op = std::move(op);
  return f;
}

// The key also names the column its value is compared with.
FilterKey Filter(std::string key) { return Filter(key, key); }

FilterKey AtLeast(std::string key) { return Filter(key, key, ">="); }

FilterKey AtMost(std::string key) { return Filter(key, key, "<="); }

// The sync flag makes AddFilter set syncApplied. EmitRows needs that to order the rows by the
// watermark.
FilterKey SyncFilter() {
  FilterKey f = AtLeast(std::string(kWatermarkColumn));
  f.sync = true;
  return f;
}

// An unknown query is refused while the route is described, before any request arrives.
RowKeys RowKeys::Keys(std::string_view query, std::string_view list, KeyRule rule) {
  if (!Catalogue::Get().hasQuery(query))
    throw std::logic_error("no query " + std::string(query) + " in the catalogue");
  RowKeys r;
  r.keys_ = ParseKeyList(Catalogue::Get().query(query), list, rule);
  r.query_ = std::string(query);
  return r;
}

RowKeys RowKeys::AllFields(std::string_view query) {
  RowKeys r;
  for (const auto& f : Catalogue::Get().query(query).fields)
    r.keys_.push_back(EmitKey{f.name, f.name, Form::FieldText, {}, false});
  r.query_ = std::string(query);
  return r;
}

// A date-time also gets the date-only pattern, so its time is not sent. A blob goes out as empty
// text, and any other type as field text.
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
  r.query_ = std::string(query);
  return r;
}

// The cache is replaced before a mutable key is handed out, because the caller may change it. A
// copy that shares the old cache keeps it.
EmitKey& RowKeys::find(std::string_view name) {
  plans_ = std::make_shared<RowPlanCache>();  // plans made for the list as it was
  for (auto& k : keys_)
    if (k.key == name) return k;
  throw std::logic_error("row key '" + std::string(name) + "' is not in the list");
}

// Each entry renames and re-marks the first key that reads its field, compared without regard to
// case. Entries are parsed under AsMarked, so a key spelled unlike its column needs "key <-
// column".
RowKeys& RowKeys::With(std::string_view list) {
  if (query_.empty()) throw std::logic_error("a key list without its query");
  const QueryDef& q = Catalogue::Get().query(query_);
  for (EmitKey& entry : ParseKeyList(q, list, KeyRule::AsMarked)) {
    const auto it =
        std::find_if(keys_.begin(), keys_.end(), [&](const EmitKey& k) { return IEquals(k.field, entry.field); });
    if (it == keys_.end()) throw std::logic_error("no row key reads '" + entry.field + "'");
    plans_ = std::make_shared<RowPlanCache>();  // plans made for the list as it was
    it->key = std::move(entry.key);
    it->form = entry.form;
    it->pattern = std::move(entry.pattern);
  }
  return *this;
}

RowKeys& RowKeys::Secret(std::initializer_list<std::string_view> names) {
  for (auto n : names) find(n).secret = true;
  return *this;
}

// find throws for an unknown name before anything is erased.
RowKeys& RowKeys::Without(std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    find(n);
    std::erase_if(keys_, [&](const EmitKey& k) { return k.key == n; });
  }
  return *this;
}

// Keeps the keys up to and including `last`, and drops the rest.
RowKeys& RowKeys::Through(std::string_view last) {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const EmitKey& k) { return k.key == last; });
  if (it == keys_.end()) find(last);  // throws
  plans_ = std::make_shared<RowPlanCache>();
  keys_.erase(std::next(it), keys_.end());
  return *this;
}

RowKeys& RowKeys::OmitNull(std::initializer_list<std::string_view> names) {
  for (auto n : names) find(n).omitNull = true;
  return *this;
}

RowKeys& RowKeys::Custom(std::string_view name,
                         std::function<void(std::string& out, const char* raw, std::size_t len)> write) {
  find(name).write = std::move(write);
  return *this;
}

// A macro of the same name, compared without regard to case, takes the new text; otherwise a new
// macro is appended.
void SetMacro(Macros& macros, std::string_view name, std::string text) {
  for (auto& m : macros) {
    if (IEquals(m.name, name)) {
      m.text = std::move(text);
      return;
    }
  }
  macros.push_back(Macro{std::string(name), std::move(text)});
}

// The reference holds only until `macros` grows again.
static std::string& MacroText(Macros& macros, std::string_view name) {
  for (auto& m : macros)
    if (IEquals(m.name, name)) return m.text;
  macros.push_back(Macro{std::string(name), {}});
  return macros.back().text;
}

// A same-named parameter is overwritten. That is why CheckDescription allows one filter per
// column.
static void BindParam(Params& params, const std::string& name, std::string value) {
  for (auto& p : params) {
    if (IEquals(p.name, name)) {
      p.value = std::move(value);
      return;
    }
  }
  params.push_back(Param{name, std::move(value)});
}

// Every macro the query declares starts with empty text.
ChainState NewChain(const QueryDef& q) {
  ChainState st;
  for (const auto& m : q.macros) st.macros.push_back(Macro{m, {}});
  return st;
}

// The content type is set first, so the 401 also goes out as JSON.
bool ReadFrame(WebContext& ctx) {
  ctx.Response.contentType = std::string(kJsonContentType);
  if (!CekAPIKEY(ctx)) {
    ShowRespon(ctx, 401, false, "Unauthorized!");
    return false;
  }
  return true;
}

// A filter on "code" by "=" adds "WHERE `code` = :code". A second one on "date" by ">=" adds " AND
// `date` >= :date". A value function wraps the parameter, as in MD5(:code).
void AddFilter(ChainState& st, const FilterKey& f, std::string value) {
  std::string& where = MacroText(st.macros, "WHERE");
  const std::string param = ":" + f.column;
  where += (st.filterStands ? " AND `" : "WHERE `") + f.column + "` " + f.op + " " +
           (f.valueFunction.empty() ? param : f.valueFunction + "(" + param + ")");
  BindParam(st.params, f.column, std::move(value));
  st.filterStands = true;
  if (f.sync) st.syncApplied = true;
}

// Keys absent from the body are skipped. The first blank key ends the choice, unless the key
// ignores blanks. The pair counts only when both its keys are present, and a blank one is reported
// as "a/b".
FilterChoice ChooseFilters(const ReadRoute& route, const JsonValue* body) {
  FilterChoice choice;
  for (const FilterKey& f : route.filters) {
    if (!CekValidasiJsonKey(body, f.key)) continue;
    if (KeyHoldsBlankText(body, f.key)) {
      if (f.blankIgnored) continue;
      choice.blankKey = f.key;
      return choice;
    }
    choice.standing.push_back(&f);
  }
  if (route.pair) {
    const PairFilter& p = *route.pair;
    if (CekValidasiJsonKey(body, p.a.key) && CekValidasiJsonKey(body, p.b.key)) {
      if (KeyHoldsBlankText(body, p.a.key) || KeyHoldsBlankText(body, p.b.key))
        choice.blankKey = p.a.key + "/" + p.b.key;
      else
        choice.pair = true;
    }
  }
  return choice;
}

bool ApplyFilterChain(WebContext& ctx, const ReadRoute& route, ChainState& st) {
  // An empty body adds no filter, and the read goes on.
  if (ctx.Request.body.empty()) return true;
  ParseBody(ctx);
  const JsonValue* obj = ctx.JSONObj();
  const FilterChoice choice = ChooseFilters(route, obj);
  // Each filter's value converted in turn, up to the first blank key.
  for (const FilterKey* f : choice.standing) {
    // ChooseFilters stood only keys the body holds, so find does not return null here.
    std::string value = obj->find(f->key)->text;
    if (f->convert) {
      try {
        value = f->convert(value);
      } catch (const Refusal& r) {
        // A route that guards its conversion answers it; no query runs.
        ShowRespon(ctx, 422, false, r.message(), r.field());
        return false;
      }
    }
    AddFilter(st, *f, std::move(value));
  }
  // The standing filters were already converted, so an earlier key's refusal answers before the
  // blank key's field-required answer.
  if (!choice.blankKey.empty()) {
    FieldRequired(ctx, choice.blankKey);
    return false;
  }
  // The pair's values are bound as sent, with no converter run on them.
  if (choice.pair) {
    // The pair replaces whatever stands.
    const PairFilter& p = *route.pair;
    MacroText(st.macros, "WHERE").clear();
    st.filterStands = false;
    AddFilter(st, p.a, obj->find(p.a.key)->text);
    AddFilter(st, p.b, obj->find(p.b.key)->text);
  }
  // The route's required message answers only when no filter stands at all.
  if (!route.required.empty() && !st.filterStands) {
    ShowRespon(ctx, 422, false, route.required);
    return false;
  }
  return true;
}

namespace {

// Whether the chain refuses one of the values before the query runs: the 422
// of a route's own conversion, or the error page of a conversion that fails.
bool RefusesAValue(const FilterChoice& choice, const JsonValue& body) {
  // Each converter runs once more on the body's value. Any exception it throws counts as a
  // refusal.
  return std::any_of(choice.standing.begin(), choice.standing.end(), [&](const FilterKey* f) {
    if (!f->convert) return false;
    try {
      f->convert(body.find(f->key)->text);
      return false;
    } catch (...) {
      return true;
    }
  });
}

RequestClass ReachOfFilters(const QueryDef& q, const std::vector<const FilterKey*>& filters,
                            const TableIndexes* indexes) {
  // The route tells the conditions of the &WHERE it fills, not those of a
  // WHERE the query's text has of its own.
  if (!ReadOf(q).conditions.empty()) return RequestClass::kWhole;
  std::vector<Condition> conditions;
  bool watermark = false;
  for (const FilterKey* f : filters) {
    conditions.push_back({f->column, f->op});
    watermark = watermark || f->sync;
  }
  return ReachOfQuery(q, indexes, conditions, watermark);
}

}  // namespace

// Follows ApplyFilterChain's order without running it: a blank key, then the required refusal,
// then the index reach, then a refused value. Each early answer reads no table.
RequestClass ReachOf(const ReadRoute& route, const JsonValue* body, const TableIndexes* indexes) {
  const QueryDef& q = Catalogue::Get().query(route.query);
  if (!body) return ReachOfFilters(q, {}, indexes);  // no filter at all: ApplyFilterChain
  const FilterChoice choice = ChooseFilters(route, body);
  // Answered at once: the field-required answer, the required filter's refusal.
  if (!choice.blankKey.empty()) return RequestClass::kBounded;
  if (!route.required.empty() && choice.standing.empty() && !choice.pair) return RequestClass::kBounded;
  // The pair replaces whatever stands.
  const std::vector<const FilterKey*> filters =
      choice.pair ? std::vector<const FilterKey*>{&route.pair->a, &route.pair->b} : choice.standing;
  // Refusals are checked only when the reach is whole, since a bounded read needs no other reason.
  if (ReachOfFilters(q, filters, indexes) == RequestClass::kBounded) return RequestClass::kBounded;
  // A value the chain refuses is answered at once as well.
  return RefusesAValue(choice, *body) ? RequestClass::kBounded : RequestClass::kWhole;
}

// Returns how many rows this call appended to the answer's array.
std::size_t EmitRows(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                     const RowKeys& keys) {
  // A client that advances its watermark to the last row it got must not lose
  // the rows a LIMIT cut off: watermark reads come oldest change first.
  bool injectOrder = false;
  static const std::string order = "ORDER BY `" + std::string(kWatermarkColumn) + "`";
  // The query's ORDER macro is preferred, then ORDERBY. Failing both, the order goes into the text
  // before its LIMIT, and a text with no LIMIT found is left unordered.
  if (st.syncApplied && WatermarkOrdersRows(q)) {
    if (HasMacro(q, "ORDER"))
      SetMacro(st.macros, "ORDER", order);
    else if (HasMacro(q, "ORDERBY"))
      SetMacro(st.macros, "ORDERBY", order);
    else
      injectOrder = true;
  }
  std::string sql = ExpandMacros(q.sql, st.macros);
  if (injectOrder) {
    const auto at = FindLimit(sql);
    // "... LIMIT 100" becomes "... ORDER BY `last_update` LIMIT 100".
    if (at != std::string::npos) sql.insert(at, order + " ");
  }

  RowCursor cursor = session.open(sql, st.params);
  // The plan is kept with the key list, so requests whose result has the same columns reuse it.
  const std::shared_ptr<const RowPlan> plan = keys.plans().For(q, keys, cursor);

  // Each row is written into one buffer through a pointer, with room made
  // first for the longest text its values can give, then goes into the
  // answer in one piece.
  std::string row(16 * 1024, '\0');
  char* p = row.data();
  // The buffer at least doubles, and `p` is set again because resizing may move it.
  const auto room = [&](std::size_t n) {
    if (static_cast<std::size_t>(row.data() + row.size() - p) >= n) return;
    const std::size_t used = static_cast<std::size_t>(p - row.data());
    row.resize(std::max(row.size() * 2, used + n));
    p = row.data() + used;
  };
  ResultArray& arr = ctx.JSONArray;
  const std::size_t before = arr.size();
  while (cursor.next()) {
    std::size_t valueBytes = 0;
    for (const auto& s : plan->slots) valueBytes += cursor.length(s.column);
    const std::size_t need = plan->rowRoom + 6 * valueBytes;
    p = row.data();
    room(need);
    *p++ = '{';
    for (const auto& s : plan->slots) {
      const char* raw = cursor.value(s.column);
      // A NULL value here leaves out its key and the key's comma.
      if (s.omitNull && raw == nullptr) continue;
      const std::size_t len = cursor.length(s.column);
      // A row whose first keys were left out starts with no comma.
      const bool first = p == row.data() + 1;
      const std::size_t skip = first && s.prefix.front() == ',' ? 1 : 0;
      // Whole blocks of 16 (the prefix is padded for it): what lands past its
      // end is written over by the value or lies beyond the row.
      const std::size_t n = s.prefixSize - skip;
      // A 7-byte prefix is one 16-byte copy. rowRoom counts kPrefixPad for each slot, so the copy
      // stays inside the buffer.
      for (std::size_t i = 0; i < n; i += RowPlan::kPrefixPad)
        std::memcpy(p + i, s.prefix.data() + skip + i, RowPlan::kPrefixPad);
      p += n;
      switch (s.write) {
        case RowPlan::Slot::Write::Text:
          p = WriteJsonString(p, {raw, len});
          continue;
        case RowPlan::Slot::Write::TrimmedText: {
          // A fixed-length column pads with blanks; the text ends at the last non-blank.
          std::size_t end = len;
          while (end > 0 && raw[end - 1] == ' ') --end;
          p = WriteJsonString(p, {raw, end});
          continue;
        }
        case RowPlan::Slot::Write::General:
          break;
      }
      // A secret key's value is always sent as an empty text.
      if (s.secret) {
        *p++ = '"';
        *p++ = '"';
      } else if (s.own >= 0) {
        std::string own;
        keys.keys()[s.own].write(own, raw, len);
        // `need` counted only the raw bytes, so room is made again for the custom writer's text.
        room(own.size() + need);  // and still room for the rest of the row
        std::memcpy(p, own.data(), own.size());
        p += own.size();
      } else {
        p = WriteValue(p, s.type, s.form, s.pattern, raw, len);
      }
    }
    *p++ = '}';
    arr.beginElement().append(row.data(), static_cast<std::size_t>(p - row.data()));
  }
  return arr.size() - before;
}

void RunAndEmit(WebContext& ctx, Session& session, const QueryDef& q, ChainState& st,
                const RowKeys& keys) {
  EmitRows(ctx, session, q, st, keys);
  // The message looks at the whole array, so rows already in it count.
  if (ctx.JSONArray.size() == 0)
    ShowRespon(ctx, 200, true, "Empty Data!");
  else
    ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

namespace {

// A list with no key, or a key reading a field the query does not declare, stops start-up.
void CheckKeys(const RowKeys& keys, const QueryDef& q) {
  if (keys.keys().empty()) throw std::runtime_error(q.name + ": no row key");
  for (const auto& k : keys.keys())
    if (!FindField(q, k.field))
      throw std::runtime_error(q.name + ": row key '" + k.key + "' reads '" + k.field +
                               "', which the query does not declare");
}

const QueryDef& KnownQuery(const std::string& name) {
  if (!Catalogue::Get().hasQuery(name)) throw std::runtime_error("query " + name + " is not in the catalogue");
  return Catalogue::Get().query(name);
}

}  // namespace

void CheckDescription(const RowKeys& keys) {
  // A key list with no query needs only one key.
  if (keys.query().empty()) {
    if (keys.keys().empty()) throw std::runtime_error("no row key");
    return;
  }
  CheckKeys(keys, KnownQuery(keys.query()));
}

void CheckDescription(const ReadRoute& route) {
  const QueryDef& q = KnownQuery(route.query);
  CheckKeys(route.keys, q);
  // A route that has filters or a pair needs a WHERE macro to put them in.
  if (!HasMacro(q, "WHERE") && (!route.filters.empty() || route.pair))
    throw std::runtime_error(q.name + ": filters need the WHERE macro");
  // Filter columns are checked against the catalogue's columns of the query's own table.
  const std::vector<std::string> columns = Catalogue::Get().columnsOf({q.schema, q.table});
  std::vector<const FilterKey*> filters;
  for (const auto& f : route.filters) filters.push_back(&f);
  if (route.pair) {
    filters.push_back(&route.pair->a);
    filters.push_back(&route.pair->b);
  }
  // The operators compare exactly, so "like" in lower case is refused.
  static const std::vector<std::string_view> kOps = {"=", ">=", "<=", ">", "<", "<>", "LIKE"};
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const FilterKey& f = *filters[i];
    // Its value is bound under the column's name.
    if (!IsPlainName(f.column))
      throw std::runtime_error(q.name + ": filter key '" + f.key + "' names column '" + f.column +
                               "', which is no plain name");
    if (!IHolds(columns, f.column))
      throw std::runtime_error(q.name + ": filter key '" + f.key + "' names column '" + f.column +
                               "', which the catalogue does not hold for " + q.table);
    if (std::find(kOps.begin(), kOps.end(), f.op) == kOps.end())
      throw std::runtime_error(q.name + ": filter key '" + f.key + "' compares by '" + f.op + "'");
    // MD5 is the only function a filter's value may be wrapped in.
    if (!f.valueFunction.empty() && f.valueFunction != "MD5")
      throw std::runtime_error(q.name + ": filter key '" + f.key + "' compares with " + f.valueFunction +
                               "() of its value");
    // The value is bound under the column's name: one column, one filter.
    for (std::size_t j = 0; j < i; ++j)
      if (IEquals(filters[j]->column, f.column))
        throw std::runtime_error(q.name + ": two filter keys compare column '" + f.column + "'");
  }
}

void FilteredTableRead(WebContext& ctx, const ReadRoute& route) {
  if (!ReadFrame(ctx)) return;
  const QueryDef& q = Catalogue::Get().query(route.query);
  ChainState st = NewChain(q);
  if (!ApplyFilterChain(ctx, route, st)) return;
  RunAndEmit(ctx, ctx.MyCon2(), q, st, route.keys);
}

}  // namespace lumora
