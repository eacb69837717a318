// Fingerprint enrolment of the staff; the three fingerprints travel as the
// field text of their stored bytes.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAbsensiKaryawan) {
  return Read("MyQabsensi_karyawan", {Filter("id")});
}

}  // namespace lumora
