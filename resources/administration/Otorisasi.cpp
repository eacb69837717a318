// Authorisation requests (flg_otorisasi): GET /getotorisasi lists them, POST
// /otorisasi records a new one, PUT /otorisasi records the decision on one.
#include <stdexcept>

#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/util/ValueForms.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_DESCRIPTION(OneValueQuery, DatabaseClock, "CreateOtorisasi") { return {"MyQJamDatabase"}; }

namespace {

// The database's clock as "hh:nn:ss": get_jam() read as the database's time
// text; one past 23:59:59 is no time of day.
std::optional<std::string> DatabaseTime(WebContext& ctx) {
  const std::string text = SelectRow(ctx.MyCon2(), DatabaseClock());
  DateTime time;
  if (!ParseDbDateTime(text, FieldType::Time, time) || time.day != DateTime{}.day)
    throw std::runtime_error("'" + text + "' is not a valid time");
  return FormatDatePattern(time, "hh:nn:ss");
}

}  // namespace

LUMORA_READ(GetOtorisasi) {
  return {
      .query = "MyQFlg_Otor",
      .filters = {Filter("id", "id", "cID"), Filter("modul", "modul", "cModul"),
                  Filter("id_modul", "id_modul", "nIdModul"), Filter("user_id", "user_id", "nUser_id")},
      // The request data (pesan_json) travels as the stored text, not as nested JSON.
      .keys = RowKeys::AllFields("MyQFlg_Otor")
                  .As(Form::IntNumber, {"id", "user_id", "id_modul", "sent_android"})
                  .AsDate("yyyy-mm-dd", {"tgl"})
                  .AsDate("hh:MM:ss", {"jam"})
                  .AsDate("yyyy-mm-dd hh:MM:ss", {"waktu_otorisasi"}),
  };
}

// A new request, undecided: its date from the server's clock, its time from
// the database's, and the address of this server's own network adapter.
LUMORA_WRITE(CreateOtorisasi) {
  return Insert("flg_otorisasi",
                {Col("user_id", "nUserID"), Col("modul", "cModul"), Col("id_modul", "nIDmodul"),
                 Derived("ip", "cIp", [](WebContext&) -> std::optional<std::string> { return GetLocalIP(); }),
                 Col("subject", "cSubject"), Col("pesan", "cPesan"), Stamped("tgl", "dTgl", "yyyy-mm-dd"),
                 Derived("jam", "dJam", DatabaseTime), Fixed("approval", "nApproval", "0"),
                 Fixed("otorisasi", "nOtorisasi", "0"),
                 Stamped("waktu_otorisasi", "dWaktu_otorisasi", "yyyy-mm-dd hh:nn:ss")})
      .Style(kTight)
      .NoExempt()
      .RefuseNotObject();
}

// The decision: both flags and the remark as sent (all required), the time
// from the database's clock. An id with no row still answers success.
LUMORA_WRITE(UpdateOtorisasi) {
  return Update("flg_otorisasi", {Col("id", "nID")},
                {Col("approval", "nApproval"), Col("otorisasi", "nOtorisasi"), Col("keterangan", "cKeterangan"),
                 Sql("waktu_otorisasi", "NOW()")})
      .Whole()
      .Style(kTight)
      .Where("WHERE id=:nID")
      .RefuseNotObject();
}

}  // namespace lumora
