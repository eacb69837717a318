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
const ReadRoute& GetbillRead() {
  static const ReadRoute route{
      .query = "MyQGetbill",
      .filters = VirtualAccountFilters(true),
      .required = "Invalid Parameters: Must include vi_vanumber, last_update, or no_rekening.",
      // The status travels under a lower-case key; the last change is read day first.
      .keys = RowKeys::List({{"id", "id"},
                             {"instcode", "instcode"},
                             {"vi_vanumber", "vi_vanumber"},
                             {"vi_traceno", "vi_traceno"},
                             {"vi_trndate", "vi_trndate"},
                             {"vi_delchannel", "vi_delchannel"},
                             {"bulan", "bulan"},
                             {"tahun", "tahun"},
                             {"inquiryRequestId", "inquiryRequestId"},
                             {"status", "STATUS"},
                             {"last_update", "last_update", Form::DatePattern, "dd/mm/yyyy hh:nn:ss"}}),
  };
  return route;
}

// "31/12/2024 23:59:59" as the database reads it, "2024-12-31 23:59:59".
std::string TransactionTime(const std::string& sent) {
  auto text = DayFirstDateTime(sent);
  if (!text) throw Refusal("Invalid Date Format!");
  return *text;
}

}  // namespace

LUMORA_HANDLER(Getgetbill) { FilteredTableRead(ctx, GetbillRead()); }

LUMORA_HANDLER(GetGetbill_or_by) { FilteredTableRead(ctx, GetbillRead()); }

LUMORA_HANDLER(Updategetbill) {
  static const PartialUpdate update{
      .head = {"UPDATE permata.getbill SET "},
      .rowKey = "id",
      .rowParam = "cId",
      .where = " WHERE id = :cId",
      .columns = {{"instcode", "cInstCode", "instcode=:cInstCode", ""},
                  {"vi_trndate", "dViTrndate", "vi_trndate=:dViTrndate", ",vi_trndate=:dViTrndate", false,
                   [](const std::string& text) {
                     DateTime d;
                     if (!TryStrToDateTime(text, d)) throw Refusal("Invalid DateTime Format!", "vi_trndate");
                     return FormatDatePattern(d, "yyyy-mm-dd hh:nn:ss");
                   }}},
      .noUpdate = "There is no Updated Data!",
      .refuseNotJson = true,
      .requireKeys = true,
  };
  PartialUpdateShape(ctx, update);
}

LUMORA_HANDLER(Creategetbill) {
  static const WholeRowInsert insert{
      .lines = {"INSERT INTO permata.getbill SET ", "`id` = :cId", ",instcode=:cInstcode",
                ",vi_vanumber=:cViVanumber", ",vi_traceno=:cViTraceno", ",vi_trndate=:cViTrndate",
                ",vi_delchannel=:cViDelchannel", ",bulan=:cBulan", ",tahun=:cTahun",
                ",inquiryRequestId=:cInquiryRequestId", ",STATUS=:cStatus"},
      .params = {FromBody("cId", "id"), FromBody("cInstcode", "instcode"),
                 FromBody("cViVanumber", "vi_vanumber"), FromBody("cViTraceno", "vi_traceno"),
                 Converted("cViTrndate", "vi_trndate",
                           [](const JsonValue& v) { return TransactionTime(BindText(v)); }),
                 FromBody("cViDelchannel", "vi_delchannel"), FromBody("cBulan", "bulan"),
                 FromBody("cTahun", "tahun"), FromBody("cInquiryRequestId", "inquiryRequestId"),
                 // Written from the key STATUS, unlike the read's key status.
                 FromBody("cStatus", "STATUS")},
      .exemptKey = "initial",
      // The transaction time's shape is checked before any value is bound.
      .conversions = [](WebContext& ctx) { TransactionTime(BodyBindValue(ctx, "vi_trndate")); },
      .refuseNotJson = true,
  };
  WholeRowInsertShape(ctx, insert);
}

}  // namespace lumora
