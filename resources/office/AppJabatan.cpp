// Job titles.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppJabatan) {
  return Read("MyQapp_jabatan", {Filter("kode")});
}

}  // namespace lumora
