// Source table descriptions are checked against the catalogue when they are
// built: a key list that drifts from its query stops the start.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/shapes/SourceRead.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

TEST(SourceKeys, KeyListReadsAsWritten) {
  // The first entry's leading space is trimmed, "key <- column" keys under one name and reads
  // another, and a mark in parentheses sets the form: (I) gives IntNumber, (T) gives DatePattern
  // with the pattern "yyyy-mm-dd hh:nn:ss", and no mark gives FieldText.
  const SourceTable t = Source("css_kode_group1", "MyQNasGroup1",
                               " kode_group1,deskripsi_group1 <- DESKRIPSI_GROUP1 , flg_aktif (I), last_update (T)");
  // Asserted rather than expected, so the loop below never indexes past a shorter list.
  ASSERT_EQ(t.keys.keys().size(), 4u);
  struct Want {
    const char* key;
    const char* field;
    Form form;
    const char* pattern;
  } want[] = {
      {"kode_group1", "kode_group1", Form::FieldText, ""},
      {"deskripsi_group1", "DESKRIPSI_GROUP1", Form::FieldText, ""},
      {"flg_aktif", "flg_aktif", Form::IntNumber, ""},
      {"last_update", "last_update", Form::DatePattern, "yyyy-mm-dd hh:nn:ss"},
  };
  // Comparing by position also checks that keys keep the order they were written in.
  for (std::size_t i = 0; i < 4; ++i) {
    const EmitKey& k = t.keys.keys()[i];
    EXPECT_EQ(k.key, want[i].key);
    EXPECT_EQ(k.field, want[i].field);
    EXPECT_EQ(k.form, want[i].form) << k.key;
    EXPECT_EQ(k.pattern, want[i].pattern) << k.key;
    // No key is secret until Secret names it.
    EXPECT_FALSE(k.secret);
  }
  // A column named in another case is the declared field's name.
  const SourceTable renamed = Source("css_kode_group1", "MyQNasGroup1", "x <- deskripsi_group1");
  ASSERT_EQ(renamed.keys.keys().size(), 1u);
  // The column is found regardless of case here because the key is given explicitly; written bare
  // as a key, the same column is refused further down.
  EXPECT_EQ(renamed.keys.keys()[0].field, "DESKRIPSI_GROUP1");
  const SourceTable secret =
      Source("daftar_lkm", "MyQdaftar_lkm", "LKM_ID, LKM_PASSWORD").Secret({"LKM_PASSWORD"});
  ASSERT_EQ(secret.keys.keys().size(), 2u);
  // Index 1 is LKM_PASSWORD, the second entry in the list.
  EXPECT_TRUE(secret.keys.keys()[1].secret);
}

