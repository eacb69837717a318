// Messages to users (sys_pesan): GET /sys_pesan lists them, POST /kirimpesan
// and POST /sys_pesan send one, PUT /sys_pesan rewrites one whole. This server
// delivers nothing: it stores the channel flags and addresses.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetPesan) {
  return {
      .query = "MyQsys_pesan",
      .filters = {Filter("id"), Filter("user_id")},
      .keys = RowKeys::AllFields("MyQsys_pesan")
                  .With("id (I), id_flg_otorisasi (I), user_id (I), user_id_request (I), via_email (I), "
                        "via_sms (I), via_android (I), flg_aktif (I), flg_sent (I), sudah_dibaca (I), "
                        "waktu (yyyy-mm-dd hh:MM:ss)"),
  };
}

// POST /kirimpesan and POST /sys_pesan: a new message, active, stamped with the
// server's clock. The e-mail columns are written when the body names an
// e-mail recipient, the SMS columns when it names the SMS flag; each then
// needs its partner key.
LUMORA_WRITE(CreatePesan) {
  return Insert("sys_pesan",
                {Col("user_id"), Stamped("waktu", "yyyy-mm-dd hh:nn:ss"), Col("subject"), Col("pesan"),
                 Fixed("flg_aktif", "1"), Col("email_to").OnlyWith("email_to"),
                 Col("via_email").OnlyWith("email_to"), Col("via_sms").OnlyWith("via_sms"),
                 Col("sms_to").OnlyWith("via_sms")})
      .NoExempt();
}

// Every column rewritten from the body: all eighteen keys are required, the
// time is taken as sent.
LUMORA_WRITE(UpdatePesan) {
  return WholeUpdate("sys_pesan", {Col("id")},
                {Col("id_flg_otorisasi"), Col("user_id"), Col("user_id_request"), Col("waktu"), Col("subject"),
                 Col("header"), Col("pesan"), Col("via_email"), Col("email_to"), Col("via_sms"), Col("sms_to"),
                 Col("via_android"), Col("flg_aktif"), Col("flg_sent"), Col("sudah_dibaca"), Col("fcm_token"),
                 Col("error_msg")});
}

}  // namespace lumora
