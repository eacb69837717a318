// Histories of loan-transaction corrections and journal changes,
// inter-office payables, two change logs, signature images and the
// regulator's collectibility overrides. Every filter is an equality; a
// date-time compared with a date alone matches only midnight.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetHistoryKoreksiTransaksiKredit) {
  return Read("MyQhistory_koreksi_transaksi_kredit", {Filter("id"), Filter("tgl_trans")});
}

LUMORA_READ(GetHistoryPerubahanJurnal) {
  return Read("MyQhistory_perubahan_jurnal", {Filter("id"), Filter("tgl_perubahan")});
}

LUMORA_READ(GetHutangAntarKantor) {
  return Read("MyQhutang_antar_kantor", {Filter("trans_id"), Filter("kode_jurnal")});
}

LUMORA_READ(GetIbsLogMaster) {
  return Read("MyQibs_log_master", {Filter("log_id"), Filter("log_date")});
}

LUMORA_READ(GetIbsLogTransaksi) {
  return Read("MyQibs_log_transaksi", {Filter("log_id"), Filter("log_date")});
}

// The image travels as the field text of its stored bytes.
LUMORA_READ(GetImgTandaTangan) {
  return Read("MyQimg_tanda_tangan", {Filter("id")});
}

LUMORA_READ(GetInjectBi) {
  return Read("MyQinject_bi", {Filter("no_rek")});
}

}  // namespace lumora
