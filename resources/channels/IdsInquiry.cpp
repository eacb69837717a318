// The installment channel's inquiry log, ids.inquiry: GET /inquiry and
// /inquiry_or_by list it, POST /inquiry stores a whole row under its id
// (inserting it or overwriting the row with that id), PUT /inquiry changes
// columns of one row. Every value is stored as the channel sends it, except the
// two transaction times of POST, which are read month first.
#include "framework/shapes/Shapes.h"
#include "framework/util/DateParse.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// Both reads: the four partner dates without their time, the last change with it.
RowKeys InquiryKeys() {
  return RowKeys::AllFields("MyQIdsInquiry")
      .AsDate("yyyy-mm-dd", {"TrxDateReq", "TrxDateRes", "CreatDate", "LastDate"})
      .AsDate("yyyy-mm-dd hh:nn:ss", {"last_update"});
}

std::string TransactionTime(const JsonValue& v) { return MonthFirstDateTimeSQL(BindText(v)); }

// Before the count: both transaction times must read month first, the
// request's first.
void InquiryConversions(WebContext& ctx) {
  for (const char* key : {"TrxDateReq", "TrxDateRes"}) {
    const JsonValue* v = ctx.JSONObj()->find(key);
    DateTime d;
    if (!v || !TryStrToDateTime(BindText(*v), d))
      throw Refusal("Invalid Parameter! Invalid date format for " + std::string(key) + ".");
  }
}

// The values both branches of the upsert bind, in the order of their lines:
// each parameter is c + the column, from the same-named key.
std::vector<Bound> UpsertValues(bool insert) {
  std::vector<Bound> values{
      FromBody("cNoRekTabungan", "NoRekTabungan"),
      Converted("cTrxDateReq", "TrxDateReq", TransactionTime),
      Converted("cTrxDateRes", "TrxDateRes", TransactionTime),
      FromBody("cPartnerID", "PartnerID"),
      FromBody("cCustomerID", "CustomerID"),
      FromBody("cCustomerName", "CustomerName"),
      FromBody("cPoliceNo", "PoliceNo"),
      FromBody("cInstallmentPeriod", "InstallmentPeriod"),
      FromBody("cInstallmentNumber", "InstallmentNumber"),
      FromBody("cInstallmentAmount", "InstallmentAmount"),
      FromBody("cInstallmentPenalty", "InstallmentPenalty"),
      FromBody("cAdminFee", "AdminFee"),
      FromBody("cTotalAmt", "TotalAmt"),
      FromBody("cRC", "RC"),
      FromBody("cRCDesc", "RCDesc"),
      FromBody("cTrackingRef", "TrackingRef"),
      FromBody("cSignatureReq", "SignatureReq"),
      FromBody("cSignatureRes", "SignatureRes"),
      FromBody("cCreatDate", "CreatDate"),
      FromBody("cLastDate", "LastDate"),
      FromBody("cFlgReversal", "flg_reversal"),
      // Stored as received, like the partner dates.
      FromBody(insert ? "cLast_Update" : "cLast_update", "last_update"),
  };
  values.insert(insert ? values.begin() : values.end(), FromBody("cID", "id"));
  return values;
}

}  // namespace

