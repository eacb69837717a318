// The loan-origination tool's records: land collateral (read, created and
// updated), branches, loan applications and prospective debtors. The writes
// reach the table the read lists, so a created record can be read back and
// corrected.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAgunanTanah) {
  // The appraisal columns after nama_emergency stay in the bank.
  return {
      .query = "MyQagunan_tanah",
      .filters = {Filter("id"),
                  Filter("id_trans_so")},
      .keys = RowKeys::AllFields("MyQagunan_tanah").Through("nama_emergency"),
  };
}

// A new land-collateral record waits for the appraiser. The photos of the
// property, the attached documents and the document flags are stored as the
// origination tool sends them and left NULL when it sends none; the other
// columns are required. The tool reads nothing back from the answer.
LUMORA_WRITE(CreateAgunanTanah) {
  auto optional = [](const char* key) { return Col(key).NullWhenAbsent(); };
  return Insert("newwebtool.agunan_tanah",
                {Col("id_trans_so"), Col("tipe_lokasi"),
                 Col("collateral"), Col("alamat"), Col("id_provinsi"),
                 Col("id_kabupaten"), Col("id_kecamatan"),
                 Col("id_kelurahan"), Col("rt"), Col("rw"),
                 Col("luas_tanah"), Col("luas_bangunan"),
                 Col("nama_pemilik_sertifikat"),
                 Col("jenis_sertifikat"), Col("no_sertifikat"),
                 Col("tgl_sertifikat"), Col("tgl_ukur_sertifikat"),
                 Col("tgl_berlaku_shgb"), Col("no_imb"), Col("njop"),
                 Col("nop"), optional("agunan_bag_depan"), optional("agunan_bag_jalan"),
                 optional("agunan_bag_ruangtamu"), optional("agunan_bag_kamarmandi"), optional("agunan_bag_dapur"),
                 optional("agunan_bag_kamar_tidur"), optional("lamp_sertifikat"), optional("lamp_imb"),
                 optional("lamp_pbb"), Fixed("status", "WAITING"), optional("agunan_id"),
                 optional("asli_ajb"), optional("asli_imb"), optional("asli_sppt"), optional("asli_skmht"),
                 optional("asli_gambar_denah")})
      .FlagBracket()
      .NonObjectBody(NonObject::TextRefused)
      .NoEcho();
}

// Four columns of a record can be corrected; the record is named by its id.
LUMORA_WRITE(UpdateAgunanTanah) {
  return Update("newwebtool.agunan_tanah", {Col("id")},
                {Col("id_trans_so"), Col("tipe_lokasi"), Col("collateral"), Col("alamat")})
      .FlagBracket()
      .NonObjectBody(NonObject::TextRefused);
}

LUMORA_READ(GetMkCabang) {
  return {
      .query = "MyQmk_cabang",
      .filters = {Filter("id"), Filter("id_area")},
      .keys = RowKeys::AllFields("MyQmk_cabang"),
  };
}

LUMORA_READ(MyQTransSo) {
  // The head office's note on an application is not for the clients.
  return {
      .query = "MyQtrans_so",
      .filters = {Filter("id")},
      .keys = RowKeys::AllFields("MyQtrans_so").Without({"catatan_hm"}),
  };
}

LUMORA_READ(MyQCalonDebitur) {
  // Work place, attachments, income and business details stay in the bank.
  return {
      .query = "MyQcalon_debitur",
      .filters = {Filter("id")},
      .keys = RowKeys::AllFields("MyQcalon_debitur").Through("alamat_tempat_kerja"),
  };
}

}  // namespace lumora
