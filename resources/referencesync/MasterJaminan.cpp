// The collateral custody tables, pulled by name with a last_update
// watermark: at most 1000 rows a pull, oldest change first.
#include "framework/shapes/SourceRead.h"

namespace lumora {

// GET /JASMERKGroup
LUMORA_SOURCE_READ(GetJASMERKGroup) {
  // There are seven collateral sources. jaminan_header, jaminan_header_fintech and jaminan_history
  // share a run of columns from nomor to jenis_pengurusan. Only jaminan_header adds
  // face_compare_id, tgl_pinjam, tgl_kembali and tgl_penyerahan_jaminan. Header and history carry
  // status_kredit, and the two header tables carry verifikasi. jaminan_dokument_fintech holds the
  // nomor_bpkb, no_rangka, no_mesin and no_polisi columns, then no_shm, no_shgb and luas_tanah
  // (F). jaminan_jenis_kendaraan and jaminan_merk_kendaraan share a shape: a kd_ code, an nm_
  // name, flg_aktif (I), tgl_buat and tgl_use (D), and user.
  return {{
      Source("jaminan_asuransi", "MyQjaminan_asuransi",
             "id (I), no_surat (I), nomor (I), no_reff (I), tgl (D), jenis_asuransi, asuransi_id, "
             "tenor (I), jml_pertanggungan (F), terbilang, sertifikat, alamat_sertifikat, "
             "premi_nasabah (F), no_polis, tgl_polis (D), premi_asuransi (F), "
             "discount_asuransi (F), komisi_asuransi (F)"),
      Source("jaminan_dokument_fintech", "MyQjaminan_dokument_fintech",
             "id (I), no_reff, jenis, jenis_agunan_detail, nomor_bpkb, nama_bpkb, alamat_bpkb, "
             "kota_bpkb, kelurahan_bpkb, kecamatan_bpkb, kode_pos_bpkb, propinsi_bpkb, kd_merk_old, "
             "kd_merk, kd_type, kd_jenis, no_rangka, no_mesin, warna, tahun (I), no_polisi, "
             "no_stnk, silinder, asli_blanko, asli_faktur_pemilik, asli_kwitansi_jb, "
             "asli_sk_trayek, blanko, faktur_pemilik, kwitansi_jb, sk_trayek, no_faktur, "
             "no_sk_trayek, tgl_expired_sk_trayek (D), tgl_expired_pajak (D), tgl_expired_stnk (D), "
             "no_shm, no_shgb, tgl_sertifikat (D), tgl_jt_shgb (D), no_surat_ukur, luas_tanah (F), "
             "nama_pemilik_sertifikat, alamat_sertifikat, kode_kantor, tgl_register (D)"),
      Source("jaminan_header", "MyQjaminan_header",
             "id (I), nomor, no_reff, face_compare_id (I), tgl (D), tgl_pinjam (D), "
             "tgl_kembali (D), tgl_penyerahan_jaminan (D), nama, alamat, kelurahan, kecamatan, "
             "kota, propinsi, kode_pos, jenis_jaminan, roda_kendaraan (I), status, kontrak_status, "
             "status_kredit, ket, no_rekening, tgl_realisasi (D), kode_kantor, "
             "tgl_rencana_kembali (D), jenis_pengurusan, verifikasi"),
      Source("jaminan_header_fintech", "MyQjaminan_header_fintech",
             "id (I), nomor, no_reff, tgl (D), nama, alamat, kelurahan, kecamatan, kota, propinsi, "
             "kode_pos, jenis_jaminan, roda_kendaraan (I), status, kontrak_status, ket, "
             "no_rekening, tgl_realisasi (D), kode_kantor, tgl_rencana_kembali (D), "
             "jenis_pengurusan, verifikasi"),
      Source("jaminan_history", "MyQjaminan_history",
             "id (I), nomor, no_reff, tgl (D), nama, alamat, kelurahan, kecamatan, kota, propinsi, "
             "kode_pos, jenis_jaminan, roda_kendaraan (I), status, kontrak_status, status_kredit, "
             "ket, no_rekening, tgl_realisasi (D), kode_kantor, tgl_rencana_kembali (D), "
             "jenis_pengurusan"),
      Source("jaminan_jenis_kendaraan", "MyQjaminan_jenis_kendaraan",
             "kd_jenis, nm_jenis, flg_aktif (I), tgl_buat (D), tgl_use (D), user"),
      Source("jaminan_merk_kendaraan", "MyQjaminan_merk_kendaraan",
             "kd_merk, nm_merk, flg_aktif (I), tgl_buat (D), tgl_use (D), user"),
  }};
}

// GET /JamPEPIRETYroup
LUMORA_SOURCE_READ(GetJamPEPIRETYroup) {
  // There are seven sources for moving and lending collateral. jaminan_pemindahan and
  // jaminan_request_pemindahan each have a _detail source holding nomor, no_reff and agunan_id.
  // Both header tables hold kode_kantor_tujuan, with otorisasi and user_otorisasi as (I).
  // jaminan_pinjam repeats the BPKB and vehicle columns of jaminan_dokument_fintech, except
  // kd_merk_old, and adds no_centro and lokasi_rack. jaminan_type_kendaraan carries kd_merk, which
  // is the code column of jaminan_merk_kendaraan in the other list. Only the request detail uses
  // OmitNull, and it names every column it has after agunan_id.
  return {{
      Source("jaminan_pemindahan", "MyQjaminan_pemindahan",
             "id (I), nomor, tgl (D), kode_kantor_asal, kode_kantor_tujuan, ket, user_id (I), "
             "verifikasi, lokasi_penyimpanan, otorisasi (I), user_otorisasi (I)"),
      Source("jaminan_pemindahan_detail", "MyQjaminan_pemindahan_detail",
             "id (I), nomor, no_reff, agunan_id, lokasi_rack, last_update (T)"),
      Source("jaminan_pengurusan", "MyQjaminan_pengurusan",
             "id (I), jenis_pengurusan, jangka_waktu, flg_aktif (I)"),
      Source("jaminan_pinjam", "MyQjaminan_pinjam",
             "id (I), no_reff, jenis, jenis_agunan_detail, nomor_bpkb, nama_bpkb, alamat_bpkb, "
             "kota_bpkb, kelurahan_bpkb, kecamatan_bpkb, kode_pos_bpkb, propinsi_bpkb, kd_merk, "
             "kd_type, kd_jenis, no_rangka, no_mesin, warna, tahun (I), no_polisi, no_stnk, "
             "silinder, kode_kantor, tgl_register (D), lokasi_penyimpanan, no_centro, lokasi_rack, "
             "last_update (T)"),
      Source("jaminan_request_pemindahan", "MyQjaminan_request_pemindahan",
             "id (I), nomor, tgl (D), kode_kantor_lokasi_jaminan, kode_kantor_tujuan, ket, "
             "keperluan, user_id (I), verifikasi, kode_custodian, pic_request_pemindahan, "
             "otorisasi (I), user_otorisasi (I), last_update (T)"),
      Source("jaminan_request_pemindahan_detail", "MyQjaminan_request_pemindahan_detail",
             "id (I), nomor, no_reff, agunan_id, updated_at (T), file_ktp, file_rk, file_sppj, "
             "file_lainnya")
          // A request carries only the files that were attached; clients tell an
          // absent file by the missing key.
          .OmitNull({"updated_at", "file_ktp", "file_rk", "file_sppj", "file_lainnya"}),
      Source("jaminan_type_kendaraan", "MyQjaminan_type_kendaraan",
             "kd_type, nm_type, flg_aktif (I), kd_merk, kd_old, tgl_buat (D), tgl_use (D), "
             "last_update (T)"),
  }};
}
}  // namespace lumora
