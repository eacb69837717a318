// The report forms' placeholders follow from their column names: each word
// capitalised, the abbreviations in capitals.
#include <gtest/gtest.h>

#include "resources/accounting/Accounting.h"

namespace lumora {
namespace {

TEST(AccountingForms, PlaceholdersFromColumnNames) {
  struct Case {
    const char* column;
    const char* placeholder;
  };
  const Case cases[] = {
      {"nasabah_id", "cNasabahId"},
      {"jangka_waktu_jatuh_tempo", "cJangkaWaktuJatuhTempo"},
      {"ppap", "cPPAP"},
      {"pyad", "cPYAD"},
      {"pad", "cPAD"},
      {"status_bmpk", "cStatusBMPK"},
      {"ckpn_kurang_baik", "cCKPNKurangBaik"},
      {"sektor_kur", "cSektorKUR"},
      {"sandi_lpbbti", "cSandiLPBBTI"},
      {"agunan_nonlikuid_nilai_ppap", "cAgunanNonLikuidNilaiPPAP"},
      {"nilai_diperhitungkan_nonlikuid", "cNilaiDiperhitungkanNonLikuid"},
      {"tgl_pengambilalihan", "cTglPengambilalihan"},
      // Words that only contain an abbreviation keep their own spelling.
      {"padang_kurir", "cPadangKurir"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormPlaceholder(c.column), c.placeholder) << c.column;
}

}  // namespace
}  // namespace lumora
