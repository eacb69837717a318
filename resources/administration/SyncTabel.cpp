// The sync table (GET, POST upsert by id, PUT partial update) and the
// error-log view (GET).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(Getsync_tabel) {
  // Every matching row is sent (no LIMIT), and the query is always run afresh.
  return {
      .query = "MyQsync_tabel",
      .filters = {Filter("id", "id", "cID"), SyncFilter(),
                  Filter("flag_data", "flag_data", "cFlag_data")},
      .keys = RowKeys::List({{"id", "id", Form::IntNumber},
                             {"nama_tabel", "nama_tabel"},
                             {"body", "body"},
                             {"flag_data", "flag_data", Form::IntNumber},
                             {"keterangan", "keterangan"},
                             {"last_update", "last_update"}}),
  };
}

LUMORA_WRITE(Createsync_tabel) {
  // The database assigns the id; the sent id is only the key looked for, and
  // a new row gets no remark. Sync jobs send one id from several places at
  // once, so the key is locked like every upsert's: two of them never both
  // count nothing and both insert.
  return Upsert("sync_tabel", {Col("id", "cID")},
                {Col("nama_tabel", "cNamaTabel"), Col("body", "cBody"), Col("flag_data", "cFlagData"),
                 Stamped("last_update", "cLastUpdate", "yyyy-mm-dd hh:nn:ss"),
                 Col("keterangan", "cKeterangan").UpdateOnly()})
      .FlagBracket()
      .InsertStyle(kValues)
      .InsertWithoutKeys();
}

LUMORA_WRITE(Updatesync_tabel) {
  return Update("sync_tabel", {Col("id", "cID")},
                {Col("nama_tabel", "cNamaTabel"), Col("flag_data", "cFlagData"), Col("body", "cBody"),
                 Col("keterangan", "cKeterangan"), Sql("last_update", "NOW()")})
      .Style(kSpaced);
}

LUMORA_READ(GetErrorLog) {
  return {
      .query = "MyQerror_log",
      .filters = {Filter("id", "id", "cid"), Filter("user", "user", "cuser"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQerror_log"),
  };
}

}  // namespace lumora
