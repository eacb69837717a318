// The sync table (GET, POST upsert by id, PUT partial update) and the
// error-log view (GET).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(Getsync_tabel) {
  // Every matching row is sent (no LIMIT), and the query is always run afresh.
  return {
      .query = "MyQsync_tabel",
      .filters = {Filter("id"), SyncFilter(),
                  Filter("flag_data")},
      .keys = RowKeys::Keys("MyQsync_tabel", "id (I), nama_tabel, body, flag_data (I), keterangan, last_update"),
  };
}

LUMORA_WRITE(Createsync_tabel) {
  // The database assigns the id; the sent id is only the key looked for, and
  // a new row gets no remark. Sync jobs send one id from several places at
  // once, so the key is locked like every upsert's: two of them never both
  // count nothing and both insert.
  return Upsert("sync_tabel", {Col("id")},
                {Col("nama_tabel"), Col("body"), Col("flag_data"), Stamped("last_update", "yyyy-mm-dd hh:nn:ss"),
                 Col("keterangan").UpdateOnly()})
      .FlagBracket()
      .InsertWithoutKeys()
      .NonObjectBody(NonObject::Escapes);
}

LUMORA_WRITE(Updatesync_tabel) {
  return Update("sync_tabel", {Col("id")},
                {Col("nama_tabel"), Col("flag_data"), Col("body"), Col("keterangan"), Sql("last_update", "NOW()")})
      .NonObjectBody(NonObject::Escapes);
}

LUMORA_READ(GetErrorLog) {
  return {
      .query = "MyQerror_log",
      .filters = {Filter("id"), Filter("user"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQerror_log"),
  };
}

}  // namespace lumora
