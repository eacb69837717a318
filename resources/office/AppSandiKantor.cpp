// Office codes, every matching row; the description is a lower bound.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppSandiKantor) {
  return Read("MyQapp_sandi_kantor",
         {Filter("SANDI_KANTOR"), AtLeast("DESKRIPSI_SANDI_KANTOR")});
}

}  // namespace lumora
