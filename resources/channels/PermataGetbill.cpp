// The partner bank's virtual-account bill inquiries, permata.getbill: GET
// /getbill and /getbill_or_by list them, PUT /getbill changes the institution
// code or the transaction time of one row, POST /getbill inserts a whole row.
//
// The two writes take the transaction time in different orders: PUT reads it
// month first as most request dates, POST gets it day first from the channel
// and rebuilds it as year-month-day for the database.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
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
                  .With("status <- STATUS, last_update (dd/mm/yyyy hh:nn:ss)"),
  };
}

// The transaction time as the channel sends it, day first: "31/12/2024
// 23:59:59" goes to the database as "2024-12-31 23:59:59".
const DateRule& BillTime() {
  static const DateRule rule = GuardedDate("Invalid Date Format!").DayFirstAsSent();
  return rule;
}

}  // namespace

LUMORA_READ(Getgetbill) { return GetbillRead(); }

LUMORA_READ(GetGetbill_or_by) { return GetbillRead(); }

LUMORA_WRITE(Updategetbill) {
  return StrictUpdate("permata.getbill", {Col("id")},
                      {Col("instcode"),
                       // A request date, read month first as most request dates.
                       DateCol(Col("vi_trndate"), GuardedDate("Invalid DateTime Format!").NamingKey())});
}

LUMORA_WRITE(Creategetbill) {
  return StrictInsert("permata.getbill",
                      {Col("id"), Col("instcode"), Col("vi_vanumber"),
                       Col("vi_traceno"),
                       DateCol(Col("vi_trndate"), BillTime()),
                       Col("vi_delchannel"), Col("bulan"), Col("tahun"),
                       Col("inquiryRequestId"),
                       // Written from the key STATUS, unlike the read's key status.
                       Col("STATUS")})
      // The transaction time's shape is checked before any value is bound.
      .Check([](WebContext& ctx) { BillTime().Read(BodyBindValue(ctx, "vi_trndate")); });
}

}  // namespace lumora
