// The regulator's form of collateral taken over by the bank (F0700).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_HANDLER(GetApoloF0700Ayda) {
  static const ReadRoute route{
      .query = "MyQapolo_f0700_ayda",
      .filters = {Filter("no_rekening", "no_rekening", "cNo_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0700_ayda"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
