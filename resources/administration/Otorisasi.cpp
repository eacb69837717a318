// Authorisation requests (flg_otorisasi): GET /getotorisasi lists them, POST
// /otorisasi records a new one, PUT /otorisasi records the decision on one.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetOtorisasi) {
  static const ReadRoute route{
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
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
