// Transaction codes; keys and filters upper case, as the columns are.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppKodeTransaksi) {
  return Read("MyQapp_kode_transaksi", {Filter("GROUP_TRANS"), Filter("KODE_TRANS")});
}

}  // namespace lumora
