// Every office, journal, queue, incentive and log read over HTTP, route by
// route from one table: its row limit, its first filter, its row keys, the
// refusals every read shares, and the methods it does not serve. Each route's
// table is filled with 1001 generated rows for its turn and emptied after.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/db/FieldType.h"
#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::FieldRequired;
using test::Json;
using test::Member;
using test::RunSql;
using test::TestServer;

// The exact body a read returns when its filter matches no row or its table is empty. It is
// compared byte for byte, so the order of its members and its spacing matter.
constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";
// The exact body for a request whose key the server refuses. The test expects it even when the
// request's body would otherwise be an error.
constexpr const char* kUnauthorized = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";

// One HTTP read route under test. `path` is what the request is sent to, and `query` names its
// entry in the Catalogue, which supplies the table name and field list used to generate rows.
struct Route {
  // The URL path sent with GET, and also the name the trace reports when a check fails.
  const char* path;
  // The Catalogue query name. Both the table and the field types are looked up through it, so it
  // must exist in the loaded catalogue.
  const char* query;
  // Decides the expected list size. With 1001 rows generated, a limited route must drop exactly
  // one row and an unlimited one must return all of them.
  bool limited;     // at most 1000 rows; otherwise every row
  // This need not be the first row key. `/bss_log` filters on `kartu_number`, while its rows begin
  // with `id`.
  const char* key;  // the first filter key, which names its column
  // The row keys in their order, written out: a field misspelt in the
  // catalogue is a key the clients would not find.
  std::vector<std::string> keys;
  // Each pair is a column name and an SQL expression pasted verbatim into the SELECT. Every
  // generated row gets the same value. Most routes leave it empty.
  std::vector<std::pair<std::string, std::string>> fill = {};  // further columns of the generated rows
};

