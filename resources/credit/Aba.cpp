// The bank's placements with other banks.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// The customer number as a JSON number: a number that is not a whole 32-bit
// one cannot be sent and fails the read.
void Int32Number(std::string& out, const char* raw, std::size_t len) {
  const std::string_view text(raw, len);
  const auto n = ReadInteger(text, INT32_MIN, INT32_MAX);
  if (!n) throw NotAnInteger(text);
  out += std::to_string(*n);
}

}  // namespace

LUMORA_READ(GetAba) {
  // Clients take a missing customer number or principal balance as "not
  // known"; the dates travel year first.
  return {
      .query = "MyQAba",
      .filters = {Filter("no_rekening"), SyncFilter()},
      .keys = RowKeys::Keys("MyQAba",
                            "no_rekening, nasabah_id, no_alternatif, no_rekening_old, nama_bank, alamat, "
                            "kode_kantor, kode_integrasi, jenis_bank, sandi_bank, sandi_bpr, lokasi_Bank, "
                            "jenis, keterkaitan, tgl_register (D), saldo_akhir_pokok (F), status, "
                            "created_at (T), last_update (T)")
                  .OmitNull({"nasabah_id", "saldo_akhir_pokok"})
                  .Custom("nasabah_id", Int32Number),
  };
}

}  // namespace lumora
