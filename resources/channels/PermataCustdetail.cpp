// The partner bank's virtual-account customer details, permata.custdetail:
// GET /custdetail and /custdetail_or_by list them, PUT /custdetail changes the
// paid flag, the status or the last-update stamp of one record, POST
// /custdetail stores a whole record under its id (inserting it or overwriting
// the row that has that id).
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// Every column as field text, except the last change, which the channel reads
// day first.
ReadRoute CustdetailRead(std::vector<FilterKey> filters, std::string refusal) {
  return ReadRoute{
      .query = "MyQPerCustdetail",
      .filters = std::move(filters),
      .required = std::move(refusal),
      .keys = RowKeys::AllFields("MyQPerCustdetail").With("last_update (dd/mm/yyyy hh:nn:ss)"),
  };
}

std::string Flag(const JsonValue& v) { return BooleanBind(v); }

// The creation time, read month first.
const DateRule& CreationTime() {
  static const DateRule rule = GuardedDate("Invalid Parameter! Invalid date format.");
  return rule;
}

// Before the count: the creation time must be there and read, and the paid
// flag must be there and read as a boolean (else the error page).
void CustdetailConversions(WebContext& ctx) {
  const JsonValue* created = ctx.JSONObj()->find("created");
  if (!created) throw Refusal(CreationTime().refusal);
  CreationTime().Read(BindText(*created));
  const JsonValue* flag = ctx.JSONObj()->find("flg_bayar");
  if (!flag) throw Refusal("Invalid Parameter!", "flg_bayar");
  ReadBoolean(*flag);
}

}  // namespace

LUMORA_READ(Getcustdetail) {
  return CustdetailRead({VirtualAccountFilter(), SyncFilter(), SavingsAccountFilter()},
                        "Invalid Parameters: Must include vi_vanumber, last_update, or no_rekening.");
}

LUMORA_READ(Getcustdetail_or_by) {
  return CustdetailRead({VirtualAccountFilter(), SyncFilter()},
                        "Invalid Parameters: Must include vi_vanumber or last_update.");
}

LUMORA_WRITE(Updatecustdetail) {
  // Flags sent as JSON true/false are no key here; "true", "false", 1 and 0 are.
  return StrictUpdate("permata.custdetail", {Col("id")},
                      {Col("flg_bayar").Convert(Flag),
                       Col("status").Convert(Flag),
                       Col("last_update")});
}

LUMORA_WRITE(Createcustdetail) {
  return StrictUpsert("permata.custdetail", {Col("id")},
                      {Col("instcode"),
                       Col("vi_vanumber"),
                       Col("custname"),
                       Col("bill_amount"),
                       Col("vi_ccy"),
                       Col("instname"),
                       Col("no_rekening"),
                       Col("flg_bayar").Convert(Flag),
                       Col("bulan"),
                       Col("tahun"),
                       Col("tipe_data"),
                       Col("jenis_bayar"),
                       DateCol(Col("created"), CreationTime()),
                       Col("status").Convert(Flag),
                       // The channel's own last_update is not stored: the row
                       // tells when this server wrote it.
                       Stamped("last_update", "yyyy-mm-dd hh:nn:ss")})
      .Exempt("initial")
      .Check(CustdetailConversions);
}

}  // namespace lumora
