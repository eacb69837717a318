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
using test::RunSql;
using test::TestServer;

constexpr const char* kEmpty = R"({"code":200,"status":true,"message":"Empty Data!","result":[]})";
constexpr const char* kUnauthorized = R"({"code":401,"status":false,"message":"Unauthorized!","result":[]})";

struct Route {
  const char* path;
  const char* query;
  bool limited;     // at most 1000 rows; otherwise every row
  const char* key;  // the first filter key, which names its column
  std::vector<std::string> unsent = {};  // declared fields the rows leave out
  std::vector<std::pair<std::string, std::string>> fill = {};  // further columns of the generated rows
  std::vector<std::string> sent = {};    // the row keys, where they are not declared fields
};

const std::vector<std::string> kLoanOrderKeys = {
    "dataekfid", "loanid", "channelid", "uid", "orderid", "agreementno", "name", "idcardtype", "idcardno",
    "idcardexpdate", "birthplace", "birthdate", "mother_name", "education", "religion", "gender",
    "maritalstatus", "country", "debiturtype", "pendapatan_bulan", "pengeluaran_bulan", "jml_pinjaman",
    "angsuran_perbulan", "bunga", "jenis_jaminan", "merk_jaminan", "nilai_jaminan", "tgl_realisasi",
    "last_created"};

