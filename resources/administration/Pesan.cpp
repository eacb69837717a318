// Messages to users (sys_pesan): GET /sys_pesan lists them, POST /kirimpesan
// and POST /sys_pesan send one, PUT /sys_pesan rewrites one whole. This server
// delivers nothing: it stores the channel flags and addresses.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetPesan) {
  static const ReadRoute route{
      .query = "MyQsys_pesan",
      .filters = {Filter("id", "id", "cID"), Filter("user_id", "user_id", "nUser_id")},
      .keys = RowKeys::AllFields("MyQsys_pesan")
                  .As(Form::IntNumber, {"id", "id_flg_otorisasi", "user_id", "user_id_request", "via_email",
                                        "via_sms", "via_android", "flg_aktif", "flg_sent", "sudah_dibaca"})
                  .AsDate("yyyy-mm-dd hh:MM:ss", {"waktu"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
