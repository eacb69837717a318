// The partner bank's bill payment requests, permata.paybillreq: GET
// /paybillreq lists them, PUT /paybillreq changes any of fourteen columns of
// one row as sent, POST /paybillreq inserts a whole row, reading the
// transaction time and the payment date month first and the paid flag as
// True, False or a number.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {

LUMORA_READ(Getpaybillreq) {
  return {
      .query = "MyQPaybillreq",
      .filters = {VirtualAccountFilter(), SyncFilter()},
      .keys = RowKeys::AllFields("MyQPaybillreq").With("last_update (dd/mm/yyyy hh:nn:ss)"),
  };
}

LUMORA_WRITE(Updatepaybillreq) {
  return StrictUpdate("permata.paybillreq", {Col("id")},
                      Cols({"instcode", "vi_vanumber", "vi_traceno", "vi_trndate", "bill_amount", "vi_ccy",
                            "vi_delchannel", "bulan", "tahun", "trans_id_source", "flg_bayar", "date",
                            "paymentRequestId", "hashedSourceAccountNo"}));
}

LUMORA_WRITE(Createpaybillreq) {
  // Bound in the order of the columns: the first value that fails answers,
  // a converted one with its own message followed by the failure's.
  return StrictInsert(
             "permata.paybillreq",
             {Col("id"), Col("instcode"), Col("vi_vanumber"), Col("vi_traceno"),
              DateCol(Col("vi_trndate"), UnguardedDate())
                  .Refuse("Invalid Parameter! Invalid date format in vi_trndate: "),
              Col("bill_amount"), Col("vi_ccy"), Col("vi_delchannel"), Col("bulan"), Col("tahun"), Col("trans_id_source"),
              Col("flg_bayar").Convert(FlgBayarBind).Refuse("Invalid Parameter! Invalid value for flg_bayar: "),
              DateCol(Col("date"), UnguardedDate().DateOnly())
                  .Refuse("Invalid Parameter! Invalid date format in date: "),
              Col("paymentRequestId"), Col("hashedSourceAccountNo")});
}

}  // namespace lumora
