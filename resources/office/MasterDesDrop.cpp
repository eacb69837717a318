// The des code tables and transactions, debtor identification records, the
// distribution of numbers per marketing code, divisions and cash droppings.
// The second filter of each is an inclusive lower bound.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetDesKodeSandi) {
  return Read("MyQdes_kode_sandi", {Filter("kode_sandi")});
}

LUMORA_READ(GetDesKodeTrans) {
  return Read("MyQdes_kode_trans", {Filter("kode_trans")});
}

LUMORA_READ(GetDestrans) {
  return Read("MyQdestrans", {Filter("destrans_id"), SyncFilter()});
}

// Create_Date is fixed text: the bound compares texts.
LUMORA_READ(GetDin) {
  return Read("MyQdin", {Filter("ID_Data"), AtLeast("Create_Date")});
}

LUMORA_READ(GetDistribusiKta) {
  return Read("MyQdistribusi_kta", {Filter("kd_mkt"), AtLeast("tgl_buat")},
         RowKeys::AllFields("MyQdistribusi_kta").Without({"type"}));
}

LUMORA_READ(GetDivisi) {
  return Read("MyQdivisi", {Filter("divisi_id"), AtLeast("tgl_buat")},
         RowKeys::AllFields("MyQdivisi").Without({"tgl_use"}));
}

LUMORA_READ(GetDroppingKas) {
  return Read("MyQdropping_kas", {Filter("id"), AtLeast("tgl_trans")},
         RowKeys::AllFields("MyQdropping_kas").Without({"last_created"}));
}

}  // namespace lumora
