// Messages to users (sys_pesan): GET /sys_pesan lists them, POST /kirimpesan
// and POST /sys_pesan send one, PUT /sys_pesan rewrites one whole. This server
// delivers nothing: it stores the channel flags and addresses.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetPesan) {
  return {
      .query = "MyQsys_pesan",
      .filters = {Filter("id", "id", "cID"), Filter("user_id", "user_id", "nUser_id")},
      .keys = RowKeys::AllFields("MyQsys_pesan")
                  .As(Form::IntNumber, {"id", "id_flg_otorisasi", "user_id", "user_id_request", "via_email",
                                        "via_sms", "via_android", "flg_aktif", "flg_sent", "sudah_dibaca"})
                  .AsDate("yyyy-mm-dd hh:MM:ss", {"waktu"}),
  };
}

// POST /kirimpesan and POST /sys_pesan: a new message, active, stamped with the
// server's clock. The e-mail columns are written when the body names an
// e-mail recipient, the SMS columns when it names the SMS flag; each then
// needs its partner key.
LUMORA_WRITE(CreatePesan) {
  return Insert("sys_pesan",
                {Col("user_id", "cUser_id"), Stamped("waktu", "cWaktu", "yyyy-mm-dd hh:nn:ss"),
                 Col("subject", "cSubject"), Col("pesan", "nPesan"), Fixed("flg_aktif", "cFlg_aktif", "1"),
                 Col("email_to", "cEmail_to").OnlyWith("email_to"), Col("via_email", "cVia_email").OnlyWith("email_to"),
                 Col("via_sms", "cVia_sms").OnlyWith("via_sms"), Col("sms_to", "cSms_to").OnlyWith("via_sms")})
      .Style(kFirstQuoted)
      .NoExempt()
      .RefuseNotObject();
}

// Every column rewritten from the body: all eighteen keys are required, the
// time is taken as sent.
LUMORA_WRITE(UpdatePesan) {
  return Update("sys_pesan", {Col("id", "id")},
                {Col("id_flg_otorisasi", "idFlgOtorisasi"), Col("user_id", "userID"),
                 Col("user_id_request", "userIDRequest"), Col("waktu", "waktu"), Col("subject", "subject"),
                 Col("header", "header"), Col("pesan", "pesan"), Col("via_email", "viaEmail"),
                 Col("email_to", "emailTo"), Col("via_sms", "viaSms"), Col("sms_to", "smsTo"),
                 Col("via_android", "viaAndroid"), Col("flg_aktif", "flgAktif"), Col("flg_sent", "flgSent"),
                 Col("sudah_dibaca", "sudahDibaca"), Col("fcm_token", "fcmToken"), Col("error_msg", "errorMsg")})
      .Whole()
      .Style({.column = "{c}={v}", .separator = ",", .comma = Lines::Comma::After})
      .Where("WHERE id=:id")
      .RefuseNotObject();
}

}  // namespace lumora
