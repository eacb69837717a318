// The feed carousel, user tokens, print flags and the archive, backup and
// queue of authorisation requests. Each ends its chain with the watermark;
// all but the carousel bound a last_update their rows do not carry.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetFicFeedCarousel) {
  return Read("MyQfic_feed_carousel", {Filter("id"), SyncFilter()});
}

LUMORA_READ(GetFicUserToken) {
  return Read("MyQfic_user_token", {Filter("user_id"), Filter("token"), SyncFilter()});
}

LUMORA_READ(GetFlgCetak) {
  return Read("MyQflg_cetak",
         {Filter("nomor"), Filter("setting"), Filter("tgl"), Filter("flag"), SyncFilter()},
         RowKeys::AllFields("MyQflg_cetak").Without({"user"}));
}

LUMORA_READ(GetFlgOtorisasiArsip) {
  return Read("MyQflg_otorisasi_arsip", {Filter("id"), Filter("user_id"), SyncFilter()});
}

LUMORA_READ(GetFlgOtorisasiBackup) {
  return Read("MyQflg_otorisasi_backup", {Filter("id"), Filter("user_id"), SyncFilter()});
}

LUMORA_READ(GetFlgOtorisasiQueue) {
  return Read("MyQflg_otorisasi_queue", {Filter("id"), SyncFilter()});
}

}  // namespace lumora
