// The ca transaction codes, every matching row. Every filter after the first
// is a lower bound on its text.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCaKodeTrans) {
  return Read("MyQca_kode_trans", {Filter("kode_trans"), AtLeast("tob"),
         AtLeast("deskripsi_trans"), AtLeast("kode_perk")});
}

}  // namespace lumora
