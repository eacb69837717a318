// The installment channel's payment log, ids.payment: GET /payment and
// /payment_or_by list it, POST /payment inserts a whole row as sent (no date
// is converted), PUT /payment changes columns of one row.
//
// The table spells its tracking reference Trackingref. GET /payment sends it
// as "TrackingRef" and POST reads the key TrackingRef; GET /payment_or_by and
// PUT use "Trackingref". Clients know both spellings.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

RowKeys PaymentKeys(const char* trackingKey) {
  return RowKeys::List({{"id", "id"},
                        {"TrxDateReq", "TrxDateReq", Form::DatePattern, "yyyy-mm-dd"},
                        {"TrxDateRes", "TrxDateRes", Form::DatePattern, "yyyy-mm-dd"},
                        {"PartnerID", "PartnerID"},
                        {"CustomerID", "CustomerID"},
                        {"TotalAmount", "TotalAmount"},
                        {"ReceiptCode", "ReceiptCode"},
                        {"RC", "RC"},
                        {"RCDesc", "RCDesc"},
                        {trackingKey, "Trackingref"},
                        {"SignatureReq", "SignatureReq"},
                        {"SignatureRes", "SignatureRes"},
                        {"CreateDate", "CreateDate", Form::DatePattern, "yyyy-mm-dd"},
                        {"LastDate", "LastDate", Form::DatePattern, "yyyy-mm-dd"},
                        {"flg_reversal", "flg_reversal"},
                        {"last_update", "last_update", Form::DatePattern, "yyyy-mm-dd hh:nn:ss"}});
}

}  // namespace

LUMORA_HANDLER(GetIdsPayment) {
  // Unlike the inquiry read, a blank id is refused and no filter is required.
  static const ReadRoute route{
      .query = "MyQIdsPayment",
      .filters = {Filter("id", "id", "cId"), SyncFilter()},
      .keys = PaymentKeys("TrackingRef"),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetIdsPayment_or_by) {
  // Only the watermark filters here; the refusal keeps the wording the
  // channel's clients know.
  static const ReadRoute route{
      .query = "MyQIdsPayment",
      .filters = {SyncFilter().FirstText(" WHERE `last_update` >= :cLast_update ")},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = PaymentKeys("Trackingref"),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(CreateIdsPayment) {
  static const WholeRowInsert insert{
      .lines = {"INSERT INTO ids.payment SET ", "`id` = :cId", ",TrxDateReq=:cTrxDateReq",
                ",TrxDateRes=:cTrxDateRes", ",PartnerID=:cPartnerID", ",CustomerID=:cCustomerID",
                ",TotalAmount=:cTotalAmount", ",ReceiptCode=:cReceiptCode", ",RC=:cRC", ",RCDesc=:cRCDesc",
                ",TrackingRef=:cTrackingRef", ",SignatureReq=:cSignatureReq", ",SignatureRes=:cSignatureRes",
                ",CreateDate=:cCreateDate", ",LastDate=:cLastDate", ",flg_reversal=:cFlgReversal",
                ",last_update=:cLast_update"},
      .params = {FromBody("cId", "id"), FromBody("cTrxDateReq", "TrxDateReq"),
                 FromBody("cTrxDateRes", "TrxDateRes"), FromBody("cPartnerID", "PartnerID"),
                 FromBody("cCustomerID", "CustomerID"), FromBody("cTotalAmount", "TotalAmount"),
                 FromBody("cReceiptCode", "ReceiptCode"), FromBody("cRC", "RC"), FromBody("cRCDesc", "RCDesc"),
                 FromBody("cTrackingRef", "TrackingRef"), FromBody("cSignatureReq", "SignatureReq"),
                 FromBody("cSignatureRes", "SignatureRes"), FromBody("cCreateDate", "CreateDate"),
                 FromBody("cLastDate", "LastDate"), FromBody("cFlgReversal", "flg_reversal"),
                 FromBody("cLast_update", "last_update")},
      // A blank reversal flag is a value the channel sends.
      .exemptKey = "flg_reversal",
      .refuseNotJson = true,
  };
  WholeRowInsertShape(ctx, insert);
}

LUMORA_HANDLER(UpdateIdsPayment) {
  // The signatures, the partner dates, the reversal flag and last_update
  // cannot be changed here. Without a column the answer is the 400, id or not.
  static const PartialUpdate update{
      .head = {"UPDATE ids.payment SET "},
      .rowKey = "id",
      .rowParam = "id",
      .where = " WHERE id = :id",
      .columns = {{"TrxDateReq", "TrxDateReq", "TrxDateReq = :TrxDateReq", ", TrxDateReq = :TrxDateReq"},
                  {"TrxDateRes", "TrxDateRes", "TrxDateRes = :TrxDateRes", ", TrxDateRes = :TrxDateRes"},
                  {"PartnerID", "PartnerID", "PartnerID = :PartnerID", ", PartnerID = :PartnerID"},
                  {"CustomerID", "CustomerID", "CustomerID = :CustomerID", ", CustomerID = :CustomerID"},
                  {"TotalAmount", "TotalAmount", "TotalAmount = :TotalAmount", ", TotalAmount = :TotalAmount"},
                  {"ReceiptCode", "ReceiptCode", "ReceiptCode = :ReceiptCode", ", ReceiptCode = :ReceiptCode"},
                  {"RC", "RC", "RC = :RC", ", RC = :RC"},
                  {"RCDesc", "RCDesc", "RCDesc = :RCDesc", ", RCDesc = :RCDesc"},
                  {"Trackingref", "Trackingref", "Trackingref = :Trackingref", ", Trackingref = :Trackingref"}},
      .noUpdate = "No Data Updated!",
      .refuseNotJson = true,
      .requireKeys = true,
      .keyWithColumnsOnly = true,
  };
  PartialUpdateShape(ctx, update);
}

}  // namespace lumora
