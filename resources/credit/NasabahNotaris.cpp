// The customers' addresses and the notary fee postings of loan accounts.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetNasabahAlamat) {
  // Clients know these keys in upper case, as the customer master spells
  // them. The identity-card address goes whole, the mailing address without
  // its telephone numbers and postcode; work and other addresses stay in.
  return {
      .query = "MyQnasabah_alamat",
      .filters = {Filter("NASABAH_ID")},
      .keys = RowKeys::Keys("MyQnasabah_alamat",
                            "NASABAH_ID, KTP_ALAMAT, KTP_RT, KTP_RW, KTP_ID_KELURAHAN, KTP_DESA, "
                            "KTP_ID_KECAMATAN, KTP_KECAMATAN, KTP_KOTA_KAB, KTP_ID_KABUPATEN, "
                            "KTP_NAMA_KABUPATEN, KTP_PROPINSI, KTP_ID_PROVINSI, KTP_NAMA_PROVINSI, "
                            "KTP_TELPON, KTP_HP, KTP_HP_WA, KTP_FAX, KTP_KODEPOS, SURAT_ALAMAT, SURAT_RT, "
                            "SURAT_RW, SURAT_ID_KELURAHAN, SURAT_DESA, SURAT_ID_KECAMATAN, SURAT_KECAMATAN, "
                            "SURAT_KOTA_KAB, SURAT_ID_KABUPATEN, SURAT_NAMA_KABUPATEN, SURAT_PROPINSI, "
                            "SURAT_ID_PROVINSI, SURAT_NAMA_PROVINSI, LATITUDE, LONGITUDE", KeyRule::UpperCase),
  };
}

LUMORA_READ(GetNotarisTrans) {
  return {
      .query = "MyQnotaris_trans",
      .filters = {Filter("krenotaris_id"), SyncFilter()},
      .keys = RowKeys::AllFields("MyQnotaris_trans"),
  };
}

}  // namespace lumora
