// The regulator's form of deposits of other banks (F1300), one row per account.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetApoloF1300SimpananBankLain) {
  return {
      .query = "MyQapolo_f1300_simpanan_bank_lain",
      .filters = {Filter("nasabah_id")},
      .keys = RowKeys::AllFields("MyQapolo_f1300_simpanan_bank_lain"),
  };
}

}  // namespace lumora
