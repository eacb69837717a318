// The progress of the back office's long runs (temo_monitor_proses): listed,
// created and updated. Every value is bound as the text sent; the database
// reads dates and numbers from it.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(GetTemoMonitorProses) {
  static const ReadRoute route{
      .query = "MyQtemo_monitor_proses",
      .filters = {Filter("id", "id", "cID"), Filter("tgl_trans", "tgl_trans", "cTglTrans"),
                  Filter("kode_kantor", "kode_kantor", "cKodeKantor"), Filter("proses", "proses", "cProses"),
                  Filter("progress", "progress", "cProgress"),
                  Filter("last_no_rek", "last_no_rek", "cLastNoRek"),
                  Filter("connection_id", "connection_id", "cConnectionID"), SyncFilter()},
      // The record count is not sent; the change time goes out as its date alone.
      .keys = RowKeys::AllFields("MyQtemo_monitor_proses")
                  .Without({"jml_record"})
                  .As(Form::IntNumber, {"id"})
                  .AsDate("yyyy-mm-dd", {"tgl_trans", "last_update"}),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
