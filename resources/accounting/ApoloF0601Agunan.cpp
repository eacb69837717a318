// The regulator's loan-collateral form (F0601); an account may have several
// collaterals.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_HANDLER(GetApoloF0601Agunan) {
  static const ReadRoute route{
      .query = "MyQapolo_f0601_agunan",
      .filters = {Filter("no_rekening", "no_rekening", "cNo_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0601_agunan"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
