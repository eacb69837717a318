// The regulator's form of parties related to a customer (F0005); a customer
// may have several.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetApoloF0005Nasabah) {
  return {
      .query = "MyQapolo_f0005_nasabah",
      .filters = {Filter("nasabah_id"),
                  Filter("nama_terkait")},
      .keys = RowKeys::AllFields("MyQapolo_f0005_nasabah"),
  };
}

LUMORA_WRITE(UpdateApoloF0005Nasabah) {
  return Update("apolo_f0005_nasabah", Cols({"nasabah_id"}),
                Cols({"nama_terkait", "no_identitas", "alamat_terkait", "jenis_terkait", "hubungan_terkait"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

LUMORA_WRITE(CreateApoloF0005Nasabah) {
  return Insert("apolo_f0005_nasabah", FormColumns("MyQapolo_f0005_nasabah"))
      .Exempt("flg_reversal");
}

}  // namespace lumora
