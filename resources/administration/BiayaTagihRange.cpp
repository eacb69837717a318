// Billing-cost amounts by date range (biaya_tagih_range): listed, created and
// updated.
//
// Dates are read month first (the process format) or year first, as the
// refusals name them. In the read a bound that does not read is the
// current date-time. The writes refuse such a date.
#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_READ(GetBiayaTagihRange) {
  // tgl_mulai bounds the start from below and tgl_akhir the end from above:
  // both together select the ranges inside the window. Every row is sent.
  return {
      .query = "MyQbiaya_tagih_range",
      .filters = {Filter("id"),
                  DateFilter(AtLeast("tgl_mulai"),
                             UnreadableDateIsNow().YearFirstToo()),
                  DateFilter(AtMost("tgl_akhir"),
                             UnreadableDateIsNow().YearFirstToo())},
      .keys = RowKeys::AllFields("MyQbiaya_tagih_range"),
  };
}

namespace {

// A range's day: refused with a fixed text naming the key; on a create a
// missing day is refused too.
DateRule RangeDay(const std::string& key) {
  return GuardedDate("Invalid date format for " + key + "! Expected YYYY-MM-DD.").DateOnly().YearFirstToo();
}

DateRule RequiredRangeDay(const std::string& key) {
  return RangeDay(key).AbsentRefused("Missing required field: " + key + "!");
}

}  // namespace

// Ranges are stored as sent: no write compares a range with the others or its
// start with its end.
LUMORA_WRITE(CreateBiayaTagihRange) {
  return Insert("biaya_tagih_range",
                {Col("id"), DateCol(Col("tgl_mulai"), RequiredRangeDay("tgl_mulai")),
                 DateCol(Col("tgl_akhir"), RequiredRangeDay("tgl_akhir")), Col("jumlah")})
      .Exempt("flg_reversal");
}

LUMORA_WRITE(UpdateBiayaTagihRange) {
  return Update("biaya_tagih_range", {Col("id")},
                {DateCol(Col("tgl_mulai"), RangeDay("tgl_mulai")),
                 DateCol(Col("tgl_akhir"), RangeDay("tgl_akhir")), Col("jumlah")})
      .NoUpdate("No Data Updated!")
      .KeyWithColumnsOnly();
}

}  // namespace lumora
