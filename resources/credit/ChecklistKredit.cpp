// The credit checklist items.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

// Checklist items are narrowed by id_checklist alone, and each row sent carries all the fields of
// MyQchecklist_kredit.
LUMORA_READ(GetChecklistKredit) {
  return {
      .query = "MyQchecklist_kredit",
      .filters = {Filter("id_checklist")},
      .keys = RowKeys::AllFields("MyQchecklist_kredit"),
  };
}

}  // namespace lumora
