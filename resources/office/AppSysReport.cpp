// Stored report definitions, every matching row; the report itself travels
// as the field text of its stored bytes.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppSysReport) {
  return Read("MyQapp_sys_report", {Filter("report_id"), SyncFilter()});
}

}  // namespace lumora
