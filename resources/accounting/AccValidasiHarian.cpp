// The daily validation of the ledger against its sub-ledgers: the balance
// sheet figures, then per group (loans, savings, deposits ...) the figure of
// the nominative list, the accounting figure and their difference.
#include <string>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// The office comes with the date and the user, before the figures, although
// the table keeps it last.
RowKeys ValidationKeys() {
  std::string keys =
      "validasi_id, tgl_trans, userid, kode_kantor, neraca_akiva, neraca_pasiva, neraca_selisih, neraca_aba_rugi";
  for (const char* group : {"kredit", "tabungan", "deposito", "inventaris", "provisi", "debius", "ayda", "administrasi",
                            "fee_mark", "pyad", "bmhd", "ttp_bunga", "ttp_pokok", "aba", "abp"})
    for (const char* part : {"_nomin", "_acc", "_selisih"}) keys += ", " + (group + std::string(part));
  return RowKeys::Keys("MyQacc_validasi_harian", keys);
}

}  // namespace

LUMORA_READ(GetAccValidasiHarian) {
  // tgl_trans is a lower bound: the validations of that day and later.
  return {
      .query = "MyQacc_validasi_harian",
      .filters = {Filter("validasi_id"),
                  AtLeast("tgl_trans")},
      .keys = ValidationKeys(),
  };
}

}  // namespace lumora
