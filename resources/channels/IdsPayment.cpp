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

RowKeys PaymentKeys(const std::string& trackingKey) {
  return RowKeys::Keys("MyQIdsPayment",
                       "id, TrxDateReq (D), TrxDateRes (D), PartnerID, CustomerID, TotalAmount, ReceiptCode, RC, "
                       "RCDesc, " + trackingKey + " <- Trackingref, SignatureReq, SignatureRes, CreateDate (D), "
                       "LastDate (D), flg_reversal, last_update (T)");
}

}  // namespace

LUMORA_READ(GetIdsPayment) {
  // Unlike the inquiry read, a blank id is refused and no filter is required.
  return {
      .query = "MyQIdsPayment",
      .filters = {Filter("id"), SyncFilter()},
      .keys = PaymentKeys("TrackingRef"),
  };
}

LUMORA_READ(GetIdsPayment_or_by) {
  // Only the watermark filters here; the refusal keeps the wording the
  // channel's clients know.
  return {
      .query = "MyQIdsPayment",
      .filters = {SyncFilter()},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = PaymentKeys("Trackingref"),
  };
}

LUMORA_WRITE(CreateIdsPayment) {
  // Every column as sent, dates included.
  return StrictInsert("ids.payment",
                      Cols({"id", "TrxDateReq", "TrxDateRes", "PartnerID", "CustomerID", "TotalAmount", "ReceiptCode",
                            "RC", "RCDesc", "TrackingRef", "SignatureReq", "SignatureRes", "CreateDate", "LastDate",
                            "flg_reversal", "last_update"}))
      // A blank reversal flag is a value the channel sends.
      .Exempt("flg_reversal");
}

LUMORA_WRITE(UpdateIdsPayment) {
  // The signatures, the partner dates, the reversal flag and last_update
  // cannot be changed here. Without a column the answer is the 400, id or not.
  return StrictUpdate("ids.payment", {Col("id")},
                      Cols({"TrxDateReq", "TrxDateRes", "PartnerID", "CustomerID", "TotalAmount", "ReceiptCode",
                            "RC", "RCDesc", "Trackingref"}))
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
