// Signatories, every matching row; NIK is a lower bound on its text. The
// signatories of one name are a few.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppPenandatangan) {
  return Read("MyQapp_penandatangan", {Filter("Nama").NamesAFew(), AtLeast("NIK")});
}

}  // namespace lumora
