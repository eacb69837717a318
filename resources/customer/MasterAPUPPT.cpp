// The anti-money-laundering screening lists: refused applicants (the negative
// list) and the blacklist.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetDaftarNegatiflist) {
  // Only the applicant's own identity number is searched, not the spouse's
  // or those of the family card.
  return {
      .query = "MyQdaftar_negatiflist",
      .filters = {Filter("no_id", "ktp_no_id"), SyncFilter()},
      .keys = RowKeys::ByType("MyQdaftar_negatiflist"),
  };
}

LUMORA_READ(GetDaftarBlacklist) {
  // Photo and signatures are sent empty; the income is rounded.
  return {
      .query = "MyQdaftar_blacklist",
      .filters = {Filter("nasabah_id"), SyncFilter()},
      .keys = RowKeys::ByType("MyQdaftar_blacklist", Form::FloatToInt),
  };
}

}  // namespace lumora
