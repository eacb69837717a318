// The old office table: the first 31 columns up to tgl_tutup_transaksi,
// less USER_ID_TRANS and KODE_PERK_RAK_RAB. Stored passwords never leave the
// database.
#include "resources/office/OfficeReads.h"

namespace lumora {

using namespace office;

LUMORA_READ(GetAppKodeKantorOld) {
  return Read("MyQapp_kode_kantor_old", {Filter("kode_kantor")},
         RowKeys::AllFields("MyQapp_kode_kantor_old")
             .Without({"USER_ID_TRANS", "KODE_PERK_RAK_RAB", "user_ftp_report", "password_ftp_report",
                       "folder_ftp_report", "nama_pimpinan1", "nama_pimpinan2", "IP_ADDRESS_REPORT", "sandi_bank",
                       "sandi_cabang", "sandi_kota_kab", "kasi_pelayanan", "kode_area", "ip_address_fp", "port_fp",
                       "kode_litigasi", "tlp", "fax", "latitude", "longitude", "radius", "path_img", "tgl_mulai",
                       "flg_eom", "flg_aktif"})
             .Secret({"password", "nama_password_database", "PASSWORD_SYNC"}));
}

}  // namespace lumora
