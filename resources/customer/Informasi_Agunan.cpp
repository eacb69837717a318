// GET /jaminandokumen: the collateral documents, every column of the item.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetJaminanDokumen) {
  // The account a document secures is its no_rekening_agunan. Areas,
  // percentages, weights and values are rounded to whole numbers.
  return {
      .query = "MyQJaminanDokumen",
      .filters = {Filter("agunan_id"), Filter("no_rekening", "no_rekening_agunan"), SyncFilter()},
      .keys = RowKeys::ByType("MyQJaminanDokumen", Form::FloatToInt),
  };
}

}  // namespace lumora
