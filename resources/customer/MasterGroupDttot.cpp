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

ReadRoute ListRead(std::string query, std::vector<FilterKey> filters) {
  ReadRoute r{.query = query, .filters = std::move(filters), .keys = RowKeys::AllFields(query)};
  return r;
}

}  // namespace

LUMORA_READ(GetDttotIndividu) {
  return ListRead("MyQdttot_individu", {Filter("id"), Filter("referensi"), SyncFilter()});
}

LUMORA_READ(GetDttotEntitas) {
  return ListRead("MyQdttot_entitas", {Filter("id"), Filter("referensi"), SyncFilter()});
}

LUMORA_READ(GetDttotAlias) {
  return ListRead("MyQdttot_alias", {Filter("id"), SyncFilter(), Filter("master_id")});
}

LUMORA_READ(GetDttotAlamat) {
  return ListRead("MyQdttot_alamat", {Filter("id"), SyncFilter(), Filter("master_id")});
}

LUMORA_READ(GetDttotAmlNewsletter) {
  return ListRead("MyQdttot_aml_newsletter", {Filter("id"), Filter("sumber"), SyncFilter()});
}

LUMORA_READ(GetDttotJudiOnline) {
  return ListRead("MyQdttot_judi_online", {Filter("id"), Filter("jenis"), SyncFilter()});
}

LUMORA_READ(GetEomTabungan) {
  // last_update is filtered on but not sent.
  return ListRead("MyQeom_tabungan", {Filter("tgl_eom"), Filter("kode_kantor"), SyncFilter()});
}

}  // namespace lumora
