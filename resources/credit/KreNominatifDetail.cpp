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
      .keys = RowKeys::Named({"tgl_laporan", "no_rekening", "suku_bunga_per_tahun", "jml_plafond_efektif",
                              "baki_debet", "saldo_provisi", "saldo_adm", "saldo_biaya", "baki_debet_netto"})
                  .As(Form::FloatNumber, {"suku_bunga_per_tahun", "jml_plafond_efektif", "baki_debet",
                                          "saldo_provisi", "saldo_adm", "saldo_biaya", "baki_debet_netto"}),
  };
}

}  // namespace lumora
