#include "framework/shapes/RequestDate.h"

#include <stdexcept>

#include "framework/util/DateParse.h"
#include "framework/util/ValueForms.h"

namespace lumora {

std::string DateRule::Read(std::string_view text) const {
  DateTime d;
  bool read = dateOnly ? TryStrToDate(text, d) : TryStrToDateTime(text, d);
  if (!read && yearFirstToo) read = TryStrToDateYearFirst(text, !dateOnly, d);
  if (!read) {
    switch (style) {
      case DateStyle::UnreadableIsNow:
        d = Now();
        break;
      case DateStyle::Guarded:
      case DateStyle::Unguarded: {
        // The conversion error names the text as the month-first reader does.
        std::string reason;
        try {
          if (dateOnly)
            StrToDate(text);
          else
            StrToDateTime(text);
        } catch (const std::invalid_argument& e) {
          reason = e.what();
        }
        if (style == DateStyle::Unguarded) throw std::invalid_argument(reason);
        throw Refusal(withReason ? refusal + reason : refusal);
      }
    }
  }
  return FormatDatePattern(d, dateOnly ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss");
}

std::function<std::string(const std::string&)> DateRule::Converter() const {
  return [rule = *this](const std::string& text) { return rule.Read(text); };
}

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
  col.Convert([rule](const JsonValue& v) { return rule.Read(BindText(v)); });
  switch (rule.absent) {
    case DateRule::Absent::Fails:
      break;
    case DateRule::Absent::Now:
    case DateRule::Absent::Refused: {
      // The value is the route's own once the key may be missing.
      const std::string key = col.key;
      WriteCol derived = Derived(col.column, [rule, key](WebContext& ctx) -> std::optional<std::string> {
        const JsonValue* obj = ctx.JSONObj();
        const JsonValue* v = obj ? obj->find(key) : nullptr;
        if (v) return rule.Read(BindText(*v));
        if (rule.absent == DateRule::Absent::Now)
          return FormatDatePattern(Now(), rule.dateOnly ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss");
        throw Refusal(!rule.absentRefusal.empty() ? rule.absentRefusal
                                                  : rule.refusal + "JSON value '" + key + "' not found");
      });
      derived.onlyWith = col.onlyWith;
      return derived;
    }
  }
  return col;
}

FilterKey DateFilter(FilterKey key, const DateRule& rule) {
  key.convert = rule.Converter();
  return key;
}

}  // namespace lumora
