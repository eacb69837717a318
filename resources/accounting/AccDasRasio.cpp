// The financial dashboard's ratios: two amounts and their ratio per kind, for
// an office on a report date.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetAccDasRasio) {
  // The dashboard reads the figures as numbers and the dates without their time.
  return {
      .query = "MyQacc_das_rasio",
      .filters = {Filter("tgl_laporan"),
                  Filter("kode_kantor"), SyncFilter()},
      .keys = RowKeys::ByType("MyQacc_das_rasio").With("create_by, update_by"),
  };
}

// The row is found by its date, office and kind. Only a blank date is
// refused: the office and kind, like every figure, are written as sent, and
// they stand in both the SET list and the WHERE with one value each, so the
// row is always matched on what the SET list writes.
LUMORA_WRITE(UpdateAccDasRasio) {
  return Update("acc_das_rasio",
                {Col("tgl_laporan"), Col("kode_kantor").AllowBlank(), Col("jenis").AllowBlank()},
                {Col("kode_kantor"), Col("jenis"), Col("jumlah1"), Col("jumlah2"), Col("rasio"), Col("create_date"),
                 Col("create_by"), Col("update_by")})
      .BlankAllowed();
}

// No key may be blank, "initial" included; the database stamps the creation.
LUMORA_WRITE(CreateAccDasRasio) {
  return Insert("acc_das_rasio",
                {Col("tgl_laporan"), Col("kode_kantor"), Col("jenis"), Col("jumlah1"), Col("jumlah2"), Col("rasio"),
                 Sql("create_date", "NOW()"), Col("create_by"), Col("update_by")})
      .NoExempt()
      .FlagBracket();
}

}  // namespace lumora
