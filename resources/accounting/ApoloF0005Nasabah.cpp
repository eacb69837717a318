// The regulator's form of parties related to a customer (F0005); a customer
// may have several.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_HANDLER(GetApoloF0005Nasabah) {
  static const ReadRoute route{
      .query = "MyQapolo_f0005_nasabah",
      .filters = {Filter("nasabah_id", "nasabah_id", "cNasabah_id"),
                  Filter("nama_terkait", "nama_terkait", "cNama_terkait")
                      .Texts("WHERE `nama_terkait` = :cNama_terkait ", " AND `nama_terkait` = :cNama_terkait ")},
      .keys = RowKeys::AllFields("MyQapolo_f0005_nasabah"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
