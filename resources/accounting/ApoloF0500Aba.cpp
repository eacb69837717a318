// The regulator's form of placements with other banks (F0500).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_HANDLER(GetApoloF0500Aba) {
  static const ReadRoute route{
      .query = "MyQapolo_f0500_aba",
      .filters = {Filter("no_rekening", "no_rekening", "cNo_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0500_aba"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
