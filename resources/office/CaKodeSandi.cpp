// Sub-codes of the ca transaction codes, every matching row. Every filter
// after the first is a lower bound on its text.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCaKodeSandi) {
  return Read("MyQca_kode_sandi", {Filter("kode_sandi"), AtLeast("deskripsi_sandi"),
         AtLeast("kode_trans")});
}

}  // namespace lumora