// clang-format off
const Route kRoutes[] = {
    {"/absensi_karyawan", "MyQabsensi_karyawan", true, "id",
     {"id", "badgenumber", "kode_kantor", "nik", "nama", "finger1", "finger2", "finger3"}},
    {"/nik_import2", "MyQnik_import2", true, "id",
     {"id", "nik", "waktu_absensi", "log_ke", "flag_keluar", "flag_masuk", "foto_absensi", "latitude", "longitude",
      "lokasi_absen", "waktu_kirim"}},
    {"/daily_activity", "MyQdaily_activity", true, "PIC",
     {"PIC", "DATE", "RANGE_TIME", "TASK", "STATUS", "KETERANGAN"}},
    {"/css_kode_dati", "MyQcss_kode_dati", true, "kode_dati", {"kode_dati", "deskripsi_kode_dati", "kode_dati1"}},
    {"/asstrans", "MyQasstrans", false, "kreass_id",
     {"kreass_id", "tgl_trans", "no_rekening", "my_kode_trans", "kode_trans", "kuitansi", "pokok", "komisi",
      "fee_polis", "keterangan", "userid", "kode_kantor", "trans_id_source", "jenis", "kode_perk_ass", "last_update"}},
    {"/audit_trans", "MyQaudit_trans", false, "trans_id",
     {"trans_id", "modul_id_source", "tgl_batal", "tgl_trans", "kode_kantor", "user_id", "keterangan", "alasan",
      "otorisasi", "jam", "ip_add"}},
    {"/bunga_antar_kantor", "MyQbunga_antar_kantor", true, "id",
     {"id", "tgl_laporan", "kode_kantor", "saldo_cabang", "saldo_pusat", "selisih", "bak", "last_update"}},
    {"/ca_kode_sandi", "MyQca_kode_sandi", false, "kode_sandi", {"kode_sandi", "deskripsi_sandi", "kode_trans"}},
    {"/ca_kode_trans", "MyQca_kode_trans", false, "kode_trans", {"kode_trans", "tob", "deskripsi_trans", "kode_perk"}},
    {"/catrans", "MyQcatrans", true, "catrans_id",
     {"catrans_id", "kode_trans", "kode_sandi", "kode_kantor", "trans_id_source", "tgl_trans", "no_bukti", "no_nota",
      "jml_nominal", "jml_refund", "flg_selesai", "keterangan", "create_date", "create_by", "last_update",
      "update_by"}},

    {"/app_hari_libur", "MyQapp_hari_libur", true, "no_id", {"no_id", "tgl_libur", "keterangan"}},
    {"/app_jabatan", "MyQapp_jabatan", true, "kode", {"kode", "jabatan"}},
    {"/app_kode_kantor_old", "MyQapp_kode_kantor_old", true, "kode_kantor",
     {"kode_kantor", "kode_cabang", "nama_kantor", "nama_area_kerja", "domisili_hukum", "initial", "alamat_kantor",
      "kota_kantor", "kode_internal", "nama_internal", "userid", "password", "ip_address", "kode_perk_kas_teller",
      "KODE_PERK_RAK", "kode_perk_giro", "keterangan", "nama_database", "nama_password_database", "nama_user_database",
      "nama_pimpinan", "jabatan_pimpinan", "nik_pc", "lahir_pc", "PORT", "USER_SYNC", "PASSWORD_SYNC", "DIRECTORY_SYNC",
      "SHADOW", "STATUS_ONLINE", "tgl_tutup_transaksi"}},
    {"/app_kode_perk_limit", "MyQapp_kode_perk_limit", true, "id", {"id", "modul", "kode_perk", "last_update"}},
    {"/app_kode_transaksi", "MyQapp_kode_transaksi", true, "GROUP_TRANS",
     {"GROUP_TRANS", "KODE_TRANS", "DESKRIPSI_TRANS", "TUNAI_OR_OB", "D_OR_K", "SANDI_TRANS"}},
    {"/app_kode_unit", "MyQapp_kode_unit", false, "kode_unit",
     {"kode_unit", "kode_cabang", "nama_unit", "nama_area_kerja", "initial", "alamat_kantor", "kota_kantor",
      "kode_internal", "nama_internal", "userid", "password", "ip_address", "kode_perk_kas_teller", "KODE_PERK_RAK",
      "keterangan", "nama_database", "nama_password_database", "nama_user_database", "nama_pimpinan",
      "jabatan_pimpinan", "PORT", "USER_SYNC", "PASSWORD_SYNC", "DIRECTORY_SYNC", "USER_ID_TRANS", "KODE_PERK_RAK_RAB",
      "SHADOW", "STATUS_ONLINE", "tgl_tutup_transaksi", "user_ftp_report", "password_ftp_report", "folder_ftp_report",
      "nama_pimpinan1", "nama_pimpinan2", "IP_ADDRESS_REPORT", "sandi_bank", "sandi_cabang", "sandi_kota_kab",
      "kasi_pelayanan", "kode_area", "ip_address_fp", "port_fp", "kode_litigasi", "tlp", "fax", "latitude", "longitude",
      "path_img", "tgl_mulai", "flg_eom"}},
    {"/app_mysysid", "MyQapp_mysysid", false, "GROUP_ID", {"GROUP_ID", "KEYNAME", "KEYVALUE", "KODE_KANTOR"}},
    {"/app_otorisasi", "MyQapp_otorisasi", false, "id_otorisasi",
     {"id_otorisasi", "user_id", "id_otorisator", "tgl_otorisator", "keterangan", "jml_transaksi", "password",
      "status"}},
    {"/app_penandatangan", "MyQapp_penandatangan", false, "Nama", {"Nama", "NIK"}},
    {"/app_sandi_bi", "MyQapp_sandi_bi", false, "sandi_bi",
     {"sandi_bi", "nama_lembaga", "alamat_lembaga", "url", "directory", "user", "password"}},
    {"/app_sandi_kantor", "MyQapp_sandi_kantor", false, "SANDI_KANTOR", {"SANDI_KANTOR", "DESKRIPSI_SANDI_KANTOR"}},
    {"/app_support", "MyQapp_support", false, "id",
     {"id", "con_name", "con_host", "con_port", "con_user", "con_pass", "con_db_cbs", "con_db_slik", "con_db_apolo",
      "con_db_obox", "con_db_report", "flg_aktif"}},
    {"/app_support_copy", "MyQapp_support_copy", false, "id",
     {"id", "con_name", "con_host", "con_port", "con_user", "con_pass", "con_db_cbs", "con_db_slik", "con_db_apolo",
      "con_db_obox", "con_db_report", "flg_aktif"}},
    {"/app_sys_report", "MyQapp_sys_report", false, "report_id",
     {"report_id", "report_name", "report_description", "report_group", "report_bin", "report_file", "report_version",
      "create_by", "last_create", "update_by", "last_update"}},
    {"/app_test", "MyQapp_test", false, "kode_kantor",
     {"kode_kantor", "kode_cabang", "kode_cabang_bisnis", "nama_kantor", "nama_area_kerja", "domisili_hukum", "initial",
      "alamat_kantor", "kota_kantor", "kode_internal", "nama_internal", "userid", "password", "ip_address",
      "kode_perk_kas_teller", "KODE_PERK_RAK", "kode_perk_giro", "keterangan", "nama_database",
      "nama_password_database", "nama_user_database", "nama_pimpinan", "jabatan_pimpinan", "nik_pc", "lahir_pc", "PORT",
      "USER_SYNC", "PASSWORD_SYNC", "DIRECTORY_SYNC", "USER_ID_TRANS", "KODE_PERK_RAK_RAB", "SHADOW", "STATUS_ONLINE",
      "tgl_tutup_transaksi", "user_ftp_report", "password_ftp_report", "folder_ftp_report", "nama_pimpinan1",
      "nama_pimpinan2", "IP_ADDRESS_REPORT", "sandi_bank", "sandi_cabang", "sandi_kota_kab", "kasi_pelayanan",
      "kode_area", "ip_address_fp", "port_fp", "kode_litigasi", "tlp", "fax", "latitude", "longitude", "radius",
      "path_img", "tgl_mulai", "flg_eom", "flg_aktif"}},
    {"/app_trans_posting", "MyQapp_trans_posting", false, "trans_id",
     {"trans_id", "modul_id_source", "trans_id_source", "nama_database", "status", "user_id", "keterangan"}},

    {"/bss_approval", "MyQbss_approval", false, "kartu_number",
     {"kartu_number", "user_id", "status_kartu", "kolektor_id", "no_rekening", "nominal", "value_date", "keterangan",
      "user_request", "tanggal_buat", "user_approve", "tanggal_approve", "status_approve", "keterangan_approve"}},
    {"/bss_approval_log", "MyQbss_approval_log", false, "kartu_number",
     {"kartu_number", "user_id", "status_kartu", "kolektor_id", "no_rekening", "nominal", "value_date", "keterangan",
      "user_request", "tanggal_buat"}, {{"kolektor_id", "'00042'"}}},
    {"/bss_dump", "MyQbss_dump", false, "kartu_number",
     {"kartu_number", "inisial", "bundle_id", "user_id", "kode_kantor", "status_kartu", "fixed_status", "kolektor_id",
      "no_rekening", "nominal", "value_date", "keterangan", "tanggal_buat", "last_update"}},
    {"/bss_log", "MyQbss_log", true, "kartu_number",
     {"id", "kartu_number", "inisial", "status_kartu", "kolektor_id", "keterangan", "user_id", "tgl_buat"}},
    {"/bss_notif", "MyQbss_notif", false, "id",
     {"id", "kartu_number_awal", "kartu_number_akhir", "inisial", "jml", "kode_kantor_received", "user_id_received",
      "status", "is_migrasi", "tgl_approved", "keterangan", "tgl_buat", "user_id"}},

    {"/cashback", "MyQcashback", true, "id",
     {"id", "no_rekening", "norek_tabungan", "tgl_trans", "jml_cashback", "keterangan", "trans_id_source",
      "modul_id_source", "transfer"}},
    {"/cashback_range", "MyQcashback_range", true, "id",
     {"id", "min_angsuran", "max_angsuran", "jml_cashback", "max_jml_cashback", "flag_aktif"}},
    {"/cetakan_harga_barang", "MyQcetakan_harga_barang", true, "harga_id",
     {"harga_id", "stock_id", "jenis_id", "kode_kantor", "harga_satuan", "harga_source", "harga_qty", "harga_date"}},
    {"/cetakan_kartu_stock", "MyQcetakan_kartu_stock", true, "stock_id",
     {"stock_id", "jenis_id", "stock_date", "kode_kantor", "qty_awal", "qty_akhir", "qty_pemakaian", "qty_keluar",
      "qty_masuk", "biaya_pemakaian", "last_update"}},
    {"/cetakan_log_request", "MyQcetakan_log_request", true, "log_id",
     {"log_id", "log_text", "kode_kantor", "request_id", "log_date"}},
    {"/cetakan_request", "MyQcetakan_request", true, "request_id",
     {"request_id", "request_date", "jenis_id", "user_id", "qty_barang", "qty_realisasi", "kode_kantor", "request_to",
      "kode_status", "total_price", "request_source", "status_request", "isactive", "last_update"}},
    {"/insentif_aplikasi_mitra", "MyQinsentif_aplikasi_mitra", true, "id_aplikasi",
     {"id_aplikasi", "id", "nama_mb", "incentive", "no_ktp", "biaya_tf", "no_npwp", "kode_mitra", "nama_nasabah",
      "no_rekening", "nasabah_id", "jml_pinjaman", "tgl_realisasi", "flag", "thp", "approve_by", "confirm_by",
      "tf_service", "benef_bank"}},
    {"/insentif_request_map", "MyQinsentif_request_map", true, "id_aplikasi",
     {"id", "id_aplikasi", "nama_mb", "kode_mitra", "jumlah_map_total", "npwp", "biaya_tf", "thp", "ket", "tahun",
      "flag", "approve_by", "confirm_by"}},
    {"/insentif_request_operasional", "MyQinsentif_request_operasional", true, "id_aplikasi",
     {"id", "id_aplikasi", "insentif_operasional", "keterangan", "level", "nama_mb", "kode_mitra", "no_rekening",
      "tgl_realisasi", "tahun", "bulan", "flag", "approve_by", "confirm_by"}},
    {"/insentif_request_progresif", "MyQinsentif_request_progresif", true, "id_aplikasi",
     {"id", "id_aplikasi", "insentif_progresif", "keterangan", "level", "nama_mb", "kode_mitra", "no_rekening",
      "tgl_realisasi", "tahun", "bulan", "flag", "approve_by", "confirm_by"}},
    {"/insentiftrans", "MyQinsentiftrans", true, "insentiftrans_id",
     {"insentiftrans_id", "tgl_trans", "no_rekening", "my_kode_trans", "insentif", "pajak", "trans_id_source_hapus",
      "userid", "keterangan", "transfer", "online_kk", "online_id", "kode_kantor", "modul_id_source", "kode_trans",
      "trans_id_source"}},

    {"/data_ekf", "MyQdata_ekf", true, "dataekfid",
     {"dataekfid", "loanid", "channelid", "uid", "orderid", "agreementno", "name", "idcardtype", "idcardno",
      "idcardexpdate", "birthplace", "birthdate", "mother_name", "education", "religion", "gender", "maritalstatus",
      "country", "debiturtype", "pendapatan_bulan", "pengeluaran_bulan", "jml_pinjaman", "angsuran_perbulan", "bunga",
      "jenis_jaminan", "merk_jaminan", "nilai_jaminan", "tgl_realisasi", "last_created"}},
    {"/data_ekf_payment", "MyQdata_ekf_payment", true, "dataekfpaymentid",
     {"dataekfpaymentid", "no_rekening_tab", "no_rekening_kre", "nama", "loanid", "orederid", "plafond", "outstanding",
      "principal", "interest", "principal_due", "interest_due", "total_payment", "tgl_jt_tempo", "tenor", "dpd",
      "tagihan_ke", "last_created"}},
    {"/data_jurnal_gaji", "MyQdata_jurnal_gaji", true, "id",
     {"id", "tgl", "jenis_transaksi", "no_bukti", "kode_kantor", "cost_center", "keterangan", "uraian", "gp",
      "tunj_makan", "tunj_transport", "tunj_komunikasi", "tunj_jabatan", "tunj_penempatan", "tunj_lembur",
      "tunj_keahlian", "tunj_lain", "gross_thp", "tunj_pajak", "pinjaman", "pot_pinjaman", "pot_terlambat",
      "pot_kasbon", "pot_lain", "bpjsket_karyawan", "bpjsket_perusahaan", "koperasi_pinjaman", "koperasi_simpanan",
      "bpjskes_karyawan", "bpjskes_perusahaan", "koperasi_sisapinjaman", "total_cash", "total_transfer", "user_id",
      "last_created"}},
    {"/data_transfer_nasabah", "MyQdata_transfer_nasabah", true, "rekening_nasabah",
     {"rekening_nasabah", "nm_bank_rekening", "atas_nama", "nilai_tf", "biaya_tf", "no_rekening"}},
    {"/del_autodebet_log", "MyQdel_autodebet_log", true, "id",
     {"id", "debug_info", "kretrans_id", "tgl_trans", "no_rekening", "norek_tabungan", "last_executed"}},
    {"/dendatrans", "MyQdendatrans", true, "denda_id",
     {"denda_id", "tgl_trans", "no_rekening", "my_kode_trans", "denda", "uraian", "kode_trans"}},

    {"/des_kode_sandi", "MyQdes_kode_sandi", true, "kode_sandi", {"kode_sandi", "deskripsi_sandi", "kode_trans"}},
    {"/des_kode_trans", "MyQdes_kode_trans", true, "kode_trans", {"kode_trans", "tob", "deskripsi_trans", "kode_perk"}},
    {"/destrans", "MyQdestrans", true, "destrans_id",
     {"destrans_id", "kode_trans", "kode_sandi", "kode_kantor", "tgl_trans", "no_bukti", "jml_nominal", "kode_perk",
      "keterangan", "create_date", "create_by", "last_update", "update_by"}},
    {"/din", "MyQdin", true, "ID_Data",
     {"ID_Data", "ID_Bank", "ID_Kantor_Cabang", "DIN", "Nama_Debitur", "Nama_Alias", "Alamat_Debitur", "Kode_Pos",
      "Kelurahan", "Kecamatan", "Dati2_Debitur", "Status", "Keterangan_Status", "NPWP_Debitur", "No_KTP_No_Akte_Awal",
      "Tempat_Lahir", "Tanggal_Lahir", "Nama_Gadis_Ibu_Kandung", "Jenis_Kelamin_Debitur", "No_Paspor", "Jenis_Debitur",
      "Operation", "CIF_Bank", "Register", "Create_Date", "Register_Server"}},
    {"/distribusi_kta", "MyQdistribusi_kta", true, "kd_mkt", {"kd_mkt", "nomor", "tgl_buat", "tgl", "user"}},
    {"/divisi", "MyQdivisi", true, "divisi_id", {"divisi_id", "nama", "user", "tgl_buat"}},
    {"/dropping_kas", "MyQdropping_kas", true, "id",
     {"id", "jenis_transaksi", "tgl_trans", "no_bukti", "jumlah", "user_id"}},

    {"/fic_feed_carousel", "MyQfic_feed_carousel", true, "id",
     {"id", "title", "description", "image", "create_by", "create_date", "last_update", "flg_active"}},
    {"/fic_user_token", "MyQfic_user_token", true, "user_id", {"user_id", "token"}},
    {"/flg_cetak", "MyQflg_cetak", true, "nomor", {"nomor", "setting", "tgl", "flag"}},
    {"/flg_otorisasi_arsip", "MyQflg_otorisasi_arsip", true, "id",
     {"id", "user_id", "modul", "id_modul", "ip", "email", "no_hp", "pesan", "pesan_json", "tgl", "jam", "approval",
      "otorisasi", "subject", "keterangan", "waktu_otorisasi", "sent_android", "error_msg"}},
    {"/flg_otorisasi_backup", "MyQflg_otorisasi_backup", true, "id",
     {"id", "user_id", "modul", "id_modul", "ip", "email", "no_hp", "pesan", "tgl", "jam", "approval", "otorisasi",
      "subject", "keterangan", "waktu_otorisasi", "sent_android"}},
    {"/flg_otorisasi_queue", "MyQflg_otorisasi_queue", true, "id", {"id"}},

    {"/gebyar_cash_back", "MyQgebyar_cash_back", true, "no_rekening",
     {"no_rekening", "nasabah_id", "nama_nasabah", "alamat", "tgl_realisasi", "jkw", "jkw_tahun", "tgl_jatuh_tempo",
      "tgl_lunas", "kode_produk", "status_kredit", "jml_pinjaman", "kode_kantor", "last_update"}},
    {"/get_ppapwd_temp", "MyQget_ppapwd_temp", true, "no_rekening",
     {"tgl_proses", "kode_kantor", "kode_integrasi", "no_rekening", "ppapwd", "ppapdb", "kolek_bi", "baki_debet",
      "nilai_diperhitungkan", "persen_ikatan", "persen_ppap", "create_date"}},
    {"/group_menu", "MyQgroup_menu", true, "kode_menu", {"kode_menu", "nama_group", "flg_aktif", "last_update"}},
    {"/hak_kode_trans", "MyQhak_kode_trans", true, "kode_trans", {"kode_trans", "deskripsi_trans", "tob", "kode_perk"}},
    {"/haktrans", "MyQhaktrans", true, "trans_id",
     {"trans_id", "kode_jurnal", "kode_trans", "no_bukti", "tgl_trans", "keterangan", "kode_kantor",
      "kode_kantor_tujuan", "user_id", "jumlah", "tob", "kode_perk_ob", "create_date", "last_update"}},
    {"/hari_libur", "MyQhari_libur", true, "id", {"id", "tgl", "keterangan", "potong_cuti_massal"}},
    {"/hari_libur_kami", "MyQhari_libur_kami", true, "id", {"id", "tgl", "keterangan", "potong_cuti_massal"}},

    {"/history_koreksi_transaksi_kredit", "MyQhistory_koreksi_transaksi_kredit", true, "id",
     {"id", "kretrans_id", "no_rekening", "tgl_trans", "created"}},
    {"/history_perubahan_jurnal", "MyQhistory_perubahan_jurnal", true, "id",
     {"id", "tgl_perubahan", "modul", "tipe_perubahan", "ket_lama", "ket_baru", "trans_id", "user_id", "kode_kantor"}},
    {"/hutang_antar_kantor", "MyQhutang_antar_kantor", true, "trans_id",
     {"trans_id", "kode_jurnal", "kode_trans", "no_bukti", "tgl_trans", "keterangan", "kode_kantor",
      "kode_kantor_tujuan", "user_id", "jumlah"}},
    {"/ibs_log_master", "MyQibs_log_master", true, "log_id",
     {"log_id", "log_date", "log_userid", "log_username", "log_action", "table_name", "field_key_value_old",
      "field_key_value_new"}},
    {"/ibs_log_transaksi", "MyQibs_log_transaksi", true, "log_id",
     {"log_id", "log_date", "log_userid", "log_username", "log_action", "table_name", "field_key_value_old",
      "field_key_value_new"}},
    {"/img_tanda_tangan", "MyQimg_tanda_tangan", true, "id", {"id", "logo"}},
    {"/inject_bi", "MyQinject_bi", true, "no_rek", {"no_rek", "bln", "thn", "kolektibilitas", "plafond_efektif"}},

};
// clang-format on

