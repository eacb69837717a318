/*
 * Turns the date texts a client sends into the database's text under a DateRule. Read tries the
 * rule's dialects first, then acts on its style. DateCol and DateFilter put the rule into the
 * converter of a written column or a filter key, so the value is read where the shape converts it.
 * A written column may also get a derived value that looks the key up in the body itself.
 */
#include "framework/shapes/RequestDate.h"

#include <stdexcept>

#include "framework/util/Failure.h"
#include "framework/util/ValueForms.h"

namespace lumora {
namespace {

// An empty `stored` falls back on the database's default: a date alone for a date-only rule, a
// date and time otherwise.
std::string StoredPattern(const DateRule& rule) {
  if (!rule.stored.empty()) return rule.stored;
  return rule.dateOnly ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss";
}

}  // namespace

std::string DateRule::Read(std::string_view text, const std::string& key) const {
  // Each dialect is tried in the rule's order, and a time is looked for unless the rule is date
  // only. The first reading returns at once in the stored pattern.
  if (auto read = ReadDate(text, dialects, !dateOnly, StoredPattern(*this))) return *std::move(read);
  switch (style) {
    case DateStyle::UnreadableIsNow:
      return NowText();
    case DateStyle::Guarded:
    case DateStyle::Unguarded:
      break;
  }
  // The conversion error names the text as the month-first reader does.
  std::string reason;
  // The month-first reader runs here only for the text of its error. If it throws nothing,
  // `reason` stays empty.
  try {
    if (dateOnly)
      StrToDate(text);
    else
      StrToDateTime(text);
  } catch (const std::invalid_argument& e) {
    reason = MessageOf(e);
  }
  if (style == DateStyle::Unguarded) throw Whole<std::invalid_argument>(reason);
  // With WithReason, the message is the refusal's head followed by the error text. The key is
  // named only for NamingKey.
  throw Refusal(withReason ? refusal + reason : refusal, namesKey ? key : std::string());
}

std::string DateRule::NowText() const { return FormatDatePattern(Now(), StoredPattern(*this)); }

DateRule UnguardedDate() { return DateRule{}; }

DateRule GuardedDate(std::string message) {
  DateRule r;
  r.style = DateStyle::Guarded;
  r.refusal = std::move(message);
  return r;
}

DateRule UnreadableDateIsNow() {
  DateRule r;
  r.style = DateStyle::UnreadableIsNow;
  return r;
}

WriteCol DateCol(WriteCol col, const DateRule& rule) {
  const std::string key = col.key;
  col.Convert([rule, key](const JsonValue& v) { return rule.Read(BindText(v), key); });
  switch (rule.absent) {
    case DateRule::Absent::Fails:
      break;
    case DateRule::Absent::Now:
    case DateRule::Absent::Refused: {
      // The value is the route's own once the key may be missing.
      WriteCol derived = Derived(col.column, [rule, key](WebContext& ctx) -> std::optional<std::string> {
        const JsonValue* obj = ctx.JSONObj();
        const JsonValue* v = obj ? obj->find(key) : nullptr;
        if (v) return rule.Read(BindText(*v), key);
        // With the key missing, Now gives the clock's text and Refused gives a 422. The refusal's
        // own message wins over the default head plus "not found".
        if (rule.absent == DateRule::Absent::Now) return rule.NowText();
        throw Refusal(!rule.absentRefusal.empty() ? rule.absentRefusal
                                                  : rule.refusal + "JSON value '" + key + "' not found");
      });
      // The derived column keeps the plain column's condition for being written.
      derived.onlyWith = col.onlyWith;
      return derived;
    }
  }
  return col;
}

FilterKey DateFilter(FilterKey key, const DateRule& rule) {
  key.convert = [rule, name = key.key](const std::string& text) { return rule.Read(text, name); };
  return key;
}

}  // namespace lumora
