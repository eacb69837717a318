// Special journal definitions: a description and journal code, twenty slots of
// account code with a debit and a credit amount, the nominal amount and a
// remark.
#include <string>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// Clients read a definition slot by slot: each account code is followed by
// its own debit and credit, although the table keeps the twenty codes, the
// twenty debits and the twenty credits apart.
RowKeys SlotKeys() {
  std::string keys = "DESKRIPSI_TRANSAKSI, KODE_JURNAL";
  for (int i = 1; i <= 20; ++i)
    for (const char* column : {"KODE_PERK", "DEBET", "KREDIT"}) keys += ", " + (column + std::to_string(i));
  return RowKeys::Keys("MyQacc_definisi_jurnal_khusus", keys + ", NOMINAL_TRANSAKSI, keterangan");
}

}  // namespace

LUMORA_READ(GetAccDefinisiJurnalKhusus) {
  // The watermark filters on the table's last_update, which is not sent.
  return {
      .query = "MyQacc_definisi_jurnal_khusus",
      .filters = {Filter("DESKRIPSI_TRANSAKSI"),
                  SyncFilter()},
      .keys = SlotKeys(),
  };
}

}  // namespace lumora
