// The installment channel's inquiry log, ids.inquiry: GET /inquiry and
// /inquiry_or_by list it, POST /inquiry stores a whole row under its id
// (inserting it or overwriting the row with that id), PUT /inquiry changes
// columns of one row. Every value is stored as the channel sends it, except the
// two transaction times of POST, which are read month first.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// Both reads: the four partner dates without their time, the last change with it.
RowKeys InquiryKeys() {
  return RowKeys::AllFields("MyQIdsInquiry")
      .With("TrxDateReq (D), TrxDateRes (D), CreatDate (D), LastDate (D), last_update (T)");
}

// A transaction time, read month first.
DateRule TransactionTime(const std::string& key) {
  return GuardedDate("Invalid Parameter! Invalid date format for " + key + ".");
}

// Before the count: both transaction times must be there and read, the
// request's first.
void InquiryConversions(WebContext& ctx) {
  for (const std::string key : {"TrxDateReq", "TrxDateRes"}) {
    const JsonValue* v = ctx.JSONObj()->find(key);
    if (!v) throw Refusal(TransactionTime(key).refusal);
    TransactionTime(key).Read(BindText(*v));
  }
}

// The columns both writes take from the body, in the statement's order.
std::vector<WriteCol> InquiryColumns() {
  return Cols({"NoRekTabungan", "TrxDateReq", "TrxDateRes", "PartnerID", "CustomerID", "CustomerName", "PoliceNo",
               "InstallmentPeriod", "InstallmentNumber", "InstallmentAmount", "InstallmentPenalty", "AdminFee",
               "TotalAmt", "RC", "RCDesc", "TrackingRef", "SignatureReq", "SignatureRes", "CreatDate", "LastDate",
               "flg_reversal"});
}

}  // namespace

LUMORA_READ(GetIdsInquiry) {
  return {
      .query = "MyQIdsInquiry",
      .filters = {Filter("id").IgnoreBlank(), SyncFilter()},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = InquiryKeys(),
  };
}

LUMORA_READ(GetIdsInquiry_or_by) {
  // Only the watermark filters here; the refusal keeps the wording the
  // channel's clients know.
  return {
      .query = "MyQIdsInquiry",
      .filters = {SyncFilter()},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = InquiryKeys(),
  };
}

LUMORA_WRITE(CreateIdsInquiry) {
  // Both branches write every column as sent but the transaction times;
  // last_update too is stored as received, like the partner dates.
  std::vector<WriteCol> columns = InquiryColumns();
  for (WriteCol& c : columns)
    if (c.key == "TrxDateReq" || c.key == "TrxDateRes") c = DateCol(c, TransactionTime(c.key));
  columns.push_back(Col("last_update"));
  return StrictUpsert("ids.inquiry", {Col("id")}, std::move(columns)).Exempt("initial").Check(InquiryConversions);
}

LUMORA_WRITE(UpdateIdsInquiry) {
  // Neither id nor last_update can be changed here.
  return StrictUpdate("ids.inquiry", {Col("id")}, InquiryColumns());
}

}  // namespace lumora