std::vector<std::string> Keys(const JsonValue& row) {
  // The member names of one JSON object, collected in the order the parsed value holds them. The
  // row-key check therefore catches a reordering as well as a misspelling.
  std::vector<std::string> keys;
  // Only the names (`first`) are kept. The values are ignored, because this check is about the
  // shape of a row.
  for (const auto& m : row.members) keys.push_back(m.first);
  return keys;
}

// Tells whether the route's filter column is an integer type in the catalogue. That choice sets
// how rows are numbered, whether `5007` or `~7` is the seventh, and whether a bare JSON number is
// also tried.
bool IntegerKey(const Route& r) {
  // Scans the query's fields by exact name. The first field whose name equals `r.key` decides the
  // answer.
  for (const auto& f : Catalogue::Get().query(r.query).fields)
    if (f.name == r.key) return IsIntegerType(f.type);
  // A filter key missing from the catalogue is recorded as a non-fatal failure. The route then
  // continues as a text key rather than aborting the whole loop over routes.
  ADD_FAILURE() << r.path << ": no field " << r.key;
  return false;
}

// The key in the other letter case: no filter, as keys match exactly.
std::string SwapCase(std::string key) {
  // Flips each letter, so `id` becomes `ID` and `ID_Data` becomes `id_dATA`. Underscores and
  // digits pass through unchanged. The cast to unsigned char keeps `islower` defined for bytes
  // above 127.
  for (char& c : key) c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                      : static_cast<char>(std::tolower(c));
  // The result always differs from the original key when the key has at least one letter. That is
  // what lets the listing loop treat it as a key the server must ignore.
  return key;
}

