#include "framework/shapes/SourceRead.h"
#include "framework/util/TemolabsVAR.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/json/Json.h"

namespace lumora {
SourceTable Source(std::string source, std::string query, std::string_view keyList, KeyRule rule) {
  if (!Catalogue::Get().hasQuery(query))
    throw std::logic_error("source " + source + ": no query " + query + " in the catalogue");
  RowKeys keys = RowKeys::Keys(query, keyList, rule);
  return SourceTable{std::move(source), std::move(query), std::move(keys)};
}

namespace {

// The table a body asks for, or the key the field-required answer names;
// neither when no table has the source it names.
struct SourceChoice {
  const SourceTable* table = nullptr;
  const char* blankKey = nullptr;
};

SourceChoice ChooseSource(const SourceRead& read, const JsonValue* obj) {
  if (KeyHoldsBlankText(obj, "last_update")) return {nullptr, "last_update"};
  // The request's own source: compared exactly as sent (table names differ
  // in case only by mistake, and a near miss must not serve another table).
  if (!CekValidasiJsonKey(obj, "source")) return {};
  if (KeyHoldsBlankText(obj, "source")) return {nullptr, "source"};
  const std::string& cCek = obj->find("source")->text;
  for (const SourceTable& t : read.tables) {
    if (t.source != cCek) continue;
    // Without a watermark there is nothing to compare the rows with; the
    // client is told which key it forgot.
    if (obj->find("last_update") == nullptr) return {nullptr, "last_update"};
    return {&t, nullptr};
  }
  return {};
}

}  // namespace

void SourceSelectedRead(WebContext& ctx, const SourceRead& read) {
  if (!ReadFrame(ctx)) return;
  // A request without content is answered with no content at all, status
  // 200: clients poll with empty requests and expect nothing back.
  if (ctx.Request.body.empty()) return;
  ParseBody(ctx);  // JSON that is no object is the error page
  const JsonValue* obj = ctx.JSONObj();

  const SourceChoice choice = ChooseSource(read, obj);
  if (choice.blankKey) {
    FieldRequired(ctx, choice.blankKey);
    return;
  }
  if (const SourceTable* table = choice.table) {
    const JsonValue* watermark = obj->find("last_update");
    const QueryDef& q = Catalogue::Get().query(table->query);
    ChainState st = NewChain(q);
    // The watermark goes to the database as the text sent; the database
    // compares its date-times with it.
    AddFilter(st, SyncFilter(), BindText(*watermark));
    EmitRows(ctx, ctx.MyCon2(), q, st, table->keys);
  }
  ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

RequestClass ReachOf(const SourceRead& read, const JsonValue* body, const TableIndexes* indexes) {
  if (!body) return RequestClass::kBounded;  // answered with no content
  const SourceTable* table = ChooseSource(read, body).table;
  if (!table) return RequestClass::kBounded;
  const FilterKey watermark = SyncFilter();
  return ReachOfQuery(Catalogue::Get().query(table->query), indexes, {{watermark.column, watermark.op}}, true);
}

void CheckDescription(const SourceRead& read) {
  if (read.tables.empty()) throw std::runtime_error("a source-selected read without a table");
  for (std::size_t i = 0; i < read.tables.size(); ++i) {
    const SourceTable& t = read.tables[i];
    for (std::size_t j = 0; j < i; ++j)
      if (read.tables[j].source == t.source) throw std::runtime_error("source " + t.source + " listed twice");
    if (!Catalogue::Get().hasQuery(t.query)) throw std::runtime_error("source " + t.source + ": no query " + t.query);
    const QueryDef& q = Catalogue::Get().query(t.query);
    if (!IHolds(q.macros, "WHERE"))
      throw std::runtime_error(q.name + ": the watermark needs the WHERE macro");
    const auto columns = Catalogue::Get().columnsOf({q.schema, q.table});
    if (!IHolds(columns, "last_update"))
      throw std::runtime_error(q.name + ": the catalogue holds no last_update column for " + q.table);
  }
}

}  // namespace lumora
