#include "framework/shapes/SourceRead.h"
#include "framework/util/TemolabsVAR.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/json/Json.h"

namespace lumora {
namespace {

// What a mark of a key list stands for, and the column types it can read.
struct Mark {
  std::string_view name;
  Form form;
  std::string_view pattern;
  bool (*accepts)(FieldType);
};

bool AnyType(FieldType) { return true; }
bool IntegerColumn(FieldType t) { return IsIntegerType(t) || t == FieldType::Boolean; }
bool FloatColumn(FieldType t) { return t == FieldType::Float; }
bool DateColumn(FieldType t) { return t == FieldType::Date || t == FieldType::DateTime; }
bool DateTimeColumn(FieldType t) { return t == FieldType::DateTime; }
bool TextColumn(FieldType t) { return t == FieldType::Text || t == FieldType::Memo; }
bool TimeColumn(FieldType t) { return t == FieldType::Time; }

constexpr Mark kMarks[] = {
    {"", Form::FieldText, "", AnyType},
    {"I", Form::IntNumber, "", IntegerColumn},
    {"R", Form::FloatToInt, "", FloatColumn},
    {"F", Form::FloatNumber, "", FloatColumn},
    {"D", Form::DatePattern, "yyyy-mm-dd", DateColumn},
    {"T", Form::DatePattern, "yyyy-mm-dd hh:nn:ss", DateTimeColumn},
    {"N", Form::TextToInt, "", TextColumn},
    {"IT", Form::FieldTextOrZero, "", IntegerColumn},
    {"NT", Form::FieldTextOrZero, "", FloatColumn},
    {"RT", Form::FloatToIntText, "", FloatColumn},
    {"SD", Form::FieldTextOrZero, "", DateColumn},
    {"H", Form::DatePattern, "hh:nn:ss", TimeColumn},
};

// The mark an unmarked key takes under the all-text rule: numbers and dates
// go out as text, so clients that store every column as text need no parsing.
std::string_view AllTextMark(FieldType t) {
  if (IsIntegerType(t)) return "IT";
  if (t == FieldType::Float) return "NT";
  if (t == FieldType::Date) return "D";
  return "";
}

bool IsName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// One entry of a key list: "key", "key (M)", "key <- column", "key <- column (M)".
EmitKey ParseEntry(const QueryDef& q, std::string_view entry, KeyRule rule) {
  const auto fail = [&](const std::string& why) -> EmitKey {
    throw std::logic_error(q.name + ": key list entry '" + std::string(entry) + "': " + why);
  };
  std::string_view rest = TrimView(entry);
  std::string_view markName;
  if (!rest.empty() && rest.back() == ')') {
    const auto open = rest.rfind('(');
    if (open == std::string_view::npos) return fail("unbalanced mark");
    markName = TrimView(rest.substr(open + 1, rest.size() - open - 2));
    rest = TrimView(rest.substr(0, open));
  }
  std::string_view key = rest, column = rest;
  const auto arrow = rest.find("<-");
  if (arrow != std::string_view::npos) {
    key = TrimView(rest.substr(0, arrow));
    column = TrimView(rest.substr(arrow + 2));
  }
  if (!IsName(key) || !IsName(column)) return fail("a key and a column are names");
  const auto field = std::find_if(q.fields.begin(), q.fields.end(),
                                  [&](const FieldDef& f) { return IEquals(f.name, column); });
  if (field == q.fields.end()) return fail("the query declares no field " + std::string(column));
  if (markName.empty() && rule == KeyRule::AllText) markName = AllTextMark(field->type);
  const Mark* mark = nullptr;
  for (const auto& m : kMarks)
    if (m.name == markName) mark = &m;
  if (mark == nullptr) return fail("unknown mark (" + std::string(markName) + ")");
  // A key sent under another spelling than its column's says so.
  if (arrow == std::string_view::npos && field->name != key)
    return fail("the column is " + field->name + "; write 'key <- column'");
  if (!mark->accepts(field->type))
    return fail("a " + std::string(FieldTypeName(field->type)) + " column cannot take (" +
                std::string(markName) + ")");
  EmitKey k;
  k.key = std::string(key);
  k.field = field->name;
  k.form = mark->form;
  k.pattern = std::string(mark->pattern);
  return k;
}

}  // namespace

SourceTable Source(std::string source, std::string query, std::string_view keyList, KeyRule rule) {
  if (!Catalogue::Get().hasQuery(query))
    throw std::logic_error("source " + source + ": no query " + query + " in the catalogue");
  const QueryDef& q = Catalogue::Get().query(query);
  std::vector<EmitKey> keys;
  std::size_t start = 0;
  while (start <= keyList.size()) {
    const auto comma = keyList.find(',', start);
    const auto end = comma == std::string_view::npos ? keyList.size() : comma;
    EmitKey k = ParseEntry(q, keyList.substr(start, end - start), rule);
    for (const auto& earlier : keys)
      if (earlier.key == k.key) throw std::logic_error(q.name + ": key " + k.key + " twice");
    keys.push_back(std::move(k));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return SourceTable{std::move(source), std::move(query), RowKeys::List(std::move(keys))};
}

void SourceSelectedRead(WebContext& ctx, const SourceRead& read) {
  if (!ReadFrame(ctx)) return;
  // A request without content is answered with no content at all, status
  // 200: clients poll with empty requests and expect nothing back.
  if (ctx.Request.body.empty()) return;
  ParseBody(ctx);  // JSON that is no object is the error page
  const JsonValue* obj = ctx.JSONObj();

  if (KeyHoldsBlankText(obj, "last_update")) {
    FieldRequired(ctx, "last_update");
    return;
  }
  // The request's own source: compared exactly as sent (table names differ
  // in case only by mistake, and a near miss must not serve another table).
  std::string cCek;
  if (CekValidasiJsonKey(obj, "source")) {
    if (KeyHoldsBlankText(obj, "source")) {
      FieldRequired(ctx, "source");
      return;
    }
    cCek = obj->find("source")->text;
  }

  const auto table = std::find_if(read.tables.begin(), read.tables.end(),
                                  [&](const SourceTable& t) { return !cCek.empty() && t.source == cCek; });
  if (table != read.tables.end()) {
    // Without a watermark there is nothing to compare the rows with; the
    // client is told which key it forgot.
    const JsonValue* watermark = obj->find("last_update");
    if (watermark == nullptr) {
      FieldRequired(ctx, "last_update");
      return;
    }
    const QueryDef& q = Catalogue::Get().query(table->query);
    ChainState st = NewChain(q);
    // The watermark goes to the database as the text sent; the database
    // compares its date-times with it.
    AddFilter(st, SyncFilter(), BindText(*watermark));
    EmitRows(ctx, ctx.MyCon2(), q, st, table->keys);
  }
  ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

void CheckDescription(const SourceRead& read) {
  if (read.tables.empty()) throw std::runtime_error("a source-selected read without a table");
  for (std::size_t i = 0; i < read.tables.size(); ++i) {
    const SourceTable& t = read.tables[i];
    for (std::size_t j = 0; j < i; ++j)
      if (read.tables[j].source == t.source) throw std::runtime_error("source " + t.source + " listed twice");
    if (!Catalogue::Get().hasQuery(t.query)) throw std::runtime_error("source " + t.source + ": no query " + t.query);
    const QueryDef& q = Catalogue::Get().query(t.query);
    if (std::none_of(q.macros.begin(), q.macros.end(), [](const std::string& m) { return IEquals(m, "WHERE"); }))
      throw std::runtime_error(q.name + ": the watermark needs the WHERE macro");
    const auto columns = Catalogue::Get().columnsOf({q.schema, q.table});
    if (std::none_of(columns.begin(), columns.end(), [](const std::string& c) { return IEquals(c, "last_update"); }))
      throw std::runtime_error(q.name + ": the catalogue holds no last_update column for " + q.table);
  }
}

}  // namespace lumora
