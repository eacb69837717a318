// The partner bank's bill payment requests, permata.paybillreq: GET
// /paybillreq lists them, PUT /paybillreq changes any of fourteen columns of
// one row as sent, POST /paybillreq inserts a whole row, reading the
// transaction time and the payment date month first and the paid flag as
// True, False or a number.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// A value the insert converts, refused with its own message followed by the
// conversion error's text; a missing key is refused the same way.
Bound Guarded(std::string param, std::string key, std::string message,
              std::string (*convert)(const JsonValue&)) {
  return Derived(std::move(param),
                 [key = std::move(key), message = std::move(message),
                  convert](WebContext& ctx) -> std::optional<std::string> {
                   try {
                     const JsonValue* v = ctx.JSONObj()->find(key);
                     if (!v) throw std::invalid_argument("JSON value '" + key + "' not found");
                     return convert(*v);
                   } catch (const std::exception& e) {
                     throw Refusal(message + e.what());
                   }
                 });
}

std::string TransactionTime(const JsonValue& v) { return MonthFirstDateTimeSQL(BindText(v)); }
std::string PaymentDate(const JsonValue& v) { return MonthFirstDateSQL(BindText(v)); }

}  // namespace

LUMORA_HANDLER(Getpaybillreq) {
  static const ReadRoute route{
      .query = "MyQPaybillreq",
      .filters = VirtualAccountFilters(false),
      .keys = RowKeys::AllFields("MyQPaybillreq").AsDate("dd/mm/yyyy hh:nn:ss", {"last_update"}),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(Updatepaybillreq) {
  static const PartialUpdate update{
      .head = {"UPDATE permata.paybillreq SET "},
      .rowKey = "id",
      .rowParam = "cId",
      .where = " WHERE id = :cId",
      .columns = {{"instcode", "cInstCode", "instcode = :cInstCode", ""},
                  {"vi_vanumber", "cViVanumber", "vi_vanumber = :cViVanumber", ", vi_vanumber = :cViVanumber"},
                  {"vi_traceno", "cViTraceNo", "vi_traceno = :cViTraceNo", ", vi_traceno = :cViTraceNo"},
                  {"vi_trndate", "cViTrnDate", "vi_trndate = :cViTrnDate", ", vi_trndate = :cViTrnDate"},
                  {"bill_amount", "nBillAmount", "bill_amount = :nBillAmount", ", bill_amount = :nBillAmount"},
                  {"vi_ccy", "cViCCY", "vi_ccy = :cViCCY", ", vi_ccy = :cViCCY"},
                  {"vi_delchannel", "cViDelChannel", "vi_delchannel = :cViDelChannel",
                   ", vi_delchannel = :cViDelChannel"},
                  {"bulan", "nBulan", "bulan = :nBulan", ", bulan = :nBulan"},
                  {"tahun", "nTahun", "tahun = :nTahun", ", tahun = :nTahun"},
                  {"trans_id_source", "cTransIdSource", "trans_id_source = :cTransIdSource",
                   ", trans_id_source = :cTransIdSource"},
                  {"flg_bayar", "nFlgBayar", "flg_bayar = :nFlgBayar", ", flg_bayar = :nFlgBayar"},
                  {"date", "dDate", "date = :dDate", ", date = :dDate"},
                  {"paymentRequestId", "cPaymentRequestId", "paymentRequestId = :cPaymentRequestId",
                   ", paymentRequestId = :cPaymentRequestId"},
                  {"hashedSourceAccountNo", "cHashedSourceAccountNo",
                   "hashedSourceAccountNo = :cHashedSourceAccountNo",
                   ", hashedSourceAccountNo = :cHashedSourceAccountNo"}},
      .noUpdate = "There is no Updated Data!",
      .refuseNotJson = true,
      .requireKeys = true,
  };
  PartialUpdateShape(ctx, update);
}

LUMORA_HANDLER(Createpaybillreq) {
  static const WholeRowInsert insert{
      .lines = {"INSERT INTO permata.paybillreq SET ", "`id` = :cID", ",`instcode` = :cInstCode",
                ",`vi_vanumber` = :cViVANumber", ",`vi_traceno` = :cViTraceNo", ",`vi_trndate` = :cViTrnDate",
                ",`bill_amount` = :cBillAmount", ",`vi_ccy` = :cViCCY", ",`vi_delchannel` = :cViDelChannel",
                ",`bulan` = :cBulan", ",`tahun` = :cTahun", ",`trans_id_source` = :cTransIDSource",
                ",`flg_bayar` = :cFlgBayar", ",`date` = :cDate", ",`paymentRequestId` = :cPaymentRequestId",
                ",`hashedSourceAccountNo` = :cHashedSourceAccountNo"},
      // Bound in the order of the lines: the first value that fails answers.
      .params = {FromBody("cID", "id"), FromBody("cInstCode", "instcode"),
                 FromBody("cViVANumber", "vi_vanumber"), FromBody("cViTraceNo", "vi_traceno"),
                 Guarded("cViTrnDate", "vi_trndate", "Invalid Parameter! Invalid date format in vi_trndate: ",
                         TransactionTime),
                 FromBody("cBillAmount", "bill_amount"), FromBody("cViCCY", "vi_ccy"),
                 FromBody("cViDelChannel", "vi_delchannel"), FromBody("cBulan", "bulan"),
                 FromBody("cTahun", "tahun"), FromBody("cTransIDSource", "trans_id_source"),
                 Guarded("cFlgBayar", "flg_bayar", "Invalid Parameter! Invalid value for flg_bayar: ",
                         FlgBayarBind),
                 Guarded("cDate", "date", "Invalid Parameter! Invalid date format in date: ", PaymentDate),
                 FromBody("cPaymentRequestId", "paymentRequestId"),
                 FromBody("cHashedSourceAccountNo", "hashedSourceAccountNo")},
      .exemptKey = "initial",
      .refuseNotJson = true,
  };
  WholeRowInsertShape(ctx, insert);
}

}  // namespace lumora
