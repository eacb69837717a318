// Printed stock: prices per office, stock cards, requests and their log.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetCetakanHargaBarang) {
  return Read("MyQcetakan_harga_barang", {Filter("harga_id")});
}

LUMORA_READ(GetCetakanKartuStock) {
  return Read("MyQcetakan_kartu_stock", {Filter("stock_id"), SyncFilter()});
}

LUMORA_READ(GetCetakanLogRequest) {
  return Read("MyQcetakan_log_request", {Filter("log_id")});
}

LUMORA_READ(GetCetakanRequest) {
  return Read("MyQcetakan_request", {Filter("request_id")});
}

}  // namespace lumora
