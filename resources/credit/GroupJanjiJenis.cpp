// Payment promises on loan accounts and their history, and two small type
// lists: blocked deposits and kinds of handling.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// Both promise tables answer alike; the two dates travel year first, and a
// missing date as 1899-12-30, which clients already treat as "none".
ReadRoute PromiseRead(const char* query) {
  return ReadRoute{
      .query = query,
      .filters = {Filter("tgl"), Filter("no_rekening"),
                  AtLeast("tgl_janji_bayar")},
      .keys = RowKeys::AllFields(query).With("tgl (D), tgl_janji_bayar (D)"),
  };
}

}  // namespace

LUMORA_READ(GetJanjiBayar) {
  return PromiseRead("MyQjanji_bayar");
}

LUMORA_READ(GetJanjiBayarHistory) {
  return PromiseRead("MyQjanji_bayar_history");
}

LUMORA_READ(GetJenisBlokirTitipan) {
  // The type name is stored in jenis_blokir; clients send and read it as
  // jenis_blokir_titipan.
  return {
      .query = "MyQjenis_blokir_titipan",
      .filters = {Filter("jenis_blokir_titipan", "jenis_blokir"),
                  Filter("id"),
                  Filter("flg_aktif")},
      .keys = RowKeys::Keys("MyQjenis_blokir_titipan", "id, jenis_blokir_titipan <- jenis_blokir, flg_aktif"),
  };
}

LUMORA_READ(GetJenisPengurusan) {
  return {
      .query = "MyQjenis_pengurusan",
      .filters = {Filter("id"),
                  Filter("jenis_pengurusan"),
                  Filter("flg_aktif")},
      .keys = RowKeys::AllFields("MyQjenis_pengurusan"),
  };
}

}  // namespace lumora
