// The sanction and watch lists (persons, entities, their aliases and
// addresses, news items, accounts reported for online gambling) and the
// month-end savings totals per office. Every value travels as field text.
#include <string>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// Each list is filtered by its column of the same name as the body key.
FilterKey By(const std::string& column) { return Filter(column, column, "c" + column); }

ReadRoute ListRead(std::string query, std::vector<FilterKey> filters) {
  ReadRoute r{.query = query, .filters = std::move(filters), .keys = RowKeys::AllFields(query)};
  return r;
}

}  // namespace

LUMORA_HANDLER(GetDttotIndividu) {
  static const ReadRoute route = ListRead("MyQdttot_individu", {By("id"), By("referensi"), SyncFilter()});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDttotEntitas) {
  static const ReadRoute route = ListRead("MyQdttot_entitas", {By("id"), By("referensi"), SyncFilter()});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDttotAlias) {
  static const ReadRoute route = ListRead("MyQdttot_alias", {By("id"), SyncFilter(), By("master_id")});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDttotAlamat) {
  static const ReadRoute route = ListRead("MyQdttot_alamat", {By("id"), SyncFilter(), By("master_id")});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDttotAmlNewsletter) {
  static const ReadRoute route =
      ListRead("MyQdttot_aml_newsletter", {By("id"), By("sumber"), SyncFilter()});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetDttotJudiOnline) {
  static const ReadRoute route = ListRead("MyQdttot_judi_online", {By("id"), By("jenis"), SyncFilter()});
  FilteredTableRead(ctx, route);
}

LUMORA_HANDLER(GetEomTabungan) {
  // last_update is filtered on but not sent.
  static const ReadRoute route =
      ListRead("MyQeom_tabungan", {By("tgl_eom"), By("kode_kantor"), SyncFilter()});
  FilteredTableRead(ctx, route);
}

}  // namespace lumora
