// Cashback per transaction and the cashback ranges by instalment amount.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCashback) {
  return Read("MyQcashback", {Filter("id"), AtLeast("tgl_trans")});
}

LUMORA_READ(GetCashbackRange) {
  return Read("MyQcashback_range", {Filter("id")});
}

}  // namespace lumora
