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
  const SourceTable t = Source("css_kode_group1", "MyQNasGroup1",
                               " kode_group1,deskripsi_group1 <- DESKRIPSI_GROUP1 , flg_aktif (I), last_update (T)");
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
  for (std::size_t i = 0; i < 4; ++i) {
    const EmitKey& k = t.keys.keys()[i];
    EXPECT_EQ(k.key, want[i].key);
    EXPECT_EQ(k.field, want[i].field);
    EXPECT_EQ(k.form, want[i].form) << k.key;
    EXPECT_EQ(k.pattern, want[i].pattern) << k.key;
    EXPECT_FALSE(k.secret);
  }
  // A column named in another case is the declared field's name.
  EXPECT_EQ(Source("css_kode_group1", "MyQNasGroup1", "x <- deskripsi_group1").keys.keys()[0].field,
            "DESKRIPSI_GROUP1");
  EXPECT_TRUE(Source("daftar_lkm", "MyQdaftar_lkm", "LKM_ID, LKM_PASSWORD")
                  .Secret({"LKM_PASSWORD"})
                  .keys.keys()[1]
                  .secret);
}

TEST(SourceKeys, DriftFromTheCatalogueIsRefused) {
  struct Case {
    const char* query;
    const char* keys;
  } cases[] = {
      {"MyQNoSuchQuery", "kode_group1"},
      {"MyQNasGroup1", "kode_group9"},                    // no such field
      {"MyQNasGroup1", "kode_group1, kode_group1"},       // a key twice
      {"MyQNasGroup1", "deskripsi_group1"},               // another case than the column's, unsaid
      {"MyQNasGroup1", "kode_group1 (I)"},                // a text is no integer
      {"MyQNasGroup1", "flg_aktif (R)"},                  // an integer is no float
      {"MyQNasGroup1", "flg_aktif (D)"},
      {"MyQNasGroup1", "flg_aktif (N)"},                  // (N) reads text
      {"MyQRFPKodeBank", "id, last_update (X)"},          // unknown mark
      {"MyQKreGroup9", "tgl_perjanjian_instansi (T)"},    // a date has no time
      {"MyQNasGroup1", "kode_group1,"},                   // an empty entry
      {"MyQNasGroup1", "kode group1"},
      {"MyQNasGroup1", "kode_group1 (I"},
      {"MyQNasGroup1", "<- kode_group1"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Source("t", c.query, c.keys), std::logic_error) << c.query << ": " << c.keys;
  }
  EXPECT_THROW(Source("daftar_lkm", "MyQdaftar_lkm", "LKM_ID").Secret({"LKM_PASSWORD"}), std::logic_error);
}

TEST(SourceKeys, RouteChecks) {
  const SourceTable group1 = Source("css_kode_group1", "MyQNasGroup1", "kode_group1, last_update (T)");
  const SourceTable group2 = Source("css_kode_group2", "MyQNasGroup2", "kode_group2, last_update (T)");
  EXPECT_NO_THROW(CheckDescription(SourceRead{{group1, group2}}));
  EXPECT_THROW(CheckDescription(SourceRead{}), std::runtime_error);
  EXPECT_THROW(CheckDescription(SourceRead{{group1, group2, group1}}), std::runtime_error);
  // A table the watermark cannot be compared in.
  SourceTable noWatermark = group1;
  noWatermark.query = "MyQKreTrans";
  EXPECT_THROW(CheckDescription(SourceRead{{noWatermark}}), std::runtime_error);
}

TEST(SourceKeys, EveryRouteIsRegisteredAndHolds) {
  EXPECT_EQ(RegistrationProblems(HandlerRegistry::Global(), RouteTable()), std::vector<std::string>{});
  for (const char* handler : {"GetTabGroup", "GetAccGroup", "GetRFPGroup", "GetNasGroup", "GetWilayah",
                              "GetKreGroup", "GetCssGrup", "GetDaftarGrup"}) {
    EXPECT_NE(FindHandler(handler), nullptr) << handler;
  }
}

}  // namespace
}  // namespace lumora
