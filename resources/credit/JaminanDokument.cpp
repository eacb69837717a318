// The vehicle part of the collateral documents.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetJaminan_Dokument) {
  // The ownership papers of a vehicle and the office that holds them.
  return {
      .query = "MyQJaminanDokument",
      .filters = {Filter("id")},
      .keys = RowKeys::Keys("MyQJaminanDokument",
                            "id, no_reff, jenis, jenis_agunan_detail, nomor_bpkb, nama_bpkb, alamat_bpkb, "
                            "kota_bpkb, kelurahan_bpkb, kecamatan_bpkb, kode_pos_bpkb, propinsi_bpkb, "
                            "kd_merk_old, kd_merk, kd_type, kd_jenis, no_rangka, no_mesin, warna, tahun, "
                            "no_polisi, no_stnk, silinder, kode_kantor"),
  };
}

}  // namespace lumora
