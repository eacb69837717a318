// Signatories, every matching row; NIK is a lower bound on its text.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppPenandatangan) {
  return Read("MyQapp_penandatangan", {Filter("Nama"), AtLeast("NIK")});
}

}  // namespace lumora