// The fixture for the route sweep. The schema is loaded once for the suite, and each test gets its
// own `TestServer` as a member.
class OfficeRoutes : public ::testing::Test {
 protected:
  // Runs once before any test in the suite. It loads the `vzq_online` schema that every route's
  // table lives in.
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  // Constructed fresh for each test and torn down with the fixture. The one test below therefore
  // sends every route's requests through the same server.
  TestServer server;
};

// Walks every route in turn. For each one it fills the table, checks the listing, the filter, the
// refusals and the rejected methods, then empties the table before moving on.
TEST_F(OfficeRoutes, EveryRouteReadsItsTable) {
  // Guards the table's size, so that a route dropped from or added to `kRoutes` by mistake shows
  // up as a failure instead of quietly changing coverage.
  EXPECT_EQ(std::size(kRoutes), 75u);
  for (const auto& r : kRoutes) {
    // Tags every failure inside this iteration with the route's path. Without it, a failing check
    // in the loop would not say which of the 75 routes broke.
    SCOPED_TRACE(r.path);
    // The real table name comes from the catalogue, not from the path. It is concatenated unquoted
    // into the DELETE and INSERT statements below.
    const std::string table = Catalogue::Get().query(r.query).table;
    // Computed once per route. It also records a failure when the catalogue lacks the filter
    // field.
    const bool integer = IntegerKey(r);
    // 1001 rows, the filter column numbered 5001.. or spelled "~1".."~RT".
    std::string columns = std::string("`") + r.key + "`";
    // Integer keys run from 5001 to 6001, so the seventh row's key is 5007. Text keys are `~` plus
    // the row number in base 36: row 7 gives `~7` and row 1001 gives `~RT`. The tilde and the
    // offset keep generated keys from matching the short values used elsewhere.
    std::string values = integer ? "seq + 5000" : "CONCAT('~', CONV(seq, 10, 36))";
    // Only the catalogue's own fields are considered. Non-key columns are left to their table
    // defaults, apart from any `fill` entries.
    for (const auto& f : Catalogue::Get().query(r.query).fields) {
      // Skips non-key fields, and the filter column, which already heads the lists. Each remaining
      // primary-key column still varies per row, so 1001 rows never collide on a composite key.
      if (!f.key || f.name == r.key) continue;  // another primary key takes the row number
      columns += ", `" + f.name + "`";
      // Integer key columns get the plain row number (1 to 1001). Text ones get the bare base-36
      // form, such as `7`, without the tilde.
      values += IsIntegerType(f.type) ? ", seq" : ", CONV(seq, 10, 36)";
    }
    // Extra columns are appended after the keys. The column and value lists stay in step because
    // both grow in the same iteration.
    for (const auto& [column, value] : r.fill) {
      columns += ", `" + column + "`";
      // The value is raw SQL, so quoted strings such as `'00042'` must carry their own quotes.
      values += ", " + value;
    }
    // Clearing the table before inserting means rows left from an earlier run cannot push the
    // count past 1001. `seq_1_to_1001` is MariaDB's sequence table, yielding `seq` from 1 through
    // 1001.
    RunSql("DELETE FROM " + table + "; INSERT INTO " + table + " (" + columns + ") SELECT " + values +
               " FROM seq_1_to_1001;",
           "vzq_online");
    // The filter value of the row generated from seq 7, in the same form as the INSERT wrote it.
    const std::string seventh = integer ? "5007" : "~7";
    const std::string key = r.key;
    // The expected number of rows for any request that filters nothing.
    const std::size_t all = r.limited ? 1000 : 1001;

    // Whatever filters nothing lists the table, up to its limit.
    for (const std::string& body : {std::string(), std::string("{}"), std::string("not json"), std::string("   "),
                                   R"({")" + key + R"(":null})", R"({")" + key + R"(":true})",
                                   R"({")" + SwapCase(key) + R"(":")" + seventh + R"("})"}) {
      // A GET with a body. The server reads its filter from the JSON body rather than from a query
      // string, so the body is the whole variable here.
      const auto reply = server.Send("GET", r.path, body);
      // A fatal assertion. If the status is wrong, the later checks on the body of this reply
      // would only add noise, so the rest of this iteration is skipped.
      ASSERT_EQ(reply.status, 200) << body;
      // The header value is compared exactly, including the quoted charset.
      EXPECT_EQ(reply.contentType, "application/json; charset=\"UTF-8\"");
      // Parses the body for inspection. A non-JSON body here would surface through the `Json`
      // helper.
      const JsonValue v = Json(reply.body);
      // Distinguishes a real listing from the empty reply, which also has code 200 but a different
      // message.
      EXPECT_EQ(Member(v, "message").text, "Successfully Retrieved Data!") << body;
      // Fatal so that indexing `items[0]` on the next line can never run on an empty list.
      ASSERT_EQ(Member(v, "result").items.size(), all) << body;
      // Only the first row is inspected. Every row of one route comes from the same query, so one
      // row is enough to check the key list.
      EXPECT_EQ(Keys(Member(v, "result").items[0]), r.keys);
    }

    // The first filter finds its row, given as text or as a number.
    std::vector<std::string> bodies = {R"({")" + key + R"(":")" + seventh + R"("})"};
    // Integer keys must also accept a bare JSON number, such as `5007` without quotes. Text keys
    // are only tried as strings.
    if (integer) bodies.push_back(R"({")" + key + R"(":)" + seventh + "}");
    // Each body must select exactly one of the 1001 rows.
    for (const auto& body : bodies) {
      // Only the body is checked here, since the listing loop has already pinned down the status
      // and content type.
      const JsonValue v = Json(server.Send("GET", r.path, body).body);
      const auto& rows = Member(v, "result").items;
      // Exactly one row proves the value filtered the table, rather than being ignored as in the
      // listing loop.
      ASSERT_EQ(rows.size(), 1u) << body;
      // Checks that the one row is the seventh and not some other. The text of an integer key is
      // compared as `5007`.
      EXPECT_EQ(Member(rows[0], key).text, seventh) << body;
    }
    // A well-formed filter value that matches nothing yields the exact empty reply, not an error
    // or a full listing.
    EXPECT_EQ(server.Send("GET", r.path, R"({")" + key + R"(":"no such"})").body, kEmpty);
    for (const char* blank : {"\"\"", "\"  \""})
      EXPECT_EQ(server.Send("GET", r.path, R"({")" + key + R"(":)" + blank + "}").body, FieldRequired(key));

    // The key check comes first; JSON that is no object is the error page.
    test::RequestOptions wrongKey;
    // A request option replacing the key the server is normally sent with. Every request below
    // that passes `wrongKey` is expected to be refused.
    wrongKey.key = std::string(64, '0');
    // The body `[1]` alone gives status 500 (two lines down). Getting 401 here shows the key is
    // checked before the body is parsed.
    EXPECT_EQ(server.Send("GET", r.path, "[1]", wrongKey).body, kUnauthorized);
    // An empty body, which otherwise lists the table, is refused just the same once the key is
    // wrong.
    EXPECT_EQ(server.Send("GET", r.path, "", wrongKey).body, kUnauthorized);
    // Valid JSON that is not an object is an error, unlike unparseable text such as `not json`,
    // which the listing loop shows is treated as no filter.
    EXPECT_EQ(server.Send("GET", r.path, "[1]").status, 500);
    // A bare JSON number is valid JSON but not an object, so it gets the same error status as the
    // array.
    EXPECT_EQ(server.Send("GET", r.path, "7").status, 500);

    // Reads only.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      // Sends a harmless empty object, so the refusal can only come from the method and not from
      // the body.
      const auto reply = server.Send(method, r.path, "{}");
      // Only GET is served. Every other method listed here is expected to get status 400 with an
      // empty body.
      EXPECT_EQ(reply.status, 400) << method;
      // The body must be empty, not a JSON error reply.
      EXPECT_EQ(reply.body, "") << method;
    }
    // Empties the table again. This leaves the database clean and lets the next check see the
    // empty table.
    RunSql("DELETE FROM " + table, "vzq_online");
    // Sent with no body at all. On an empty table, reading everything gives the exact empty reply
    // rather than a success with no rows.
    EXPECT_EQ(server.Send("GET", r.path).body, kEmpty);
  }
}

}  // namespace
}  // namespace lumora
