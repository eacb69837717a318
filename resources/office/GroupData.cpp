// Tables other jobs fill (loan orders and their bills, the payroll journal,
// transfer data, the auto-debit log, penalties), each looked up by its key.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetDataEkf) {
  return Read("MyQdata_ekf", {Filter("dataekfid")},
         RowKeys::Keys("MyQdata_ekf",
                       "dataekfid, loanid, channelid, uid, orderid <- orederid, agreementno, name, "
                       "idcardtype, idcardno, idcardexpdate, birthplace, birthdate, mother_name, education, "
                       "religion, gender, maritalstatus, country, debiturtype, pendapatan_bulan, "
                       "pengeluaran_bulan, jml_pinjaman, angsuran_perbulan, bunga, jenis_jaminan, "
                       "merk_jaminan, nilai_jaminan, tgl_realisasi, last_created"));
}

LUMORA_READ(GetDataEkfPayment) {
  return Read("MyQdata_ekf_payment", {Filter("dataekfpaymentid")});
}

LUMORA_READ(GetDataJurnalGaji) {
  return Read("MyQdata_jurnal_gaji", {Filter("id")});
}

LUMORA_READ(GetDataTransferNasabah) {
  return Read("MyQdata_transfer_nasabah", {Filter("rekening_nasabah")});
}

LUMORA_READ(GetDelAutodebetLog) {
  return Read("MyQdel_autodebet_log", {Filter("id")});
}

LUMORA_READ(GetDendatrans) {
  return Read("MyQdendatrans", {Filter("denda_id")});
}

}  // namespace lumora
