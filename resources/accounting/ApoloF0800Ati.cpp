// The regulator's asset form (F0800): acquisition cost, accumulated
// amortisation and loss, carrying value.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_HANDLER(GetApoloF0800Ati) {
  static const ReadRoute route{
      .query = "MyQapolo_f0800_ati",
      .filters = {Filter("no_rekening", "no_rekening", "cNo_rekening")},
      .keys = RowKeys::AllFields("MyQapolo_f0800_ati"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
