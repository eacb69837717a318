// The partner bank's virtual-account bill inquiries, permata.getbill: GET
// /getbill and /getbill_or_by list them, PUT /getbill changes the institution
// code or the transaction time of one row, POST /getbill inserts a whole row.
//
// The two writes take the transaction time in different orders: PUT reads it
// month first as every request date, POST gets it day first from the channel
// and rebuilds it as year-month-day for the database.
#include "framework/shapes/Shapes.h"
#include "framework/util/DateParse.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// Both reads alike, refusal included.
ReadRoute GetbillRead() {
  return {
      .query = "MyQGetbill",
      .filters = {VirtualAccountFilter(), SyncFilter(), SavingsAccountFilter()},
      .required = "Invalid Parameters: Must include vi_vanumber, last_update, or no_rekening.",
      // The status travels under a lower-case key; the last change is read day first.
      .keys = RowKeys::AllFields("MyQGetbill")
                  .Rename("STATUS", "status")
                  .AsDate("dd/mm/yyyy hh:nn:ss", {"last_update"}),
  };
}

// "31/12/2024 23:59:59" as the database reads it, "2024-12-31 23:59:59".
std::string TransactionTime(const std::string& sent) {
  auto text = DayFirstDateTime(sent);
  if (!text) throw Refusal("Invalid Date Format!");
  return *text;
}

// A request date, read month first as every request date.
std::string RequestTime(const JsonValue& v) {
  DateTime d;
  if (!TryStrToDateTime(BindText(v), d)) throw Refusal("Invalid DateTime Format!", "vi_trndate");
  return FormatDatePattern(d, "yyyy-mm-dd hh:nn:ss");
}

}  // namespace

LUMORA_READ(Getgetbill) { return GetbillRead(); }

LUMORA_READ(GetGetbill_or_by) { return GetbillRead(); }

LUMORA_WRITE(Updategetbill) {
  return StrictUpdate("permata.getbill", {Col("id")},
                      {Col("instcode"), Col("vi_trndate").Convert(RequestTime)});
}

LUMORA_WRITE(Creategetbill) {
  return StrictInsert("permata.getbill",
                      {Col("id"), Col("instcode"), Col("vi_vanumber"),
                       Col("vi_traceno"),
                       Col("vi_trndate").Convert([](const JsonValue& v) {
                         return TransactionTime(BindText(v));
                       }),
                       Col("vi_delchannel"), Col("bulan"), Col("tahun"),
                       Col("inquiryRequestId"),
                       // Written from the key STATUS, unlike the read's key status.
                       Col("STATUS")})
      // The transaction time's shape is checked before any value is bound.
      .Check([](WebContext& ctx) { TransactionTime(BodyBindValue(ctx, "vi_trndate")); });
}

}  // namespace lumora
