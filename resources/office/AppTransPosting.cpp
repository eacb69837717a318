// The posting queue, every matching row.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppTransPosting) {
  return Read("MyQapp_trans_posting", {Filter("trans_id")});
}

}  // namespace lumora
