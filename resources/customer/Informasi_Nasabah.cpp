// GET /nasabah: the customer master, one object per customer with every column.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetNasabah) {
  return {
      .query = "MyQNasabah",
      .filters = {Filter("nasabah_id")},
      // Every column in the form its type gives: dates "yyyy-mm-dd", whole
      // numbers as numbers, income, share and dependants rounded, the
      // signature image empty.
      .keys = RowKeys::ByType("MyQNasabah", Form::FloatToInt)
                  // PINs never leave the bank's database.
                  .Secret({"phone_pin", "SMART_PIN"}),
  };
}

}  // namespace lumora
