// Sub-codes of the ca transaction codes, every matching row. Every filter
// after the first is a lower bound on its text.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCaKodeSandi) {
  return Read("MyQca_kode_sandi", {Eq("kode_sandi", "cKodeSandi"), AtLeast("deskripsi_sandi", "cDeskripsiSandi"),
         AtLeast("kode_trans", "cKodeTrans")});
}

}  // namespace lumora
