// The sync table (GET, POST upsert by id, PUT partial update) and the
// error-log view (GET).
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(Getsync_tabel) {
  // Every matching row is sent (no LIMIT), and the query is always run afresh.
  static const ReadRoute route{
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
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(Createsync_tabel) {
  static const KeyUpsert upsert{
      .countSql = "SELECT COUNT(*) FROM sync_tabel WHERE id = :cID",
      .countParams = {FromBody("cID", "id")},
      .updateLines = {"UPDATE sync_tabel SET ", "`nama_tabel` = :cNamaTabel", ",`body` = :cBody",
                      ",`flag_data` = :cFlagData", ",`last_update` = :cLastUpdate",
                      ",`keterangan` = :cKeterangan", "WHERE `id` = :cID"},
      .updateParams = {FromBody("cID", "id"), FromBody("cNamaTabel", "nama_tabel"),
                       FromBody("cBody", "body"), FromBody("cFlagData", "flag_data"),
                       Derived("cLastUpdate", [](WebContext&) { return NowText(); }),
                       FromBody("cKeterangan", "keterangan")},
      .updateFlagBracket = true,
      // The database assigns the id; the sent id and remark are not written.
      .insertLines = {"INSERT INTO sync_tabel (`nama_tabel`, `body`, `flag_data`, `last_update`) VALUES ",
                      "(:cNamaTabel, :cBody, :cFlagData, :cLastUpdate)"},
      .insertParams = {FromBody("cNamaTabel", "nama_tabel"), FromBody("cBody", "body"),
                       FromBody("cFlagData", "flag_data"),
                       Derived("cLastUpdate", [](WebContext&) { return NowText(); })},
  };
  KeyUpsertShape(ctx, upsert);
}

LUMORA_HANDLER(Updatesync_tabel) {
  static const PartialUpdate update{
      .head = {"UPDATE sync_tabel SET "},
      .rowKey = "id",
      .rowParam = "cID",
      .where = " WHERE id = :cID",
      .columns = {{"nama_tabel", "cNamaTabel", "nama_tabel = :cNamaTabel", ""},
                  {"flag_data", "cFlagData", "flag_data = :cFlagData", ", flag_data = :cFlagData"},
                  {"body", "cBody", "body = :cBody", ", body = :cBody"},
                  {"keterangan", "cKeterangan", "keterangan = :cKeterangan",
                   ", keterangan = :cKeterangan"}},
      .alwaysOpening = "last_update = NOW()",
      .alwaysJoining = ", last_update = NOW()",
      .noUpdate = "There is no Updated Data!",
  };
  PartialUpdateShape(ctx, update);
}

LUMORA_HANDLER(GetErrorLog) {
  static const ReadRoute route{
      .query = "MyQerror_log",
      .filters = {Filter("id", "id", "cid"), Filter("user", "user", "cuser"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQerror_log"),
  };
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
