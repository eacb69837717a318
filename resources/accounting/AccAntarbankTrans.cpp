// Interbank transactions as the ledger records them.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccAntarbankTrans) {
  return {
      .query = "MyQacc_antarbank_trans",
      .filters = {Filter("ab_trans")},
      .keys = RowKeys::AllFields("MyQacc_antarbank_trans"),
  };
}

}  // namespace lumora
