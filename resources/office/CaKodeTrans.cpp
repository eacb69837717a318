// The ca transaction codes, every matching row. Every filter after the first
// is a lower bound on its text.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCaKodeTrans) {
  return Read("MyQca_kode_trans", {Eq("kode_trans", "cKodeTrans"), AtLeast("tob", "cTob"),
         AtLeast("deskripsi_trans", "cDeskripsiTrans"), AtLeast("kode_perk", "cKodePerk")});
}

}  // namespace lumora
