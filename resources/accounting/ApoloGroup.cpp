// The related-party reference tables of the report forms (relationship to the
// bank and kind of party), kept in the report-reference schema. Whether a code
// may be picked (selectable) is the reporting tool's business and not sent.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetApoloRefHubPihakTerkait) {
  return {
      .query = "MyQapolo_ref_hub_pihak_terkait",
      .filters = {Filter("id"), Filter("sandi"),
                  Filter("hub_pihak_terkait")},
      .keys = RowKeys::AllFields("MyQapolo_ref_hub_pihak_terkait").Without({"selectable"}),
  };
}

LUMORA_READ(GetApoloRefJenisPihakTerkait) {
  return {
      .query = "MyQapolo_ref_jenis_pihak_terkait",
      .filters = {Filter("id"), Filter("sandi"),
                  Filter("jenis_pihak_terkait")},
      .keys = RowKeys::AllFields("MyQapolo_ref_jenis_pihak_terkait").Without({"selectable"}),
  };
}

}  // namespace lumora
