// The progress of the back office's long runs (temo_monitor_proses): listed,
// created and updated. Every value is bound as the text sent; the database
// reads dates and numbers from it.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetTemoMonitorProses) {
  return {
      .query = "MyQtemo_monitor_proses",
      .filters = {Filter("id"), Filter("tgl_trans"),
                  Filter("kode_kantor"), Filter("proses"),
                  Filter("progress"),
                  Filter("last_no_rek"),
                  Filter("connection_id"), SyncFilter()},
      // The record count is not sent; the change time goes out as its date alone.
      .keys = RowKeys::AllFields("MyQtemo_monitor_proses")
                  .Without({"jml_record"})
                  .With("id (I), tgl_trans (D), last_update (D)"),
  };
}

// Every key is bound as sent, also the two dates; the record count is never
// written (a body key of that name is only swept).
LUMORA_WRITE(CreateTemoMonitorProses) {
  return Insert("temo_monitor_proses",
                {Col("id"), Col("tgl_trans"), Col("kode_kantor"), Col("proses"), Col("progress"),
                 Col("last_no_rek"), Col("connection_id"), Col("last_update")})
      .NoExempt();
}

LUMORA_WRITE(UpdateTemoMonitorProses) {
  return Update("temo_monitor_proses", {Col("id")},
                {Col("tgl_trans"), Col("kode_kantor"), Col("proses"), Col("progress"), Col("last_no_rek"),
                 Col("connection_id"), Col("last_update")})
      .NoUpdate("There is no Updated Data!");
}

}  // namespace lumora
