// Special journal definitions: a description and journal code, twenty slots of
// account code with a debit and a credit amount, the nominal amount and a
// remark.
#include <string>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// Clients read a definition slot by slot: each account code is followed by
// its own debit and credit, although the table keeps the twenty codes, the
// twenty debits and the twenty credits apart.
RowKeys SlotKeys() {
  std::vector<EmitKey> keys{{"DESKRIPSI_TRANSAKSI", "DESKRIPSI_TRANSAKSI"}, {"KODE_JURNAL", "KODE_JURNAL"}};
  for (int i = 1; i <= 20; ++i) {
    for (const char* column : {"KODE_PERK", "DEBET", "KREDIT"}) {
      const std::string name = column + std::to_string(i);
      keys.push_back(EmitKey{name, name});
    }
  }
  keys.push_back({"NOMINAL_TRANSAKSI", "NOMINAL_TRANSAKSI"});
  keys.push_back({"keterangan", "keterangan"});
  return RowKeys::List(std::move(keys));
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
