// The sign-in and the user records: GET /loginuser checks a user name and
// password and answers the user's row; GET /users lists users, POST /users
// creates one, PUT /users changes the columns a request names.
//
// The stored password text is never sent: clients get "" in its place.
#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/util/ValueForms.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// The row keys both answers share up to the working hours, the expiry date
// in the answer's own mark; the last five differ between the two. The
// stored password is never sent.
RowKeys UserKeys(std::string_view expiryMark, std::string_view lastFive) {
  return RowKeys::Keys("MyQUser",
                       "user, nik, password, user_id (I), nama, level, kd_cabang, flg_block, divisi_id, "
                       "tgl_expired (" + std::string(expiryMark) + "), user_id_induk (I), email, kode_perk_kas, "
                       "kode_perk_kas_utama, jabatan, initial, jam_masuk (hh:MM:ss), jam_keluar (hh:MM:ss), " +
                       std::string(lastFive))
      .Secret({"password"});
}

}  // namespace

// The sign-in's row: the user of that name whose password's MD5 is stored.
LUMORA_DESCRIPTION(ReadRoute, LoginRead, "LoginUser") {
  return {
      .query = "MyQUser",
      .filters = {Filter("username", "user"), Filter("password").ValueThrough("MD5")},
      .keys = UserKeys("yyy-mm-dd", "is_login (I), user_code, id_lokasi, kode_area, kode_region"),
  };
}

LUMORA_DESCRIPTION(OneValueQuery, UserCount, "LoginUser") { return {"MyQUserCount"}; }
LUMORA_DESCRIPTION(OneValueQuery, UserBlock, "LoginUser") { return {"MyQUserBlock"}; }
LUMORA_DESCRIPTION(OneValueQuery, UserNotExpired, "LoginUser") { return {"MyQUserNotExpired"}; }
LUMORA_DESCRIPTION(OneValueQuery, OfficeArea, "CreateUser") { return {"MyQKantorArea"}; }
LUMORA_DESCRIPTION(OneValueQuery, OfficeRegion, "CreateUser") { return {"MyQKantorRegion"}; }

namespace {

// An office's code copied onto a new user: the office's row for the sent
// office code, "" when there is none.
std::optional<std::string> OfficeCode(WebContext& ctx, const OneValueQuery& code) {
  return SelectRow(ctx.MyCon2(), code, {{"cKode", BodyBindValue(ctx, "kd_cabang")}});
}

void Refuse(WebContext& ctx, std::string_view message) { ShowRespon(ctx, 422, false, message); }

// Every statement of the sign-in reads the user's row by its name: judged
// by the first. A request without both keys, or with a blank one, is
// answered at once.
RequestClass LoginReach(const JsonValue* body, const TableIndexes* indexes) {
  for (const char* key : {"username", "password"})
    if (!body || !body->find(key) || KeyHoldsBlankText(body, key)) return RequestClass::kBounded;
  return ReachOfQuery(Catalogue::Get().query(UserCount().query), indexes, {});
}

}  // namespace

// The checks run in this order and the first refusal ends the request: the
// user exists, is not blocked ("Y" exactly), has not expired (the expiry day
// itself still signs in; no expiry date never does), and the password's MD5
// matches the stored text. Every value is bound, so a name holding quotes or
// backslashes is only a name that does not exist.
LUMORA_HANDLER(LoginUser, LoginReach) {
  if (!WriteFrame(ctx, NonObject::Escapes)) return;
  const JsonValue* obj = ctx.JSONObj();
  for (const char* key : {"username", "password"}) {
    if (KeyHoldsBlankText(obj, key)) {
      FieldRequired(ctx, key);
      return;
    }
  }
  const std::string user = BodyBindValue(ctx, "username");  // missing: the error page
  const std::string password = BodyBindValue(ctx, "password");

  Session& db = ctx.MyCon2();
  const Params byName{{"cUser", user}};
  if (SelectRow(db, UserCount(), byName) == "0") {
    Refuse(ctx, "Maaf, User Name anda tidak ditemukan...!");
    return;
  }
  if (SelectRow(db, UserBlock(), byName) == "Y") {
    Refuse(ctx, "Maaf, User Name anda sudah di blokir...!");
    return;
  }
  if (SelectRow(db, UserNotExpired(), {{"cUser", user}, {"dToday", FormatDatePattern(Now(), "yyyy-mm-dd")}}) == "0") {
    Refuse(ctx, "Maaf, User Name anda telah expired...!");
    return;
  }

  const ReadRoute& login = LoginRead();
  const QueryDef& q = Catalogue::Get().query(login.query);
  ChainState st = NewChain(q);
  AddFilter(st, login.filters[0], user);
  AddFilter(st, login.filters[1], password);
  if (EmitRows(ctx, db, q, st, login.keys) == 0) {
    Refuse(ctx, "Maaf, Password yang anda masukkan salah...!");
    return;
  }
  ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

LUMORA_READ(GetUser) {
  return {
      .query = "MyQUser",
      .filters = {Filter("username", "user"), Filter("nik"), SyncFilter()},
      .keys = UserKeys("D", "kode_area, kode_region, id_lokasi, group_menu, fcm_token"),
  };
}

// A new user: unblocked, level 2, signed out, user code 0, with its office's
// area and region codes. The password is stored as sent. The push token is
// written when the body has one.
LUMORA_WRITE(CreateUser) {
  return Insert("user",
                {Col("username", "user"), Col("nik"), Col("password"),
                 Col("user_id"), Col("nama"), Fixed("level", "2"),
                 Col("kd_cabang"), Fixed("flg_block", "N"), Col("divisi_id"),
                 Col("tgl_expired"), Col("user_id_induk"), Col("email"),
                 Col("jabatan"), Col("initial"), Col("jam_masuk"),
                 Col("jam_keluar"), Fixed("is_login", "0"),
                 Fixed("user_code", "0"), Col("id_lokasi"),
                 Derived("kode_area", [](WebContext& ctx) { return OfficeCode(ctx, OfficeArea()); }),
                 Derived("kode_region",
                         [](WebContext& ctx) { return OfficeCode(ctx, OfficeRegion()); }),
                 Col("reg_id_gcm"), Col("group_menu"),
                 Col("fcm_token").OnlyWith("fcm_token")})
      .FlagBracket();
}

// The user name itself cannot be changed here; the office codes are not
// looked up again when the office changes.
LUMORA_WRITE(UpdateUser) {
  return Update("user", {Col("username", "user")},
                {Col("nik"), Col("password"), Col("user_id"), Col("nama"), Col("level"), Col("kd_cabang"),
                 Col("flg_block"), Col("divisi_id"), Col("tgl_expired"), Col("user_id_induk"), Col("email"),
                 Col("jabatan"), Col("initial").AllowBlank(), Col("jam_masuk"), Col("jam_keluar"), Col("is_login"),
                 Col("user_code"), Col("id_lokasi"), Col("kode_area"), Col("kode_region"), Col("group_menu"),
                 Col("reg_id_gcm"), Col("fcm_token")})
      .NoUpdate("There is not Updated Data!")
      .FlagBracket();
}

}  // namespace lumora
