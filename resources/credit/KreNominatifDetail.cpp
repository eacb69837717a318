// The per-account detail of the loan nominative list.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetKreNominatifDetail) {
  // The balances and rate as numbers (0 where none is recorded).
  return {
      .query = "MyQkre_nominatif_detail",
      .filters = {Filter("tgl_laporan"),
                  Filter("no_rekening"), SyncFilter()},
      .keys = RowKeys::Keys("MyQkre_nominatif_detail",
                            "tgl_laporan, no_rekening, suku_bunga_per_tahun (F), jml_plafond_efektif (F), "
                            "baki_debet (F), saldo_provisi (F), saldo_adm (F), saldo_biaya (F), "
                            "baki_debet_netto (F)"),
  };
}

}  // namespace lumora
