// The regulator's loan form (F0600). The row holds 57 columns; the read sends
// the 33 that identify and classify the loan, the amounts stay with the form.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"
#include "resources/accounting/Accounting.h"

namespace lumora {

// The 33 keys are named one by one rather than taken from every field. A column added to the query
// is not sent until it is listed here, and the amounts left out stay unsent.
LUMORA_READ(GetApoloF0600Kredit) {
  return {
      .query = "MyQapolo_f0600_kredit",
      .filters = {Filter("no_rekening")},
      .keys = RowKeys::Keys("MyQapolo_f0600_kredit",
                            "no_rekening, sandi_kantor, nasabah_id, no_identitas, kode_kelompok_kredit, "
                            "jenis, status_restrukturisasi, jenis_penggunaan, hubungan_bank, "
                            "sumber_dana_pelunasan, periode_pembayaran_pokok, periode_pembayaran_bunga, "
                            "jangka_waktu_mulai, jangka_waktu_jatuh_tempo, angsuran_pokok_pertama, kualitas, "
                            "tgl_mulai_macet, jml_hari_tunggakan_pokok, jml_hari_tunggakan_bunga, "
                            "nominal_tunggakan_pokok, nominal_tunggakan_bunga, jenis_debitur, sandi_bank, "
                            "sektor_ekonomi, kategori_usaha, lokasi_penggunaan, suku_bunga_persentase, "
                            "suku_bunga_cara_hitung, golongan_penjamin, bagian_dijamin, status_bmpk, "
                            "klasifikasi_aset, jenis_ckpn"),
  };
}

// The update matches on the account number and sets just two columns, the office code and the
// customer id. No classification or amount column is written by this update.
LUMORA_WRITE(UpdateApoloF0600Kredit) {
  return Update("apolo_f0600_kredit", Cols({"no_rekening"}), Cols({"sandi_kantor", "nasabah_id"}))
      .NoUpdate("No Data Updated!")
      .SingleRow();
}

// Unlike the read, a create takes every declared field of the query, in field order, each from the
// body key of its name. The amounts that the read leaves out are written here too.
LUMORA_WRITE(CreateApoloF0600Kredit) {
  return Insert("apolo_f0600_kredit", FormColumns("MyQapolo_f0600_kredit"))
      .Exempt("flg_reversal");
}

}  // namespace lumora
