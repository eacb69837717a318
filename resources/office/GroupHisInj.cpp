// Histories of loan-transaction corrections and journal changes,
// inter-office payables, two change logs, signature images and the
// regulator's collectibility overrides. Every filter is an equality; a
// date-time compared with a date alone matches only midnight.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetHistoryKoreksiTransaksiKredit) {
  return Read("MyQhistory_koreksi_transaksi_kredit", {Eq("id"), Eq("tgl_trans")});
}

LUMORA_READ(GetHistoryPerubahanJurnal) {
  return Read("MyQhistory_perubahan_jurnal", {Eq("id"), Eq("tgl_perubahan")});
}

LUMORA_READ(GetHutangAntarKantor) {
  return Read("MyQhutang_antar_kantor", {Eq("trans_id"), Eq("kode_jurnal")});
}

LUMORA_READ(GetIbsLogMaster) {
  return Read("MyQibs_log_master", {Eq("log_id"), Eq("log_date")});
}

LUMORA_READ(GetIbsLogTransaksi) {
  return Read("MyQibs_log_transaksi", {Eq("log_id"), Eq("log_date")});
}

// The image travels as the field text of its stored bytes.
LUMORA_READ(GetImgTandaTangan) {
  return Read("MyQimg_tanda_tangan", {Eq("id")});
}

LUMORA_READ(GetInjectBi) {
  return Read("MyQinject_bi", {Eq("no_rek")});
}

}  // namespace lumora
