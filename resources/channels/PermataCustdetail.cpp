// The partner bank's virtual-account customer details, permata.custdetail:
// GET /custdetail and /custdetail_or_by list them, PUT /custdetail changes the
// paid flag, the status or the last-update stamp of one record, POST
// /custdetail stores a whole record under its id (inserting it or overwriting
// the row that has that id).
#include "framework/shapes/Shapes.h"
#include "framework/util/DateParse.h"
#include "framework/webmodule/Handlers.h"
#include "resources/channels/Channels.h"

namespace lumora {
namespace {

// Every column as field text, except the last change, which the channel reads
// day first.
ReadRoute CustdetailRead(bool withAccount, std::string refusal) {
  return ReadRoute{
      .query = "MyQPerCustdetail",
      .filters = VirtualAccountFilters(withAccount),
      .required = std::move(refusal),
      .keys = RowKeys::AllFields("MyQPerCustdetail").AsDate("dd/mm/yyyy hh:nn:ss", {"last_update"}),
  };
}

std::string FlagBind(const std::string& text) { return BooleanBind(std::string_view(text)); }

// The values both branches of the upsert bind, in the order of their lines;
// the insert names the id first, the update last (in its WHERE).
std::vector<Bound> UpsertValues(bool idFirst) {
  auto flag = [](const JsonValue& v) { return BooleanBind(v); };
  std::vector<Bound> values{
      FromBody("cInstCode", "instcode"),
      FromBody("cViVANumber", "vi_vanumber"),
      FromBody("cCustName", "custname"),
      FromBody("cBillAmount", "bill_amount"),
      FromBody("cViCCY", "vi_ccy"),
      FromBody("cInstName", "instname"),
      FromBody("cNoRekening", "no_rekening"),
      Converted("cFlgBayar", "flg_bayar", flag),
      FromBody("cBulan", "bulan"),
      FromBody("cTahun", "tahun"),
      FromBody("cTipeData", "tipe_data"),
      FromBody("cJenisBayar", "jenis_bayar"),
      Converted("cCreated", "created", [](const JsonValue& v) { return MonthFirstDateTimeSQL(BindText(v)); }),
      Converted("cStatus", "status", flag),
      // The channel's own last_update is not stored: the row tells when this server wrote it.
      Stamped("cLastUpdate", "yyyy-mm-dd hh:nn:ss"),
  };
  values.insert(idFirst ? values.begin() : values.end(), FromBody("cID", "id"));
  return values;
}

// Before the count: the creation time must read month first, and the paid
// flag must be there and read as a boolean (else the error page).
void CustdetailConversions(WebContext& ctx) {
  const JsonValue* created = ctx.JSONObj()->find("created");
  DateTime d;
  if (!created || !TryStrToDateTime(BindText(*created), d))
    throw Refusal("Invalid Parameter! Invalid date format.");
  const JsonValue* flag = ctx.JSONObj()->find("flg_bayar");
  if (!flag) throw Refusal("Invalid Parameter!", "flg_bayar");
  ReadBoolean(*flag);
}

}  // namespace

LUMORA_HANDLER(Getcustdetail) {
  static const ReadRoute route =
      CustdetailRead(true, "Invalid Parameters: Must include vi_vanumber, last_update, or no_rekening.");
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(Getcustdetail_or_by) {
  static const ReadRoute route =
      CustdetailRead(false, "Invalid Parameters: Must include vi_vanumber or last_update.");
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(Updatecustdetail) {
  // Flags sent as JSON true/false are no key here; "true", "false", 1 and 0 are.
  static const PartialUpdate update{
      .head = {"UPDATE permata.custdetail SET "},
      .rowKey = "id",
      .rowParam = "cId",
      .where = " WHERE id = :cId",
      .columns = {{"flg_bayar", "nFlgBayar", "flg_bayar=:nFlgBayar", ",flg_bayar=:nFlgBayar", false, FlagBind},
                  {"status", "cStatus", "status=:cStatus", ",status=:cStatus", false, FlagBind},
                  {"last_update", "cLastUpdate", "last_update=:cLastUpdate", ",last_update=:cLastUpdate"}},
      .noUpdate = "There is no Updated Data!",
      .refuseNotJson = true,
      .requireKeys = true,
  };
  PartialUpdateShape(ctx, update);
}

LUMORA_HANDLER(Createcustdetail) {
  static const KeyUpsert upsert{
      .countSql = "SELECT COUNT(*) FROM permata.custdetail WHERE id = :cID",
      .countParams = {FromBody("cID", "id")},
      .updateLines = {"UPDATE permata.custdetail SET ", "`instcode` = :cInstCode",
                      ",`vi_vanumber` = :cViVANumber", ",`custname` = :cCustName",
                      ",`bill_amount` = :cBillAmount", ",`vi_ccy` = :cViCCY", ",`instname` = :cInstName",
                      ",`no_rekening` = :cNoRekening", ",`flg_bayar` = :cFlgBayar", ",`bulan` = :cBulan",
                      ",`tahun` = :cTahun", ",`tipe_data` = :cTipeData", ",`jenis_bayar` = :cJenisBayar",
                      ",`created` = :cCreated", ",`status` = :cStatus", ",`last_update` = :cLastUpdate",
                      "WHERE `id` = :cID"},
      .updateParams = UpsertValues(false),
      .insertLines = {"INSERT INTO permata.custdetail SET ", "`id` = :cID", ",`instcode` = :cInstCode",
                      ",`vi_vanumber` = :cViVANumber", ",`custname` = :cCustName",
                      ",`bill_amount` = :cBillAmount", ",`vi_ccy` = :cViCCY", ",`instname` = :cInstName",
                      ",`no_rekening` = :cNoRekening", ",`flg_bayar` = :cFlgBayar", ",`bulan` = :cBulan",
                      ",`tahun` = :cTahun", ",`tipe_data` = :cTipeData", ",`jenis_bayar` = :cJenisBayar",
                      ",`created` = :cCreated", ",`status` = :cStatus", ",`last_update` = :cLastUpdate"},
      .insertParams = UpsertValues(true),
      .sweep = true,
      .exemptKey = "initial",
      .lockKey = true,
      .conversions = CustdetailConversions,
      .refuseNotJson = true,
      .requireKeys = true,
  };
  KeyUpsertShape(ctx, upsert);
}

}  // namespace lumora
