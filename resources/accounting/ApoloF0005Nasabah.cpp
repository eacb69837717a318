// The regulator's form of parties related to a customer (F0005); a customer
// may have several.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

LUMORA_READ(GetApoloF0005Nasabah) {
  return {
      .query = "MyQapolo_f0005_nasabah",
      .filters = {Filter("nasabah_id", "nasabah_id", "cNasabah_id"),
                  Filter("nama_terkait", "nama_terkait", "cNama_terkait")
                      .Texts("WHERE `nama_terkait` = :cNama_terkait ", " AND `nama_terkait` = :cNama_terkait ")},
      .keys = RowKeys::AllFields("MyQapolo_f0005_nasabah"),
  };
}

LUMORA_WRITE(UpdateApoloF0005Nasabah) {
  return Update("apolo_f0005_nasabah", SameNamed({"nasabah_id"}),
                SameNamed({"nama_terkait", "no_identitas", "alamat_terkait", "jenis_terkait", "hubungan_terkait"}))
      .Style(kSpaced)
      .NoUpdate("No Data Updated!")
      .SingleRow()
      .RefuseNotObject();
}

LUMORA_WRITE(CreateApoloF0005Nasabah) {
  return Insert("apolo_f0005_nasabah", FormColumns("MyQapolo_f0005_nasabah"))
      .Style(kFirstQuoted)
      .Exempt("flg_reversal")
      .RefuseNotObject();
}

}  // namespace lumora
