// The regional codes with their description and the code of the region above.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCSSKodeDati) {
  return Read("MyQcss_kode_dati", {Filter("kode_dati"), Filter("deskripsi_kode_dati"),
         Filter("kode_dati1")});
}

}  // namespace lumora
