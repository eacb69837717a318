// Authorisation requests (flg_otorisasi): GET /getotorisasi lists them, POST
// /otorisasi records a new one, PUT /otorisasi records the decision on one.
#include <stdexcept>

#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/util/Failure.h"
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
    throw Whole<std::runtime_error>("'" + text + "' is not a valid time");
  return FormatDatePattern(time, "hh:nn:ss");
}

}  // namespace

LUMORA_READ(GetOtorisasi) {
  return {
      .query = "MyQFlg_Otor",
      .filters = {Filter("id"), Filter("modul"), Filter("id_modul"), Filter("user_id")},
      // The request data (pesan_json) travels as the stored text, not as nested JSON.
      .keys = RowKeys::AllFields("MyQFlg_Otor")
                  .With("id (I), user_id (I), id_modul (I), sent_android (I), tgl (D), jam (hh:MM:ss), "
                        "waktu_otorisasi (yyyy-mm-dd hh:MM:ss)"),
  };
}

// A new request, undecided: its date from the server's clock, its time from
// the database's, and the address of this server's own network adapter.
LUMORA_WRITE(CreateOtorisasi) {
  return Insert("flg_otorisasi",
                {Col("user_id"), Col("modul"), Col("id_modul"),
                 Derived("ip", [](WebContext&) -> std::optional<std::string> { return GetLocalIP(); }),
                 Col("subject"), Col("pesan"), Stamped("tgl", "yyyy-mm-dd"),
                 Derived("jam", DatabaseTime), Fixed("approval", "0"),
                 Fixed("otorisasi", "0"),
                 Stamped("waktu_otorisasi", "yyyy-mm-dd hh:nn:ss")})
      .NoExempt();
}

// The decision: both flags and the remark as sent (all required), the time
// from the database's clock. An id with no row still answers success.
LUMORA_WRITE(UpdateOtorisasi) {
  return WholeUpdate("flg_otorisasi", {Col("id")},
                {Col("approval"), Col("otorisasi"), Col("keterangan"), Sql("waktu_otorisasi", "NOW()")});
}

}  // namespace lumora