// clang-format off
const Route kRoutes[] = {
    {"/absensi_karyawan", "MyQabsensi_karyawan", true, "id"},
    {"/nik_import2", "MyQnik_import2", true, "id"},
    {"/daily_activity", "MyQdaily_activity", true, "PIC", {"last_update"}},
    {"/css_kode_dati", "MyQcss_kode_dati", true, "kode_dati"},
    {"/asstrans", "MyQasstrans", false, "kreass_id"},
    {"/audit_trans", "MyQaudit_trans", false, "trans_id"},
    {"/bunga_antar_kantor", "MyQbunga_antar_kantor", true, "id"},
    {"/ca_kode_sandi", "MyQca_kode_sandi", false, "kode_sandi"},
    {"/ca_kode_trans", "MyQca_kode_trans", false, "kode_trans"},
    {"/catrans", "MyQcatrans", true, "catrans_id"},

    {"/app_hari_libur", "MyQapp_hari_libur", true, "no_id"},
    {"/app_jabatan", "MyQapp_jabatan", true, "kode"},
    {"/app_kode_kantor_old", "MyQapp_kode_kantor_old", true, "kode_kantor",
     {"USER_ID_TRANS", "KODE_PERK_RAK_RAB", "user_ftp_report", "password_ftp_report", "folder_ftp_report",
      "nama_pimpinan1", "nama_pimpinan2", "IP_ADDRESS_REPORT", "sandi_bank", "sandi_cabang", "sandi_kota_kab",
      "kasi_pelayanan", "kode_area", "ip_address_fp", "port_fp", "kode_litigasi", "tlp", "fax", "latitude",
      "longitude", "radius", "path_img", "tgl_mulai", "flg_eom", "flg_aktif"}},
    {"/app_kode_perk_limit", "MyQapp_kode_perk_limit", true, "id"},
    {"/app_kode_transaksi", "MyQapp_kode_transaksi", true, "GROUP_TRANS"},
    {"/app_kode_unit", "MyQapp_kode_unit", false, "kode_unit"},
    {"/app_mysysid", "MyQapp_mysysid", false, "GROUP_ID"},
    {"/app_otorisasi", "MyQapp_otorisasi", false, "id_otorisasi"},
    {"/app_penandatangan", "MyQapp_penandatangan", false, "Nama"},
    {"/app_sandi_bi", "MyQapp_sandi_bi", false, "sandi_bi"},
    {"/app_sandi_kantor", "MyQapp_sandi_kantor", false, "SANDI_KANTOR"},
    {"/app_support", "MyQapp_support", false, "id"},
    {"/app_support_copy", "MyQapp_support_copy", false, "id"},
    {"/app_sys_report", "MyQapp_sys_report", false, "report_id"},
    {"/app_test", "MyQapp_test", false, "kode_kantor"},
    {"/app_trans_posting", "MyQapp_trans_posting", false, "trans_id"},

    {"/bss_approval", "MyQbss_approval", false, "kartu_number"},
    {"/bss_approval_log", "MyQbss_approval_log", false, "kartu_number", {}, {{"kolektor_id", "'00042'"}}},
    {"/bss_dump", "MyQbss_dump", false, "kartu_number"},
    {"/bss_log", "MyQbss_log", true, "kartu_number"},
    {"/bss_notif", "MyQbss_notif", false, "id"},

    {"/cashback", "MyQcashback", true, "id"},
    {"/cashback_range", "MyQcashback_range", true, "id"},
    {"/cetakan_harga_barang", "MyQcetakan_harga_barang", true, "harga_id"},
    {"/cetakan_kartu_stock", "MyQcetakan_kartu_stock", true, "stock_id"},
    {"/cetakan_log_request", "MyQcetakan_log_request", true, "log_id"},
    {"/cetakan_request", "MyQcetakan_request", true, "request_id"},
    {"/insentif_aplikasi_mitra", "MyQinsentif_aplikasi_mitra", true, "id_aplikasi"},
    {"/insentif_request_map", "MyQinsentif_request_map", true, "id_aplikasi"},
    {"/insentif_request_operasional", "MyQinsentif_request_operasional", true, "id_aplikasi"},
    {"/insentif_request_progresif", "MyQinsentif_request_progresif", true, "id_aplikasi"},
    {"/insentiftrans", "MyQinsentiftrans", true, "insentiftrans_id"},

    {"/data_ekf", "MyQdata_ekf", true, "dataekfid", {}, {}, kLoanOrderKeys},
    {"/data_ekf_payment", "MyQdata_ekf_payment", true, "dataekfpaymentid"},
    {"/data_jurnal_gaji", "MyQdata_jurnal_gaji", true, "id"},
    {"/data_transfer_nasabah", "MyQdata_transfer_nasabah", true, "rekening_nasabah"},
    {"/del_autodebet_log", "MyQdel_autodebet_log", true, "id"},
    {"/dendatrans", "MyQdendatrans", true, "denda_id"},

    {"/des_kode_sandi", "MyQdes_kode_sandi", true, "kode_sandi"},
    {"/des_kode_trans", "MyQdes_kode_trans", true, "kode_trans"},
    {"/destrans", "MyQdestrans", true, "destrans_id"},
    {"/din", "MyQdin", true, "ID_Data"},
    {"/distribusi_kta", "MyQdistribusi_kta", true, "kd_mkt", {"type"}},
    {"/divisi", "MyQdivisi", true, "divisi_id", {"tgl_use"}},
    {"/dropping_kas", "MyQdropping_kas", true, "id", {"last_created"}},

    {"/fic_feed_carousel", "MyQfic_feed_carousel", true, "id"},
    {"/fic_user_token", "MyQfic_user_token", true, "user_id"},
    {"/flg_cetak", "MyQflg_cetak", true, "nomor", {"user"}},
    {"/flg_otorisasi_arsip", "MyQflg_otorisasi_arsip", true, "id"},
    {"/flg_otorisasi_backup", "MyQflg_otorisasi_backup", true, "id"},
    {"/flg_otorisasi_queue", "MyQflg_otorisasi_queue", true, "id"},

    {"/gebyar_cash_back", "MyQgebyar_cash_back", true, "no_rekening",
     {"cash_back_periode1", "tgl_cash_back1_keluar", "status_paid_periode1", "cash_back_periode2",
      "tgl_cash_back2_keluar", "status_paid_periode2", "cash_back_periode3", "tgl_cash_back3_keluar",
      "status_paid_periode3", "cash_back_periode4", "tgl_cash_back4_keluar", "status_paid_periode4",
      "last_payment", "max_due_days", "baki_debet"}},
    {"/get_ppapwd_temp", "MyQget_ppapwd_temp", true, "no_rekening"},
    {"/group_menu", "MyQgroup_menu", true, "kode_menu"},
    {"/hak_kode_trans", "MyQhak_kode_trans", true, "kode_trans"},
    {"/haktrans", "MyQhaktrans", true, "trans_id"},
    {"/hari_libur", "MyQhari_libur", true, "id"},
    {"/hari_libur_kami", "MyQhari_libur_kami", true, "id"},

    {"/history_koreksi_transaksi_kredit", "MyQhistory_koreksi_transaksi_kredit", true, "id"},
    {"/history_perubahan_jurnal", "MyQhistory_perubahan_jurnal", true, "id"},
    {"/hutang_antar_kantor", "MyQhutang_antar_kantor", true, "trans_id"},
    {"/ibs_log_master", "MyQibs_log_master", true, "log_id"},
    {"/ibs_log_transaksi", "MyQibs_log_transaksi", true, "log_id"},
    {"/img_tanda_tangan", "MyQimg_tanda_tangan", true, "id"},
    {"/inject_bi", "MyQinject_bi", true, "no_rek"},
};
// clang-format on

std::vector<std::string> Keys(const JsonValue& row) {
  std::vector<std::string> keys;
  for (const auto& m : row.members) keys.push_back(m.first);
  return keys;
}

