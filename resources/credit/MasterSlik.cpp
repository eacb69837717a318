// The credit bureau's tables: the collateral register as reported and the
// bureau's code lists. Clients look a code up or pull a whole list; every
// value travels as text.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// A code list is found by its number; the longer lists also by their code.
ReadRoute CodeList(const char* query, bool byCode) {
  ReadRoute r{.query = query, .filters = {Filter("nomor")}, .keys = RowKeys::AllFields(query)};
  if (byCode) r.filters.push_back(Filter("kode"));
  return r;
}

}  // namespace

#define LUMORA_CODE_LIST(Handler, query, byCode) \
  LUMORA_READ(Handler) { return CodeList(query, byCode); }

LUMORA_READ(GetSlikAgunan) {
  // operasi_data is the bureau upload's own bookkeeping.
  return {
      .query = "MyQslik_agunan",
      .filters = {Filter("kode_register_agunan")},
      .keys = RowKeys::AllFields("MyQslik_agunan").Without({"operasi_data"}),
  };
}

LUMORA_CODE_LIST(GetSlikRefJenisAgunan, "MyQslik_ref_jenis_agunan", false)
LUMORA_CODE_LIST(GetSlikRefJenisPengikatan, "MyQslik_ref_jenis_pengikatan", false)
LUMORA_CODE_LIST(GetSlikRefLembagaPemeringkat, "MyQslik_ref_lembaga_pemeringkat", false)
LUMORA_CODE_LIST(GetSlikRefJenisUsaha, "MyQslik_ref_jenis_usaha", false)
LUMORA_CODE_LIST(GetSlikRefGelar, "MyQslik_ref_gelar", true)
LUMORA_CODE_LIST(GetSlikRefPekerjaan, "MyQslik_ref_pekerjaan", true)
LUMORA_CODE_LIST(GetSlikRefHubunganLjk, "MyQslik_ref_hubungan_ljk", true)
LUMORA_CODE_LIST(GetSlikRefGolDebitur, "MyQslik_ref_gol_debitur", true)
LUMORA_CODE_LIST(GetSlikRefNegara, "MyQslik_ref_negara", true)
LUMORA_CODE_LIST(GetSlikRefKodeGrupUsahaDebitur, "MyQslik_ref_kode_grup_usaha_debitur", true)
LUMORA_CODE_LIST(GetSlikRefKodeJabatan, "MyQslik_ref_kode_jabatan", true)

}  // namespace lumora
