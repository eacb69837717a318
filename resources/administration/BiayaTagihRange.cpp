// Billing-cost amounts by date range (biaya_tagih_range): listed, created and
// updated.
//
// Dates are read month first (the process format) or year first, as the
// refusals name them. The read takes its bounds leniently: a bound that does
// not read is the current date-time. The writes refuse such a date.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetBiayaTagihRange) {
  // tgl_mulai bounds the start from below and tgl_akhir the end from above:
  // both together select the ranges inside the window. Every row is sent.
  static const ReadRoute route{
      .query = "MyQbiaya_tagih_range",
      .filters = {Filter("id", "id", "cId"),
                  DateFilter(Filter("tgl_mulai", "tgl_mulai", "cTglMulai", ">=")
                                 .Texts("WHERE `tgl_mulai` >= :cTglMulai ", " AND `tgl_mulai` >= :cTglMulai "),
                             LenientDate().YearFirstToo()),
                  DateFilter(Filter("tgl_akhir", "tgl_akhir", "cTglAkhir", "<=")
                                 .Texts("WHERE `tgl_akhir` <= :cTglAkhir ", " AND `tgl_akhir` <= :cTglAkhir "),
                             LenientDate().YearFirstToo())},
      .keys = RowKeys::AllFields("MyQbiaya_tagih_range"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
