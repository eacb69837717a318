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