std::vector<std::string> ExpectedKeys(const Route& r) {
  if (!r.sent.empty()) return r.sent;
  std::vector<std::string> keys;
  for (const auto& f : Catalogue::Get().query(r.query).fields) {
    bool unsent = false;
    for (const auto& u : r.unsent) unsent = unsent || u == f.name;
    if (!unsent) keys.push_back(f.name);
  }
  return keys;
}

bool IntegerKey(const Route& r) {
  for (const auto& f : Catalogue::Get().query(r.query).fields)
    if (f.name == r.key) return IsIntegerType(f.type);
  ADD_FAILURE() << r.path << ": no field " << r.key;
  return false;
}

// The key in the other letter case: no filter, as keys match exactly.
std::string SwapCase(std::string key) {
  for (char& c : key) c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                      : static_cast<char>(std::tolower(c));
  return key;
}

class OfficeRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  TestServer server;
};

TEST_F(OfficeRoutes, EveryRouteReadsItsTable) {
  EXPECT_EQ(std::size(kRoutes), 75u);
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(r.path);
    const std::string table = Catalogue::Get().query(r.query).table;
    const bool integer = IntegerKey(r);
    // 1001 rows, the filter column numbered 5001.. or spelled "~1".."~RT".
    std::string columns = std::string("`") + r.key + "`";
    std::string values = integer ? "seq + 5000" : "CONCAT('~', CONV(seq, 10, 36))";
    for (const auto& f : Catalogue::Get().query(r.query).fields) {
      if (!f.key || f.name == r.key) continue;  // another primary key takes the row number
      columns += ", `" + f.name + "`";
      values += IsIntegerType(f.type) ? ", seq" : ", CONV(seq, 10, 36)";
    }
    for (const auto& [column, value] : r.fill) {
      columns += ", `" + column + "`";
      values += ", " + value;
    }
    RunSql("DELETE FROM " + table + "; INSERT INTO " + table + " (" + columns + ") SELECT " + values +
               " FROM seq_1_to_1001;",
           "vzq_online");
    const std::string seventh = integer ? "5007" : "~7";
    const std::string key = r.key;
    const std::size_t all = r.limited ? 1000 : 1001;

    // Whatever filters nothing lists the table, up to its limit.
    for (const std::string& body : {std::string(), std::string("{}"), std::string("not json"), std::string("   "),
                                   R"({")" + key + R"(":null})", R"({")" + key + R"(":true})",
                                   R"({")" + SwapCase(key) + R"(":")" + seventh + R"("})"}) {
      const auto reply = server.Send("GET", r.path, body);
      ASSERT_EQ(reply.status, 200) << body;
      EXPECT_EQ(reply.contentType, "application/json; charset=\"UTF-8\"");
      const JsonValue v = Json(reply.body);
      EXPECT_EQ(v.find("message")->text, "Successfully Retrieved Data!") << body;
      ASSERT_EQ(v.find("result")->items.size(), all) << body;
      EXPECT_EQ(Keys(v.find("result")->items[0]), ExpectedKeys(r));
    }

    // The first filter finds its row, given as text or as a number.
    std::vector<std::string> bodies = {R"({")" + key + R"(":")" + seventh + R"("})"};
    if (integer) bodies.push_back(R"({")" + key + R"(":)" + seventh + "}");
    for (const auto& body : bodies) {
      const JsonValue v = Json(server.Send("GET", r.path, body).body);
      const auto& rows = v.find("result")->items;
      ASSERT_EQ(rows.size(), 1u) << body;
      EXPECT_EQ(rows[0].find(key)->text, seventh) << body;
    }
    EXPECT_EQ(server.Send("GET", r.path, R"({")" + key + R"(":"no such"})").body, kEmpty);
    for (const char* blank : {"\"\"", "\"  \""})
      EXPECT_EQ(server.Send("GET", r.path, R"({")" + key + R"(":)" + blank + "}").body, FieldRequired(key));

    // The key check comes first; JSON that is no object is the error page.
    test::RequestOptions wrongKey;
    wrongKey.key = std::string(64, '0');
    EXPECT_EQ(server.Send("GET", r.path, "[1]", wrongKey).body, kUnauthorized);
    EXPECT_EQ(server.Send("GET", r.path, "", wrongKey).body, kUnauthorized);
    EXPECT_EQ(server.Send("GET", r.path, "[1]").status, 500);
    EXPECT_EQ(server.Send("GET", r.path, "7").status, 500);

    // Reads only.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      const auto reply = server.Send(method, r.path, "{}");
      EXPECT_EQ(reply.status, 400) << method;
      EXPECT_EQ(reply.body, "") << method;
    }
    RunSql("DELETE FROM " + table, "vzq_online");
    EXPECT_EQ(server.Send("GET", r.path).body, kEmpty);
  }
}

}  // namespace
}  // namespace lumora