// The message of what a description throws; "" when it builds.
template <typename F>
std::string Refusal(F&& build) {
  // Only std::exception and its subclasses are caught; anything else thrown leaves the test.
  try {
    build();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each message begins with the query's name, except the one for an unknown query, which names the
// source table, here "t".
TEST(SourceKeys, DriftFromTheCatalogueIsRefused) {
  struct Case {
    const char* query;
    const char* keys;
    const char* message;
  } cases[] = {
      {"MyQNoSuchQuery", "kode_group1", "source t: no query MyQNoSuchQuery in the catalogue"},
      {"MyQNasGroup1", "kode_group9",
       "MyQNasGroup1: key list entry 'kode_group9': the query declares no field kode_group9"},
      {"MyQNasGroup1", "kode_group1, kode_group1", "MyQNasGroup1: key kode_group1 twice"},
      // Another case than the column's, unsaid.
      {"MyQNasGroup1", "deskripsi_group1",
       "MyQNasGroup1: key list entry 'deskripsi_group1': the column is DESKRIPSI_GROUP1; write 'key <- column'"},
      {"MyQNasGroup1", "kode_group1 (I)",
       "MyQNasGroup1: key list entry 'kode_group1 (I)': a text column cannot take (I)"},
      {"MyQNasGroup1", "flg_aktif (R)", "MyQNasGroup1: key list entry 'flg_aktif (R)': a smallint column cannot take (R)"},
      {"MyQNasGroup1", "flg_aktif (D)", "MyQNasGroup1: key list entry 'flg_aktif (D)': a smallint column cannot take (D)"},
      {"MyQNasGroup1", "flg_aktif (N)", "MyQNasGroup1: key list entry 'flg_aktif (N)': a smallint column cannot take (N)"},
      {"MyQRFPKodeBank", "id, last_update (X)", "MyQRFPKodeBank: key list entry ' last_update (X)': unknown mark (X)"},
      {"MyQKreGroup9", "tgl_perjanjian_instansi (T)",
       "MyQKreGroup9: key list entry 'tgl_perjanjian_instansi (T)': a date column cannot take (T)"},
      {"MyQNasGroup1", "kode_group1,", "MyQNasGroup1: key list entry '': a key and a column are names"},
      {"MyQNasGroup1", "kode group1", "MyQNasGroup1: key list entry 'kode group1': a key and a column are names"},
      {"MyQNasGroup1", "kode_group1 (I", "MyQNasGroup1: key list entry 'kode_group1 (I': a key and a column are names"},
      {"MyQNasGroup1", "<- kode_group1", "MyQNasGroup1: key list entry '<- kode_group1': a key and a column are names"},
  };
  for (const auto& c : cases) {
    // In the unknown-mark case the quoted entry keeps its leading space, because the message
    // quotes the entry exactly as written.
    EXPECT_EQ(Refusal([&] { Source("t", c.query, c.keys); }), c.message) << c.query << ": " << c.keys;
  }
  // Secret checks its names against the built key list, so naming a key that is not listed throws.
  EXPECT_EQ(Refusal([] { Source("daftar_lkm", "MyQdaftar_lkm", "LKM_ID").Secret({"LKM_PASSWORD"}); }),
            "row key 'LKM_PASSWORD' is not in the list");
}

TEST(SourceKeys, RouteChecks) {
  const SourceTable group1 = Source("css_kode_group1", "MyQNasGroup1", "kode_group1, last_update (T)");
  const SourceTable group2 = Source("css_kode_group2", "MyQNasGroup2", "kode_group2, last_update (T)");
  // Two different tables pass; the empty list and a repeated table are refused below, and the
  // repeat is caught even when it is not adjacent.
  EXPECT_EQ(Refusal([&] { CheckDescription(SourceRead{{group1, group2}}); }), "");
  EXPECT_EQ(Refusal([] { CheckDescription(SourceRead{}); }), "a source-selected read without a table");
  EXPECT_EQ(Refusal([&] { CheckDescription(SourceRead{{group1, group2, group1}}); }),
            "source css_kode_group1 listed twice");
  // A table the watermark filter cannot be written into.
  SourceTable noWatermark = group1;
  // Only the query is changed, so the keys still match and the failure can only come from the
  // watermark check.
  noWatermark.query = "MyQKreTrans";
  EXPECT_EQ(Refusal([&] { CheckDescription(SourceRead{{noWatermark}}); }),
            "MyQKreTrans: the watermark needs the WHERE macro");
}

TEST(SourceKeys, EveryRouteIsRegisteredAndHolds) {
  // An empty list means the registry, the route table and the catalogue agree on every route.
  EXPECT_EQ(RegistrationProblems(HandlerRegistry::Global(), RouteTable(), Catalogue::Get()), std::vector<std::string>{});
  // These handlers must each resolve by name, on top of the agreement checked above.
  for (const char* handler : {"GetTabGroup", "GetAccGroup", "GetRFPGroup", "GetNasGroup", "GetWilayah",
                              "GetKreGroup", "GetCssGrup", "GetDaftarGrup"}) {
    EXPECT_NE(FindHandler(handler), nullptr) << handler;
  }
}

}  // namespace
}  // namespace lumora