LUMORA_HANDLER(GetIdsInquiry) {
  static const ReadRoute route{
      .query = "MyQIdsInquiry",
      .filters = {Filter("id", "id", "cId").IgnoreBlank(), SyncFilter()},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = InquiryKeys(),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetIdsInquiry_or_by) {
  // Only the watermark filters here; the refusal keeps the wording the
  // channel's clients know.
  static const ReadRoute route{
      .query = "MyQIdsInquiry",
      .filters = {SyncFilter().FirstText(" WHERE `last_update` >= :cLast_update ")},
      .required = "Invalid Parameters: Must include id or last_update.",
      .keys = InquiryKeys(),
  };
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(CreateIdsInquiry) {
  static const KeyUpsert upsert{
      .countSql = "SELECT COUNT(*) FROM ids.inquiry WHERE id = :cID",
      .countParams = {FromBody("cID", "id")},
      .updateLines = {"UPDATE ids.inquiry SET ", "`NoRekTabungan` = :cNoRekTabungan",
                      ",`TrxDateReq` = :cTrxDateReq", ",`TrxDateRes` = :cTrxDateRes", ",`PartnerID` = :cPartnerID",
                      ",`CustomerID` = :cCustomerID", ",`CustomerName` = :cCustomerName",
                      ",`PoliceNo` = :cPoliceNo", ",`InstallmentPeriod` = :cInstallmentPeriod",
                      ",`InstallmentNumber` = :cInstallmentNumber", ",`InstallmentAmount` = :cInstallmentAmount",
                      ",`InstallmentPenalty` = :cInstallmentPenalty", ",`AdminFee` = :cAdminFee",
                      ",`TotalAmt` = :cTotalAmt", ",`RC` = :cRC", ",`RCDesc` = :cRCDesc",
                      ",`TrackingRef` = :cTrackingRef", ",`SignatureReq` = :cSignatureReq",
                      ",`SignatureRes` = :cSignatureRes", ",`CreatDate` = :cCreatDate", ",`LastDate` = :cLastDate",
                      ",`flg_reversal` = :cFlgReversal", ",`last_update` = :cLast_update", "WHERE `id` = :cID"},
      .updateParams = UpsertValues(false),
      .insertLines = {"INSERT INTO ids.inquiry SET ", "`id` = :cID", ",`NoRekTabungan` = :cNoRekTabungan",
                      ",`TrxDateReq` = :cTrxDateReq", ",`TrxDateRes` = :cTrxDateRes", ",`PartnerID` = :cPartnerID",
                      ",`CustomerID` = :cCustomerID", ",`CustomerName` = :cCustomerName",
                      ",`PoliceNo` = :cPoliceNo", ",`InstallmentPeriod` = :cInstallmentPeriod",
                      ",`InstallmentNumber` = :cInstallmentNumber", ",`InstallmentAmount` = :cInstallmentAmount",
                      ",`InstallmentPenalty` = :cInstallmentPenalty", ",`AdminFee` = :cAdminFee",
                      ",`TotalAmt` = :cTotalAmt", ",`RC` = :cRC", ",`RCDesc` = :cRCDesc",
                      ",`TrackingRef` = :cTrackingRef", ",`SignatureReq` = :cSignatureReq",
                      ",`SignatureRes` = :cSignatureRes", ",`CreatDate` = :cCreatDate", ",`LastDate` = :cLastDate",
                      ",`flg_reversal` = :cFlgReversal", ",`last_update` = :cLast_Update"},
      .insertParams = UpsertValues(true),
      .sweep = true,
      .exemptKey = "initial",
      .lockKey = true,
      .conversions = InquiryConversions,
      .refuseNotJson = true,
      .requireKeys = true,
  };
  KeyUpsertShape(ctx, upsert);
}

LUMORA_HANDLER(UpdateIdsInquiry) {
  // Neither id nor last_update can be changed here.
  static const PartialUpdate update{
      .head = {"UPDATE ids.inquiry SET "},
      .rowKey = "id",
      .rowParam = "cID",
      .where = " WHERE id = :cID",
      .columns = {{"NoRekTabungan", "cNoRekTabungan", "NoRekTabungan=:cNoRekTabungan", ""},
                  {"TrxDateReq", "cTrxDateReq", "TrxDateReq=:cTrxDateReq", ",TrxDateReq=:cTrxDateReq"},
                  {"TrxDateRes", "cTrxDateRes", "TrxDateRes=:cTrxDateRes", ",TrxDateRes=:cTrxDateRes"},
                  {"PartnerID", "cPartnerID", "PartnerID=:cPartnerID", ",PartnerID=:cPartnerID"},
                  {"CustomerID", "cCustomerID", "CustomerID=:cCustomerID", ",CustomerID=:cCustomerID"},
                  {"CustomerName", "cCustomerName", "CustomerName=:cCustomerName", ",CustomerName=:cCustomerName"},
                  {"PoliceNo", "cPoliceNo", "PoliceNo=:cPoliceNo", ",PoliceNo=:cPoliceNo"},
                  {"InstallmentPeriod", "nInstallmentPeriod", "InstallmentPeriod=:nInstallmentPeriod",
                   ",InstallmentPeriod=:nInstallmentPeriod"},
                  {"InstallmentNumber", "nInstallmentNumber", "InstallmentNumber=:nInstallmentNumber",
                   ",InstallmentNumber=:nInstallmentNumber"},
                  {"InstallmentAmount", "nInstallmentAmount", "InstallmentAmount=:nInstallmentAmount",
                   ",InstallmentAmount=:nInstallmentAmount"},
                  {"InstallmentPenalty", "nInstallmentPenalty", "InstallmentPenalty=:nInstallmentPenalty",
                   ",InstallmentPenalty=:nInstallmentPenalty"},
                  {"AdminFee", "nAdminFee", "AdminFee=:nAdminFee", ",AdminFee=:nAdminFee"},
                  {"TotalAmt", "nTotalAmt", "TotalAmt=:nTotalAmt", ",TotalAmt=:nTotalAmt"},
                  {"RC", "cRC", "RC=:cRC", ",RC=:cRC"},
                  {"RCDesc", "cRCDesc", "RCDesc=:cRCDesc", ",RCDesc=:cRCDesc"},
                  {"TrackingRef", "cTrackingRef", "TrackingRef=:cTrackingRef", ",TrackingRef=:cTrackingRef"},
                  {"SignatureReq", "cSignatureReq", "SignatureReq=:cSignatureReq", ",SignatureReq=:cSignatureReq"},
                  {"SignatureRes", "cSignatureRes", "SignatureRes=:cSignatureRes", ",SignatureRes=:cSignatureRes"},
                  {"CreatDate", "cCreatDate", "CreatDate=:cCreatDate", ",CreatDate=:cCreatDate"},
                  {"LastDate", "cLastDate", "LastDate=:cLastDate", ",LastDate=:cLastDate"},
                  {"flg_reversal", "cFlgReversal", "flg_reversal=:cFlgReversal", ",flg_reversal=:cFlgReversal"}},
      .noUpdate = "There is no Updated Data!",
      .refuseNotJson = true,
      .requireKeys = true,
  };
  PartialUpdateShape(ctx, update);
}

}  // namespace lumora
