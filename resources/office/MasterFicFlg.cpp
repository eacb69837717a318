// The feed carousel, user tokens, print flags and the archive, backup and
// queue of authorisation requests. Each ends its chain with the watermark;
// all but the carousel bound a last_update their rows do not carry.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetFicFeedCarousel) {
  return Read("MyQfic_feed_carousel", {Eq("id"), SyncFilter()});
}

LUMORA_READ(GetFicUserToken) {
  return Read("MyQfic_user_token", {Eq("user_id"), Eq("token"), SyncFilter()});
}

LUMORA_READ(GetFlgCetak) {
  return Read("MyQflg_cetak",
         {Eq("nomor"), Eq("setting"), Eq("tgl"), Eq("flag"), SyncFilter()},
         RowKeys::AllFields("MyQflg_cetak").Without({"user"}));
}

LUMORA_READ(GetFlgOtorisasiArsip) {
  return Read("MyQflg_otorisasi_arsip", {Eq("id"), Eq("user_id"), SyncFilter()});
}

LUMORA_READ(GetFlgOtorisasiBackup) {
  return Read("MyQflg_otorisasi_backup", {Eq("id"), Eq("user_id"), SyncFilter()});
}

LUMORA_READ(GetFlgOtorisasiQueue) {
  return Read("MyQflg_otorisasi_queue", {Eq("id"), SyncFilter()});
}

}  // namespace lumora
