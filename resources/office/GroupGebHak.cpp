// The cash-back event's loans, the provision work table, menu groups, the
// codes and transactions of inter-office claims and two holiday calendars.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetGebyarCashBack) {
  return Read("MyQgebyar_cash_back", {Eq("no_rekening"), SyncFilter()},
         RowKeys::AllFields("MyQgebyar_cash_back")
             .Without({"cash_back_periode1", "cash_back_periode2", "cash_back_periode3", "cash_back_periode4",
                       "tgl_cash_back1_keluar", "tgl_cash_back2_keluar", "tgl_cash_back3_keluar",
                       "tgl_cash_back4_keluar", "status_paid_periode1", "status_paid_periode2",
                       "status_paid_periode3", "status_paid_periode4", "last_payment", "max_due_days",
                       "baki_debet"}));
}

LUMORA_READ(GetGetPpapwdTemp) {
  return Read("MyQget_ppapwd_temp", {Eq("no_rekening"), AtLeast("create_date")});
}

LUMORA_READ(GetGroupMenu) {
  return Read("MyQgroup_menu", {Eq("kode_menu"), SyncFilter()});
}

LUMORA_READ(GetHakKodeTrans) {
  return Read("MyQhak_kode_trans", {Eq("kode_trans"), SyncFilter()});
}

LUMORA_READ(GetHaktrans) {
  return Read("MyQhaktrans", {Eq("trans_id"), SyncFilter()});
}

LUMORA_READ(GetHariLibur) {
  return Read("MyQhari_libur", {Eq("id"), SyncFilter()});
}

LUMORA_READ(GetHariLiburKami) {
  return Read("MyQhari_libur_kami", {Eq("id"), Eq("tgl")});
}

}  // namespace lumora
