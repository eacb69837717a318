#include "framework/shapes/RowPlan.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "framework/db/ConnectionPool.h"
#include "framework/json/Json.h"
#include "framework/shapes/Shapes.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

bool RowPlan::Fits(const RowCursor& cursor) const {
  if (cursor.columnCount() != columns.size()) return false;
  for (unsigned i = 0; i < cursor.columnCount(); ++i) {
    const std::string_view name = cursor.columnName(i);
    const std::string& mine = columns[i];
    if (name.size() != mine.size() || std::memcmp(name.data(), mine.data(), name.size()) != 0)
      return false;
  }
  return true;
}

std::shared_ptr<const RowPlan> MakeRowPlan(const QueryDef& q, const RowKeys& keys,
                                           const RowCursor& cursor) {
  auto plan = std::make_shared<RowPlan>();
  // Column names compare without regard to case; the first of a name counts.
  std::unordered_map<std::string, unsigned> byName;
  byName.reserve(cursor.columnCount() * 2);
  plan->columns.reserve(cursor.columnCount());
  for (unsigned i = 0; i < cursor.columnCount(); ++i) {
    plan->columns.emplace_back(cursor.columnName(i));
    byName.emplace(Lower(cursor.columnName(i)), i);
  }
  // Every declared field must be in the result, as the data module demands.
  for (const auto& f : q.fields)
    if (!byName.contains(Lower(f.name)))
      throw DbError(0, q.name + ": Field '" + f.name + "' not found");

  std::unordered_map<std::string, const FieldDef*> fields;
  fields.reserve(q.fields.size() * 2);
  for (const auto& f : q.fields) fields.emplace(Lower(f.name), &f);

  plan->slots.reserve(keys.keys().size());
  for (std::size_t i = 0; i < keys.keys().size(); ++i) {
    const EmitKey& k = keys.keys()[i];
    const auto found = fields.find(Lower(k.field));
    if (found == fields.end())
      throw std::logic_error(q.name + ": row key '" + k.key + "' reads no declared field");
    const FieldDef& f = *found->second;
    RowPlan::Slot s;
    s.prefix = plan->slots.empty() ? "" : ",";
    AppendJsonString(s.prefix, k.key);
    s.prefix += ':';
    s.prefixSize = s.prefix.size();
    s.prefix.append(RowPlan::kPrefixPad, ' ');
    s.column = byName.at(Lower(f.name));
    // Only a fixed-length column's trailing blanks are padding; a variable
    // length text is sent as stored, trailing blanks and all.
    s.type = f.type == FieldType::Text && !f.fixed ? FieldType::Memo : f.type;
    s.form = k.form;
    s.pattern = k.pattern;
    s.secret = k.secret;
    s.omitNull = k.omitNull;
    s.own = k.write ? static_cast<int>(i) : -1;
    if (!s.secret && s.own < 0 && s.form == Form::FieldText) {
      if (s.type == FieldType::Text)
        s.write = RowPlan::Slot::Write::TrimmedText;
      else if (s.type == FieldType::Memo || IsIntegerType(s.type))
        s.write = RowPlan::Slot::Write::Text;
    }
    plan->rowRoom += s.prefixSize + RowPlan::kPrefixPad + ValueBound(0, s.pattern.size());
    plan->slots.push_back(std::move(s));
  }
  return plan;
}

std::shared_ptr<const RowPlan> RowPlanCache::For(const QueryDef& q, const RowKeys& keys,
                                                 const RowCursor& cursor) {
  {
    std::lock_guard lock(mu_);
    for (const auto& [query, plan] : plans_)
      if (query == &q && plan->Fits(cursor)) return plan;
  }
  // A first read, or the result's columns changed (a table altered under a
  // "select *"): the plan is made for this result and kept for the next.
  auto plan = MakeRowPlan(q, keys, cursor);
  std::lock_guard lock(mu_);
  for (auto& [query, kept] : plans_) {
    if (query == &q) {
      kept = plan;
      return plan;
    }
  }
  plans_.emplace_back(&q, plan);
  return plan;
}

}  // namespace lumora
