// The financial dashboard's ratios: two amounts and their ratio per kind, for
// an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetAccDasRasio) {
  // The dashboard reads the figures as numbers and the dates without their time.
  static const ReadRoute route{
      .query = "MyQacc_das_rasio",
      .filters = {Filter("tgl_laporan", "tgl_laporan", "cTgl_laporan"),
                  Filter("kode_kantor", "kode_kantor", "cKode_kantor"), SyncFilter()},
      .keys = RowKeys::ByType("MyQacc_das_rasio").As(Form::FieldText, {"create_by", "update_by"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
