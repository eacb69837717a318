// Clock-in and clock-out records: counters as JSON numbers, the two times
// with date and time of day.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetNikImport2) {
  return Read("MyQnik_import2",
         {Filter("id"), Filter("nik"), Filter("waktu_absensi"), Filter("log_ke")},
         RowKeys::AllFields("MyQnik_import2")
             .With("id (I), log_ke (I), flag_keluar (I), flag_masuk (I), waktu_absensi (T), waktu_kirim (T)"));
}

}  // namespace lumora
