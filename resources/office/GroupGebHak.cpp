// The cash-back event's loans, the provision work table, menu groups, the
// codes and transactions of inter-office claims and two holiday calendars.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

// Every declared field is sent except those dropped here: the four cash-back periods with their
// payout dates and paid statuses, plus last_payment, max_due_days and baki_debet.
LUMORA_READ(GetGebyarCashBack) {
  return Read("MyQgebyar_cash_back", {Filter("no_rekening"), SyncFilter()},
         RowKeys::AllFields("MyQgebyar_cash_back")
             .Without({"cash_back_periode1", "cash_back_periode2", "cash_back_periode3", "cash_back_periode4",
                       "tgl_cash_back1_keluar", "tgl_cash_back2_keluar", "tgl_cash_back3_keluar",
                       "tgl_cash_back4_keluar", "status_paid_periode1", "status_paid_periode2",
                       "status_paid_periode3", "status_paid_periode4", "last_payment", "max_due_days",
                       "baki_debet"}));
}

// create_date is a lower bound, and no watermark is added, unlike the reads around it.
LUMORA_READ(GetGetPpapwdTemp) {
  return Read("MyQget_ppapwd_temp", {Filter("no_rekening"), AtLeast("create_date")});
}

// Menu groups, claim codes and claim transactions each filter by their own key, then the
// watermark.
LUMORA_READ(GetGroupMenu) {
  return Read("MyQgroup_menu", {Filter("kode_menu"), SyncFilter()});
}

LUMORA_READ(GetHakKodeTrans) {
  return Read("MyQhak_kode_trans", {Filter("kode_trans"), SyncFilter()});
}

LUMORA_READ(GetHaktrans) {
  return Read("MyQhaktrans", {Filter("trans_id"), SyncFilter()});
}

LUMORA_READ(GetHariLibur) {
  return Read("MyQhari_libur", {Filter("id"), SyncFilter()});
}

// This second calendar takes no watermark, and tgl is an equality filter beside id, not a lower
// bound.
LUMORA_READ(GetHariLiburKami) {
  return Read("MyQhari_libur_kami", {Filter("id"), Filter("tgl")});
}

}  // namespace lumora
