// The partner payment-channel records over HTTP: the partner bank's
// virtual-account tables (permata), the installment channel's logs (ids), the
// savings opt-out lists and the payment gateway's transactions. Each case is a
// fixture, a request and the exact answer, and for writes the rows after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Obj;
using test::Pairs;
using test::Str;
using test::With;
using test::Without;

using test::Echo;
using test::Env;
using test::FieldRequired;
using test::HttpReply;
using test::QueryValue;
using test::RunSql;
using test::TestServer;

// ---------------------------------------------------------------- answers

const std::string kEmptyData = Env(200, true, "Empty Data!");
const std::string kInvalid = Env(422, false, "Invalid Parameter!");
const std::string kCreated = "Successfully Created Data!";
const std::string kUpdated = "Successfully Updated Data!";

// --------------------------------------------------------------- bodies


// One key of every row of an answer, in row order.
std::vector<std::string> Column(const std::string& answer, const char* key = "id") {
  std::vector<std::string> out;
  ParsedBody b = ParseBody(answer);
  if (b.status != ParsedBody::Status::Object) return {"<not an envelope: " + answer + ">"};
  const JsonValue* result = b.value.find("result");
  if (!result) return {"<no result>"};
  for (const auto& row : result->items) {
    const JsonValue* v = row.find(key);
    out.push_back(v ? v->text : "<no " + std::string(key) + ">");
  }
  return out;
}

std::string Value(const std::string& sql) { return QueryValue(sql).value_or("<no row>"); }

// ------------------------------------------------------------- fixture

class Channels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    test::LoadSchema("permata");
    test::LoadSchema("ids");
    server_ = std::make_unique<TestServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Every test starts from the same rows.
  void SetUp() override {
    RunSql(R"(
      TRUNCATE TABLE permata.custdetail;
      INSERT INTO permata.custdetail VALUES
        (1, 'INS1', '8001', 'Ani', 150000.5, 'IDR', 'Inst One', 'REK1', 1, 1, 2024, 'T1', 'J1',
         '2024-01-02 03:04:05', 0, '2024-02-01 10:00:00'),
        (2, 'INS2', '8002', 'Budi', 2, 'USD', 'Inst Two', 'REK2', 0, 2, 2024, 'T2', 'J2',
         '2024-01-03 00:00:00', 1, '2024-03-01 00:00:00'),
        (3, NULL, '8003', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      TRUNCATE TABLE permata.getbill;
      INSERT INTO permata.getbill VALUES
        (1, 'INS1', '8001', 'TR1', '2024-01-05 09:00:00', 'ATM', 1, 2024, 'INQ1', '00', '2024-02-01 10:00:00', 'R1'),
        (2, 'INS1', '8001', 'TR2', '2024-01-06 00:00:00', 'MB', 1, 2024, 'INQ2', '01', '2024-03-01 00:00:00', 'R2'),
        (3, 'INS2', '8002', 'TR3', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'R1');
      TRUNCATE TABLE permata.paybillreq;
      INSERT INTO permata.paybillreq VALUES
        (1, 'INS1', '8001', 'TR1', '2024-01-05 09:00:00', 150000.5, 'IDR', 'ATM', 1, 2024, 77, 5, '2024-01-05',
         'PR1', 'HASH1', '2024-02-01 10:00:00'),
        (2, 'INS1', '8002', 'TR2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      TRUNCATE TABLE ids.inquiry;
      INSERT INTO ids.inquiry VALUES
        (1, 'TAB1', '2024-01-05 09:00:00', '2024-01-05 09:00:05', 'P1', 'C1', 'Cust One', 'B 1234 X', '12', '3',
         '100000', '0', '2500', '102500', '00', 'OK', 'TRK1', 'SREQ', 'SRES', '2024-01-01 08:00:00',
         '2024-01-02 08:00:00', 0, '2024-02-01 10:00:00'),
        (2, 'TAB2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, '2024-03-01 00:00:00');
      TRUNCATE TABLE ids.payment;
      INSERT INTO ids.payment VALUES
        (1, '2024-01-05 09:00:00', '2024-01-05 09:00:05', 'P1', 'C1', '102500', 'R1', '00', 'OK', 'TRK1', 'SREQ',
         'SRES', '2024-01-01 08:00:00', '2024-01-02 08:00:00', 0, '2024-02-01 10:00:00'),
        (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         '2024-03-01 00:00:00');
      TRUNCATE TABLE tab_non_auto_debet;
      INSERT INTO tab_non_auto_debet VALUES
        (1, 'K001', '000123', '2024-01-31 00:00:00', 'AD', 'note', 7, 0),
        (2, 'K002', '456', '2024-02-01 00:00:00', NULL, NULL, NULL, NULL);
      TRUNCATE TABLE tab_non_sms;
      INSERT INTO tab_non_sms VALUES
        (1, 'K001', 'T001', '000123', '2024-01-31 00:00:00', 'note', 7, 1),
        (2, 'K002', 'T002', '456', '2024-02-01 00:00:00', NULL, NULL, NULL);
      TRUNCATE TABLE fazztrans;
      INSERT INTO fazztrans VALUES
        (1, 'VA1', '2024-01-05', '2024-01-06', 'Ani', 'Pay / Jan', 150000.5, 2500, NULL, 'REK1', 'IN', 77,
         '2024-01-05 09:00:00', '2024-02-01 10:00:00'),
        (2, 'VA2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-03-01 00:00:00');
    )",
           "vzq_online");
  }

  static HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                        const test::RequestOptions& opt = {}) {
    return server_->Send(method, target, body, opt);
  }

  static std::unique_ptr<TestServer> server_;
};

std::unique_ptr<TestServer> Channels::server_;

// ------------------------------------------------------------------ reads

// Which rows each filter body selects, and the refusals. Rows come in key
// order, or oldest change first where a watermark cuts a LIMITed query.
TEST_F(Channels, ReadFilters) {
  const std::string custRefusal =
      Env(422, false, "Invalid Parameters: Must include vi_vanumber, last_update, or no_rekening.");
  const std::string custOrByRefusal = Env(422, false, "Invalid Parameters: Must include vi_vanumber or last_update.");
  const std::string idRefusal = Env(422, false, "Invalid Parameters: Must include id or last_update.");
  struct Case {
    std::string target, body;
    std::vector<std::string> ids;  // rows selected, when the answer lists rows
    std::string answer;            // the exact answer otherwise
  };
  const std::vector<Case> cases = {
      // Virtual-account details: vi_vanumber and no_rekening ignore blanks, last_update does not.
      {"/custdetail", "", {"1", "2", "3"}, ""},
      {"/custdetail", R"({"vi_vanumber":"8001"})", {"1"}, ""},
      {"/custdetail", R"({"vi_vanumber":8002})", {"2"}, ""},
      {"/custdetail", R"({"vi_vanumber":"8001","last_update":"2024-03-01 00:00:00"})", {}, kEmptyData},
      {"/custdetail", R"({"last_update":"2024-02-15"})", {"2"}, ""},
      {"/custdetail", R"({"vi_vanumber":"  ","last_update":"2024-01-01"})", {"1", "2"}, ""},
      {"/custdetail", R"({"no_rekening":"REK2"})", {"2"}, ""},
      {"/custdetail", R"({"vi_vanumber":"8001","no_rekening":"REK2"})", {}, kEmptyData},
      {"/custdetail", R"({"last_update":""})", {}, FieldRequired("last_update")},
      {"/custdetail", R"({})", {}, custRefusal},
      {"/custdetail", R"({"vi_vanumber":"","no_rekening":" "})", {}, custRefusal},
      {"/custdetail", R"({"vi_vanumber":null})", {}, custRefusal},
      {"/custdetail", "not json", {}, custRefusal},
      {"/custdetail_or_by", R"({"vi_vanumber":"8002"})", {"2"}, ""},
      {"/custdetail_or_by", R"({"last_update":"2024-02-15"})", {"2"}, ""},
      {"/custdetail_or_by", R"({"no_rekening":"REK2"})", {}, custOrByRefusal},
      {"/custdetail_or_by", "", {"1", "2", "3"}, ""},
      // Bills: no LIMIT, so no reordering; the three conditions join in order.
      {"/getbill", "", {"1", "2", "3"}, ""},
      {"/getbill", R"({"no_rekening":"R1"})", {"1", "3"}, ""},
      {"/getbill", R"({"vi_vanumber":"8001","last_update":"2024-01-01","no_rekening":"R2"})", {"2"}, ""},
      {"/getbill", R"({"vi_vanumber":"8001","no_rekening":"R1"})", {"1"}, ""},
      {"/getbill", R"({"vi_vanumber":"","no_rekening":""})", {}, custRefusal},
      {"/getbill_or_by", R"({})", {}, custRefusal},
      {"/getbill_or_by", R"({"no_rekening":"R1"})", {"1", "3"}, ""},
      // Payment requests: no required filter.
      {"/paybillreq", R"({})", {"1", "2"}, ""},
      {"/paybillreq", R"({"vi_vanumber":" "})", {"1", "2"}, ""},
      {"/paybillreq", "not json", {"1", "2"}, ""},
      {"/paybillreq", R"({"vi_vanumber":"8002"})", {"2"}, ""},
      {"/paybillreq", R"({"last_update":" "})", {}, FieldRequired("last_update")},
      // Inquiries: a blank id is no filter, and a body must filter.
      {"/inquiry", "", {"1", "2"}, ""},
      {"/inquiry", R"({"id":"1","last_update":"2024-01-01"})", {"1"}, ""},
      {"/inquiry", R"({"id":2,"last_update":"2024-02-15"})", {"2"}, ""},
      {"/inquiry", R"({"id":" "})", {}, idRefusal},
      {"/inquiry", R"({"id":"","last_update":"2024-02-15"})", {"2"}, ""},
      {"/inquiry", R"({"id":true})", {}, idRefusal},
      {"/inquiry_or_by", R"({"id":"1"})", {}, idRefusal},
      {"/inquiry_or_by", R"({"id":"1","last_update":"2024-01-01"})", {"1", "2"}, ""},
      {"/inquiry_or_by", R"({"last_update":""})", {}, FieldRequired("last_update")},
      // Payments: a blank id is refused by name, and nothing is required.
      {"/payment", R"({"other":"x"})", {"1", "2"}, ""},
      {"/payment", R"({"id":"2"})", {"2"}, ""},
      {"/payment", R"({"id":""})", {}, FieldRequired("id")},
      {"/payment_or_by", R"({"id":"1"})", {}, idRefusal},
      {"/payment_or_by", R"({"last_update":"2024-02-15"})", {"2"}, ""},
      // Opt-out lists: every filter refuses a blank.
      {"/tab_non_auto_debet", R"({"id":1,"tgl_add":"2024-01-31"})", {"1"}, ""},
      {"/tab_non_auto_debet", R"({"no_rekening_kredit":"K002"})", {"2"}, ""},
      {"/tab_non_auto_debet", R"({"nasabah_id":"000123"})", {"1"}, ""},
      {"/tab_non_auto_debet", R"({"nasabah_id":""})", {}, FieldRequired("nasabah_id")},
      {"/tab_non_auto_debet", R"({"other":""})", {"1", "2"}, ""},
      {"/tab_non_sms", R"({"no_rekening_tab":"T002"})", {"2"}, ""},
      {"/tab_non_sms", R"({"no_rekening_kredit":"K001","no_rekening_tab":"T002"})", {}, kEmptyData},
      {"/tab_non_sms", R"({"tgl_add":" "})", {}, FieldRequired("tgl_add")},
      // Gateway transactions: a blank vi_vanumber is refused here.
      {"/fazztrans", R"({"vi_vanumber":"VA2","last_update":"2024-01-01"})", {"2"}, ""},
      {"/fazztrans", R"({"id":"1","vi_vanumber":"VA1"})", {"1"}, ""},
      {"/fazztrans", R"({"last_update":"2024-02-15"})", {"2"}, ""},
      {"/fazztrans", R"({"vi_vanumber":""})", {}, FieldRequired("vi_vanumber")},
      {"/fazztrans", R"({"id":" ","vi_vanumber":"VA1"})", {}, FieldRequired("id")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const HttpReply r = Send("GET", c.target, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json; charset=\"UTF-8\"");
    if (c.answer.empty()) {
      EXPECT_EQ(Column(r.body), c.ids) << r.body;
      EXPECT_NE(r.body.find("\"message\":\"Successfully Retrieved Data!\""), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(r.body, c.answer);
    }
  }
}

// A watermark read whose query has a LIMIT sends the oldest change first, so
// a client that advances to the last row it got loses none; the bill reads
// have no LIMIT and keep the database's order.
TEST_F(Channels, WatermarkReadsComeOldestChangeFirst) {
  RunSql(R"(
    UPDATE permata.custdetail SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
    UPDATE permata.getbill SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
    UPDATE permata.paybillreq SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
    UPDATE permata.paybillreq SET last_update = '2024-03-01 00:00:00' WHERE id = 2;
    UPDATE ids.inquiry SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
    UPDATE ids.payment SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
    UPDATE fazztrans SET last_update = '2024-04-01 00:00:00' WHERE id = 1;
  )",
         "vzq_online");
  struct Case {
    std::string target, body;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"/custdetail", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/custdetail_or_by", R"({"vi_vanumber":" ","last_update":"2024-01-01"})", {"2", "1"}},
      {"/inquiry", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/inquiry_or_by", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/payment", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/payment_or_by", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/fazztrans", R"({"last_update":"2024-01-01"})", {"2", "1"}},
      {"/getbill", R"({"last_update":"2024-01-01"})", {"1", "2"}},
      {"/paybillreq", R"({"last_update":"2024-01-01"})", {"1", "2"}},
      // Without the watermark, the database's order.
      {"/custdetail", "", {"1", "2", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Column(Send("GET", c.target, c.body).body), c.ids) << c.target << " " << c.body;
}

TEST_F(Channels, ReadsRefuseAWrongKey) {
  for (const char* target : {"/custdetail", "/getbill", "/paybillreq", "/inquiry", "/payment_or_by",
                             "/tab_non_sms", "/fazztrans"}) {
    const HttpReply r = Send("GET", target, "", {.withKey = false});
    EXPECT_EQ(r.body, Env(401, false, "Unauthorized!")) << target;
  }
}

// Each read's row object: keys, order and value forms, a full row and a row of NULLs.
TEST_F(Channels, RowObjects) {
  struct Case {
    std::string target, body, answer;
  };
  const std::string ok = "Successfully Retrieved Data!";
  const std::vector<Case> cases = {
      {"/custdetail", R"({"vi_vanumber":"8001"})",
       Env(200, true, ok,
           R"({"id":"1","instcode":"INS1","vi_vanumber":"8001","custname":"Ani","bill_amount":"150000.5",)"
           R"("vi_ccy":"IDR","instname":"Inst One","no_rekening":"REK1","flg_bayar":"True","bulan":"1",)"
           R"("tahun":"2024","tipe_data":"T1","jenis_bayar":"J1","created":"01\/02\/2024 03:04:05",)"
           R"("status":"False","last_update":"01\/02\/2024 10:00:00"})")},
      {"/custdetail", R"({"vi_vanumber":"8003"})",
       Env(200, true, ok,
           R"({"id":"3","instcode":"","vi_vanumber":"8003","custname":"","bill_amount":"","vi_ccy":"",)"
           R"("instname":"","no_rekening":"","flg_bayar":"","bulan":"","tahun":"","tipe_data":"",)"
           R"("jenis_bayar":"","created":"","status":"","last_update":"30\/12\/1899 00:00:00"})")},
      {"/getbill_or_by", R"({"vi_vanumber":"8001","no_rekening":"R2"})",
       Env(200, true, ok,
           R"({"id":"2","instcode":"INS1","vi_vanumber":"8001","vi_traceno":"TR2","vi_trndate":"01\/06\/2024",)"
           R"("vi_delchannel":"MB","bulan":"1","tahun":"2024","inquiryRequestId":"INQ2","status":"01",)"
           R"("last_update":"01\/03\/2024 00:00:00"})")},
      {"/getbill", R"({"vi_vanumber":"8002"})",
       Env(200, true, ok,
           R"({"id":"3","instcode":"INS2","vi_vanumber":"8002","vi_traceno":"TR3","vi_trndate":"",)"
           R"("vi_delchannel":"","bulan":"","tahun":"","inquiryRequestId":"","status":"",)"
           R"("last_update":"30\/12\/1899 00:00:00"})")},
      {"/paybillreq", R"({"vi_vanumber":"8001"})",
       Env(200, true, ok,
           R"({"id":"1","instcode":"INS1","vi_vanumber":"8001","vi_traceno":"TR1",)"
           R"("vi_trndate":"01\/05\/2024 09:00:00","bill_amount":"150000.5","vi_ccy":"IDR","vi_delchannel":"ATM",)"
           R"("bulan":"1","tahun":"2024","trans_id_source":"77","flg_bayar":"True","date":"01\/05\/2024",)"
           R"("paymentRequestId":"PR1","hashedSourceAccountNo":"HASH1","last_update":"01\/02\/2024 10:00:00"})")},
      {"/paybillreq", R"({"vi_vanumber":"8002"})",
       Env(200, true, ok,
           R"({"id":"2","instcode":"INS1","vi_vanumber":"8002","vi_traceno":"TR2","vi_trndate":"",)"
           R"("bill_amount":"","vi_ccy":"","vi_delchannel":"","bulan":"","tahun":"","trans_id_source":"",)"
           R"("flg_bayar":"","date":"","paymentRequestId":"","hashedSourceAccountNo":"",)"
           R"("last_update":"30\/12\/1899 00:00:00"})")},
      {"/inquiry", R"({"id":"1"})",
       Env(200, true, ok,
           R"({"id":"1","NoRekTabungan":"TAB1","TrxDateReq":"2024-01-05","TrxDateRes":"2024-01-05",)"
           R"("PartnerID":"P1","CustomerID":"C1","CustomerName":"Cust One","PoliceNo":"B 1234 X",)"
           R"("InstallmentPeriod":"12","InstallmentNumber":"3","InstallmentAmount":"100000",)"
           R"("InstallmentPenalty":"0","AdminFee":"2500","TotalAmt":"102500","RC":"00","RCDesc":"OK",)"
           R"("TrackingRef":"TRK1","SignatureReq":"SREQ","SignatureRes":"SRES","CreatDate":"2024-01-01",)"
           R"("LastDate":"2024-01-02","flg_reversal":"0","last_update":"2024-02-01 10:00:00"})")},
      {"/inquiry_or_by", R"({"last_update":"2024-02-15"})",
       Env(200, true, ok,
           R"({"id":"2","NoRekTabungan":"TAB2","TrxDateReq":"1899-12-30","TrxDateRes":"1899-12-30",)"
           R"("PartnerID":"","CustomerID":"","CustomerName":"","PoliceNo":"","InstallmentPeriod":"",)"
           R"("InstallmentNumber":"","InstallmentAmount":"","InstallmentPenalty":"","AdminFee":"","TotalAmt":"",)"
           R"("RC":"","RCDesc":"","TrackingRef":"","SignatureReq":"","SignatureRes":"","CreatDate":"1899-12-30",)"
           R"("LastDate":"1899-12-30","flg_reversal":"","last_update":"2024-03-01 00:00:00"})")},
      // The two payment reads differ in one key: TrackingRef and Trackingref.
      {"/payment", R"({"id":"1"})",
       Env(200, true, ok,
           R"({"id":"1","TrxDateReq":"2024-01-05","TrxDateRes":"2024-01-05","PartnerID":"P1","CustomerID":"C1",)"
           R"("TotalAmount":"102500","ReceiptCode":"R1","RC":"00","RCDesc":"OK","TrackingRef":"TRK1",)"
           R"("SignatureReq":"SREQ","SignatureRes":"SRES","CreateDate":"2024-01-01","LastDate":"2024-01-02",)"
           R"("flg_reversal":"0","last_update":"2024-02-01 10:00:00"})")},
      {"/payment_or_by", R"({"last_update":"2024-01-15"})",
       Env(200, true, ok,
           R"({"id":"1","TrxDateReq":"2024-01-05","TrxDateRes":"2024-01-05","PartnerID":"P1","CustomerID":"C1",)"
           R"("TotalAmount":"102500","ReceiptCode":"R1","RC":"00","RCDesc":"OK","Trackingref":"TRK1",)"
           R"("SignatureReq":"SREQ","SignatureRes":"SRES","CreateDate":"2024-01-01","LastDate":"2024-01-02",)"
           R"("flg_reversal":"0","last_update":"2024-02-01 10:00:00"},)"
           R"({"id":"2","TrxDateReq":"1899-12-30","TrxDateRes":"1899-12-30","PartnerID":"","CustomerID":"",)"
           R"("TotalAmount":"","ReceiptCode":"","RC":"","RCDesc":"","Trackingref":"","SignatureReq":"",)"
           R"("SignatureRes":"","CreateDate":"1899-12-30","LastDate":"1899-12-30","flg_reversal":"",)"
           R"("last_update":"2024-03-01 00:00:00"})")},
      {"/tab_non_auto_debet", "",
       Env(200, true, ok,
           R"({"id":1,"no_rekening_kredit":"K001","nasabah_id":123,"tgl_add":"2024-01-31","tipe":"AD",)"
           R"("keterangan":"note","userid":7,"OTORISASI":"0"},)"
           R"({"id":2,"no_rekening_kredit":"K002","nasabah_id":456,"tgl_add":"2024-02-01","tipe":"",)"
           R"("keterangan":"","userid":0,"OTORISASI":""})")},
      {"/tab_non_sms", R"({"id":"1"})",
       Env(200, true, ok,
           R"({"id":1,"no_rekening_kredit":"K001","no_rekening_tab":"T001","nasabah_id":123,)"
           R"("tgl_add":"2024-01-31","keterangan":"note","userid":7,"OTORISASI":"1"})")},
      {"/fazztrans", "",
       Env(200, true, ok,
           R"({"id":"1","vi_vanumber":"VA1","posting_date":"01\/05\/2024","transfer_date":"01\/06\/2024",)"
           R"("custname":"Ani","description":"Pay \/ Jan","bill_amount":"150000.5","fee_zel":"2500",)"
           R"("fee_fazz":"","no_rekening":"REK1","type":"IN","trans_id_source":"77"},)"
           R"({"id":"2","vi_vanumber":"VA2","posting_date":"","transfer_date":"","custname":"",)"
           R"("description":"","bill_amount":"","fee_zel":"","fee_fazz":"","no_rekening":"","type":"",)"
           R"("trans_id_source":""})")},
  };
  for (const auto& c : cases) {
    const HttpReply r = Send("GET", c.target, c.body);
    EXPECT_EQ(r.status, 200) << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.target << " " << c.body;
  }
}

// nasabah_id is sent as a number; a row whose text is no integer fails the
// whole read, and no rows are sent.
TEST_F(Channels, OptOutReadFailsOnANasabahIdThatIsNoNumber) {
  RunSql("INSERT INTO tab_non_sms (no_rekening_kredit, nasabah_id) VALUES ('K003', '12A')", "vzq_online");
  EXPECT_EQ(Send("GET", "/tab_non_sms").status, 500);
  EXPECT_EQ(Column(Send("GET", "/tab_non_sms", R"({"id":"2"})").body, "nasabah_id"),
            std::vector<std::string>{"456"});
  RunSql("INSERT INTO tab_non_auto_debet (no_rekening_kredit, nasabah_id) VALUES ('K003', NULL)", "vzq_online");
  EXPECT_EQ(Send("GET", "/tab_non_auto_debet").status, 500);
}

// ------------------------------------------------------------ the frame

// What every write answers before its shape: the key check, a blank body, a
// body that is no JSON (422), JSON that is no object (the error page).
TEST_F(Channels, WriteFrame) {
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"PUT", "/custdetail"},  {"POST", "/custdetail"}, {"PUT", "/getbill"},
      {"POST", "/getbill"},    {"PUT", "/paybillreq"},  {"POST", "/paybillreq"},
      {"PUT", "/inquiry"},     {"POST", "/inquiry"},    {"PUT", "/payment"},
      {"POST", "/payment"},    {"POST", "/tab_non_auto_debet"}, {"POST", "/tab_non_sms"}};
  for (const auto& [method, target] : writes) {
    SCOPED_TRACE(method + " " + target);
    EXPECT_EQ(Send(method, target, R"({"id":"1"})", {.withKey = false}).body, Env(401, false, "Unauthorized!"));
    EXPECT_EQ(Send(method, target, "").body, kInvalid);
    EXPECT_EQ(Send(method, target, " \r\n ").body, kInvalid);
    EXPECT_EQ(Send(method, target, "id=1").body, kInvalid);
    EXPECT_EQ(Send(method, target, "{\"id\":").body, kInvalid);
    EXPECT_EQ(Send(method, target, "[1]").status, 500);
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permata.custdetail"), "3");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tab_non_sms"), "2");
  // The routes answer only their own methods.
  EXPECT_EQ(Send("PUT", "/tab_non_sms", R"({"id":"1"})").status, 400);
  EXPECT_EQ(Send("POST", "/fazztrans", R"({"id":"1"})").status, 400);
}

// ------------------------------------------------------ partial updates

TEST_F(Channels, UpdateCustdetail) {
  const std::string row1 =
      "SELECT CONCAT_WS('|', IFNULL(flg_bayar,'N'), IFNULL(status,'N'), IFNULL(last_update,'N')) "
      "FROM permata.custdetail WHERE id = 1";
  const std::string before = "1|0|2024-02-01 10:00:00";
  struct Case {
    std::string body;
    int http;            // 500 for the error page
    std::string answer;  // when http is 200; "" = echo with kUpdated
    std::string after;
  };
  const std::vector<Case> cases = {
      {R"({"id":"1","flg_bayar":"false","status":1})", 200, "", "0|1|2024-02-01 10:00:00"},
      {R"({"id":1,"flg_bayar":"TRUE","status":0})", 200, "", "1|0|2024-02-01 10:00:00"},
      {R"({"id":"1","status":"2.5"})", 200, "", "1|1|2024-02-01 10:00:00"},
      {R"({"id":"1","status":"-0.0"})", 200, "", before},
      {R"({"id":"1","last_update":"2024-05-06 07:08:09"})", 200, "", "1|0|2024-05-06 07:08:09"},
      // Nothing to change: 400 with the body echoed.
      {R"({"id":"1"})", 200, Echo(400, false, "There is no Updated Data!", R"({"id":"1"})"), before},
      {R"({"id":"1","flg_bayar":false,"other":""})", 200,
       Echo(400, false, "There is no Updated Data!", R"({"id":"1","flg_bayar":false,"other":""})"), before},
      // Blank keys, a missing row key, a flag that is no boolean.
      {R"({"id":"","flg_bayar":"1"})", 200, FieldRequired("id"), before},
      {R"({"id":"1","status":"1","flg_bayar":" "})", 200, FieldRequired("flg_bayar"), before},
      {R"({"flg_bayar":"0"})", 200, FieldRequired("id"), before},
      {R"({"id":null,"flg_bayar":"0"})", 200, FieldRequired("id"), before},
      {R"({"id":"1","flg_bayar":"yes"})", 500, "", before},
      {R"({"id":"1","status":"0","flg_bayar":"yes"})", 500, "", before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SetUp();
    const HttpReply r = Send("PUT", "/custdetail", c.body);
    EXPECT_EQ(r.status, c.http);
    if (c.http == 200) {
      EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, kUpdated, c.body) : c.answer);
    }
    EXPECT_EQ(Value(row1), c.after);
    EXPECT_EQ(Value("SELECT CONCAT_WS('|', flg_bayar, status) FROM permata.custdetail WHERE id = 2"), "0|1");
  }
}

TEST_F(Channels, UpdateGetbill) {
  const std::string row1 = "SELECT CONCAT_WS('|', instcode, vi_trndate) FROM permata.getbill WHERE id = 1";
  const std::string before = "INS1|2024-01-05 09:00:00";
  struct Case {
    std::string body, answer, after;
  };
  const std::vector<Case> cases = {
      {R"({"id":"1","vi_trndate":"12/31/2024 23:59:59"})", "", "INS1|2024-12-31 23:59:59"},
      {R"({"id":"1","vi_trndate":"1/2/24"})", "", "INS1|2024-01-02 00:00:00"},
      {R"({"id":"1","instcode":"NEW1","vi_trndate":"2/3/2024 4:05"})", "", "NEW1|2024-02-03 04:05:00"},
      {R"({"id":"1","instcode":"NEW2"})", "", "NEW2|2024-01-05 09:00:00"},
      {R"({"id":"1","vi_trndate":"31/12/2024 23:59:59"})", FieldRequired("vi_trndate", "Invalid DateTime Format!"),
       before},
      {R"({"id":"1","instcode":"NEW1","vi_trndate":"2024-12-31"})",
       FieldRequired("vi_trndate", "Invalid DateTime Format!"), before},
      {R"({"id":"1","instcode":"","vi_trndate":"bad"})", FieldRequired("instcode"), before},
      {R"({"id":"1","STATUS":"09"})", Echo(400, false, "There is no Updated Data!", R"({"id":"1","STATUS":"09"})"),
       before},
      {R"({"instcode":"NEW1"})", FieldRequired("id"), before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SetUp();
    const HttpReply r = Send("PUT", "/getbill", c.body);
    EXPECT_EQ(r.body, c.answer.empty() ? Echo(200, true, kUpdated, c.body) : c.answer);
    EXPECT_EQ(Value(row1), c.after);
  }
}

TEST_F(Channels, UpdatePaybillreq) {
  // Every value goes to the database as sent.
  const std::string body =
      R"({"id":"2","date":"2024-03-04","vi_ccy":"SGD","instcode":"NEW1","vi_vanumber":"9","vi_traceno":"T9",)"
      R"("vi_trndate":"2024-03-04 05:06:07","bill_amount":"12.5","vi_delchannel":"WEB","bulan":"3","tahun":"2025",)"
      R"("trans_id_source":"88","flg_bayar":"1","paymentRequestId":"PR9","hashedSourceAccountNo":"H9"})";
  EXPECT_EQ(Send("PUT", "/paybillreq", body).body, Echo(200, true, kUpdated, body));
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', id, instcode, vi_vanumber, vi_traceno, vi_trndate, bill_amount, vi_ccy, "
                  "vi_delchannel, bulan, tahun, trans_id_source, flg_bayar, date, paymentRequestId, "
                  "hashedSourceAccountNo, IFNULL(last_update, 'N')) FROM permata.paybillreq WHERE id = 2"),
            "2|NEW1|9|T9|2024-03-04 05:06:07|12.5|SGD|WEB|3|2025|88|1|2024-03-04|PR9|H9|N");
  EXPECT_EQ(Send("PUT", "/paybillreq", R"({"id":"1","vi_ccy":"EUR","date":"2024-12-31"})").body,
            Echo(200, true, kUpdated, R"({"id":"1","vi_ccy":"EUR","date":"2024-12-31"})"));
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', vi_ccy, date, instcode) FROM permata.paybillreq WHERE id = 1"),
            "EUR|2024-12-31|INS1");
  EXPECT_EQ(Send("PUT", "/paybillreq", R"({"id":"1"})").body,
            Echo(400, false, "There is no Updated Data!", R"({"id":"1"})"));
  EXPECT_EQ(Send("PUT", "/paybillreq", R"({"id":"1","vi_ccy":"EUR","tahun":""})").body, FieldRequired("tahun"));
  EXPECT_EQ(Send("PUT", "/paybillreq", R"({"vi_ccy":"JPY"})").body, FieldRequired("id"));
  // A value the column refuses is the error page, and nothing changes.
  EXPECT_EQ(Send("PUT", "/paybillreq", R"({"id":"1","bulan":"May"})").status, 500);
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', vi_ccy, bulan) FROM permata.paybillreq WHERE id = 1"), "EUR|1");
}

TEST_F(Channels, UpdateInquiry) {
  // The columns follow the table's order, whatever the body's.
  const std::string body = R"({"id":"1","RC":"05","NoRekTabungan":"TAB9","InstallmentAmount":"99","flg_reversal":"1",)"
                           R"("TrxDateReq":"2024-06-01 01:02:03","last_update":"2030-01-01","unknown":""})";
  EXPECT_EQ(Send("PUT", "/inquiry", body).body, Echo(200, true, kUpdated, body));
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', RC, NoRekTabungan, InstallmentAmount, flg_reversal, TrxDateReq, "
                  "last_update) FROM ids.inquiry WHERE id = 1"),
            "05|TAB9|99|1|2024-06-01 01:02:03|2024-02-01 10:00:00");
  EXPECT_EQ(Send("PUT", "/inquiry", R"({"id":"2","last_update":"2030-01-01"})").body,
            Echo(400, false, "There is no Updated Data!", R"({"id":"2","last_update":"2030-01-01"})"));
  EXPECT_EQ(Send("PUT", "/inquiry", R"({"id":"2","PoliceNo":""})").body, FieldRequired("PoliceNo"));
  EXPECT_EQ(Send("PUT", "/inquiry", R"({"RC":"99"})").body, FieldRequired("id"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ids.inquiry WHERE RC = '99'"), "0");
}

TEST_F(Channels, UpdatePayment) {
  const std::string body = R"({"id":"1","RC":"68","Trackingref":"TRK9","TrxDateReq":"2024-06-01 01:02:03"})";
  EXPECT_EQ(Send("PUT", "/payment", body).body, Echo(200, true, kUpdated, body));
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', RC, Trackingref, TrxDateReq) FROM ids.payment WHERE id = 1"),
            "68|TRK9|2024-06-01 01:02:03");
  // Its own wording; TrackingRef and the signatures are no keys here; without
  // a column the answer is the 400, with or without id.
  for (const std::string b : {R"({"id":"1"})", R"({"TrackingRef":"X","SignatureReq":"S"})",
                              R"({"id":"1","TrackingRef":"X","flg_reversal":"1"})"})
    EXPECT_EQ(Send("PUT", "/payment", b).body, Echo(400, false, "No Data Updated!", b)) << b;
  EXPECT_EQ(Send("PUT", "/payment", R"({"RC":"01"})").body, FieldRequired("id"));
  EXPECT_EQ(Send("PUT", "/payment", R"({"id":" ","RC":"01"})").body, FieldRequired("id"));
  EXPECT_EQ(Send("PUT", "/payment", R"({"id":"1","RC":"01","Trackingref":""})").body, FieldRequired("Trackingref"));
  EXPECT_EQ(Value("SELECT CONCAT_WS('|', RC, Trackingref, SignatureReq, flg_reversal) FROM ids.payment WHERE id = 1"),
            "68|TRK9|SREQ|0");
}

// --------------------------------------------------------- key upserts

const Pairs kCustdetail = {
    {"id", "10"},           {"instcode", Str("INS9")},   {"vi_vanumber", Str("8010")},
    {"custname", Str("Citra")}, {"bill_amount", Str("2500.75")}, {"vi_ccy", Str("IDR")},
    {"instname", Str("Inst Nine")}, {"no_rekening", Str("REK10")}, {"flg_bayar", "true"},
    {"bulan", Str("5")},    {"tahun", "2024"},           {"tipe_data", Str("T9")},
    {"jenis_bayar", Str("J9")}, {"created", Str("12/31/2024")}, {"status", Str("0")},
    {"last_update", Str("2000-01-01 00:00:00")},         {"initial", Str("")}};

const char* kCustRow =
    "SELECT CONCAT_WS('|', instcode, vi_vanumber, custname, bill_amount, vi_ccy, instname, no_rekening, "
    "flg_bayar, bulan, tahun, tipe_data, jenis_bayar, created, status, "
    "TIMESTAMPDIFF(SECOND, last_update, NOW()) BETWEEN 0 AND 120) FROM permata.custdetail WHERE id = ";

TEST_F(Channels, CreateCustdetailInsertsOrOverwrites) {
  // A new id is inserted; the last-update stamp is the server's clock, not the body's.
  const std::string insert = Obj(kCustdetail);
  EXPECT_EQ(Send("POST", "/custdetail", insert).body, Echo(200, true, kCreated, insert));
  EXPECT_EQ(Value(std::string(kCustRow) + "10"),
            "INS9|8010|Citra|2500.75|IDR|Inst Nine|REK10|1|5|2024|T9|J9|2024-12-31 00:00:00|0|1");

  // An id that exists has all its other columns overwritten.
  const std::string update = Obj(With(With(With(With(kCustdetail, "id", Str("1")), "flg_bayar", "0"), "status",
                                           Str("True")), "created", Str("2/3/24 4:05:06")));
  EXPECT_EQ(Send("POST", "/custdetail", update).body, Echo(200, true, kUpdated, update));
  EXPECT_EQ(Value(std::string(kCustRow) + "1"),
            "INS9|8010|Citra|2500.75|IDR|Inst Nine|REK10|0|5|2024|T9|J9|2024-02-03 04:05:06|1|1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permata.custdetail"), "4");
}

TEST_F(Channels, CreateCustdetailRefusals) {
  const std::string invalidDate = Env(422, false, "Invalid Parameter! Invalid date format.");
  struct Case {
    std::string name;
    Pairs body;
    int http;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"day-first created", With(kCustdetail, "created", Str("31/12/2024 10:00:00")), 200, invalidDate},
      {"no created", Without(kCustdetail, "created"), 200, invalidDate},
      {"created null", With(kCustdetail, "created", "null"), 200, invalidDate},
      // The sweep comes first and spares only "initial".
      {"blank unknown key", With(With(kCustdetail, "note", Str(" ")), "created", Str("bad")), 200,
       FieldRequired("note")},
      {"blank last_update", With(kCustdetail, "last_update", Str("")), 200, FieldRequired("last_update")},
      {"no flg_bayar", Without(kCustdetail, "flg_bayar"), 200, FieldRequired("flg_bayar")},
      {"no id", Without(kCustdetail, "id"), 200, FieldRequired("id")},
      {"id null", With(kCustdetail, "id", "null"), 200, FieldRequired("id")},
      {"flg_bayar yes", With(kCustdetail, "flg_bayar", Str("yes")), 500, ""},
      {"flg_bayar null", With(kCustdetail, "flg_bayar", "null"), 500, ""},
      // The insert is guarded: its failures are the error-text answer.
      {"new id without custname", Without(kCustdetail, "custname"), 200,
       Env(422, false, "Invalid Parameter! JSON value 'custname' not found")},
      {"new id, status yes", With(kCustdetail, "status", Str("yes")), 200,
       Env(422, false, "Invalid Parameter! 'yes' is not a valid boolean value")},
      {"new id without status", Without(kCustdetail, "status"), 200,
       Env(422, false, "Invalid Parameter! JSON value 'status' not found")},
      // The update is not: a missing key is refused by name, a bad flag is the error page.
      {"old id without custname", Without(With(kCustdetail, "id", "1"), "custname"), 200, FieldRequired("custname")},
      {"old id without status", Without(With(kCustdetail, "id", "1"), "status"), 200, FieldRequired("status")},
      {"old id, status yes", With(With(kCustdetail, "id", "1"), "status", Str("yes")), 500, ""},
      {"old id, bulan May", With(With(kCustdetail, "id", "1"), "bulan", Str("May")), 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const HttpReply r = Send("POST", "/custdetail", Obj(c.body));
    EXPECT_EQ(r.status, c.http);
    if (c.http == 200) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM permata.custdetail"), "3");
    EXPECT_EQ(Value(std::string(kCustRow) + "1"),
              "INS1|8001|Ani|150000.5|IDR|Inst One|REK1|1|1|2024|T1|J1|2024-01-02 03:04:05|0|0");
  }
  // A database refusal in the insert reaches the client in the database's words.
  const HttpReply r = Send("POST", "/custdetail", Obj(With(kCustdetail, "bulan", Str("May"))));
  EXPECT_EQ(r.body.rfind(R"({"code":422,"status":false,"message":"Invalid Parameter! Incorrect integer value: 'May')",
                         0),
            0u)
      << r.body;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permata.custdetail"), "3");
}

const Pairs kInquiry = {
    {"id", Str("10")},         {"NoRekTabungan", Str("TAB10")},  {"TrxDateReq", Str("12/31/2024 13:45:00")},
    {"TrxDateRes", Str("1/1/2025 0:00:05")}, {"PartnerID", Str("P9")}, {"CustomerID", Str("C9")},
    {"CustomerName", Str("Dewi")}, {"PoliceNo", Str("B 9 Z")},    {"InstallmentPeriod", Str("24")},
    {"InstallmentNumber", Str("4")}, {"InstallmentAmount", Str("200000")}, {"InstallmentPenalty", Str("0")},
    {"AdminFee", Str("2500")},  {"TotalAmt", Str("202500")},       {"RC", Str("00")},
    {"RCDesc", Str("Approved")}, {"TrackingRef", Str("TRK10")},    {"SignatureReq", Str("SQ")},
    {"SignatureRes", Str("SS")}, {"CreatDate", Str("2024-12-30 08:00:00")}, {"LastDate", Str("2024-12-31")},
    {"flg_reversal", Str("0")}, {"last_update", Str("2024-12-31 13:45:01")}, {"initial", Str("")}};

const char* kInquiryRow =
    "SELECT CONCAT_WS('|', NoRekTabungan, TrxDateReq, TrxDateRes, PartnerID, CustomerID, CustomerName, PoliceNo, "
    "InstallmentPeriod, InstallmentNumber, InstallmentAmount, InstallmentPenalty, AdminFee, TotalAmt, RC, RCDesc, "
    "TrackingRef, SignatureReq, SignatureRes, CreatDate, LastDate, flg_reversal, last_update) "
    "FROM ids.inquiry WHERE id = ";
const char* kInquiryStored =
    "TAB10|2024-12-31 13:45:00|2025-01-01 00:00:05|P9|C9|Dewi|B 9 Z|24|4|200000|0|2500|202500|00|Approved|TRK10|"
    "SQ|SS|2024-12-30 08:00:00|2024-12-31 00:00:00|0|2024-12-31 13:45:01";

TEST_F(Channels, CreateInquiryInsertsOrOverwrites) {
  const std::string insert = Obj(kInquiry);
  EXPECT_EQ(Send("POST", "/inquiry", insert).body, Echo(200, true, kCreated, insert));
  EXPECT_EQ(Value(std::string(kInquiryRow) + "10"), kInquiryStored);
  const std::string update = Obj(With(kInquiry, "id", "2"));
  EXPECT_EQ(Send("POST", "/inquiry", update).body, Echo(200, true, kUpdated, update));
  EXPECT_EQ(Value(std::string(kInquiryRow) + "2"), kInquiryStored);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ids.inquiry"), "3");
}

TEST_F(Channels, CreateInquiryRefusals) {
  const std::string badReq = Env(422, false, "Invalid Parameter! Invalid date format for TrxDateReq.");
  const std::string badRes = Env(422, false, "Invalid Parameter! Invalid date format for TrxDateRes.");
  struct Case {
    std::string name;
    Pairs body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"TrxDateReq abc", With(kInquiry, "TrxDateReq", Str("abc")), badReq},
      {"TrxDateReq day first", With(kInquiry, "TrxDateReq", Str("31/12/2024 13:45:00")), badReq},
      {"no TrxDateReq", Without(kInquiry, "TrxDateReq"), badReq},
      {"both bad", With(With(kInquiry, "TrxDateReq", Str("x")), "TrxDateRes", Str("y")), badReq},
      {"TrxDateRes bad", With(kInquiry, "TrxDateRes", Str("2025-01-01")), badRes},
      {"blank RC before the dates", With(With(kInquiry, "RC", Str("")), "TrxDateReq", Str("abc")),
       FieldRequired("RC")},
      {"no id", Without(kInquiry, "id"), FieldRequired("id")},
      {"old id without last_update", Without(With(kInquiry, "id", "1"), "last_update"),
       FieldRequired("last_update")},
      {"old id without PoliceNo", Without(With(kInquiry, "id", "1"), "PoliceNo"), FieldRequired("PoliceNo")},
      {"new id without last_update", Without(kInquiry, "last_update"),
       Env(422, false, "Invalid Parameter! JSON value 'last_update' not found")},
      {"new id, a date the column refuses", With(kInquiry, "CreatDate", Str("someday")),
       Env(422, false, "Invalid Parameter! Incorrect datetime value: 'someday' for column `ids`.`inquiry`."
                       "`CreatDate` at row 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Send("POST", "/inquiry", Obj(c.body)).body, c.answer);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ids.inquiry"), "2");
    EXPECT_EQ(Value("SELECT CONCAT_WS('|', NoRekTabungan, RC, PoliceNo) FROM ids.inquiry WHERE id = 1"),
              "TAB1|00|B 1234 X");
  }
}

// ------------------------------------------------------ whole-row inserts

TEST_F(Channels, CreateGetbill) {
  const Pairs bill = {{"id", "10"},          {"instcode", Str("INS9")},  {"vi_vanumber", Str("8010")},
                      {"vi_traceno", Str("T9")}, {"vi_trndate", Str("31/12/2024 23:59:59")},
                      {"vi_delchannel", Str("ATM")}, {"bulan", Str("12")}, {"tahun", Str("2024")},
                      {"inquiryRequestId", Str("Q9")}, {"STATUS", Str("00")}, {"initial", Str("")}};
  const char* row10 =
      "SELECT CONCAT_WS('|', instcode, vi_vanumber, vi_traceno, vi_trndate, vi_delchannel, bulan, tahun, "
      "inquiryRequestId, STATUS, IFNULL(last_update, 'N'), IFNULL(no_rekening, 'N')) FROM permata.getbill WHERE id = 10";
  struct Case {
    std::string name;
    Pairs body;
    std::string answer;  // "" = created
    std::string stored;  // "" = nothing written
  };
  const std::string badShape = Env(422, false, "Invalid Date Format!");
  const std::vector<Case> cases = {
      {"day first", bill, "", "INS9|8010|T9|2024-12-31 23:59:59|ATM|12|2024|Q9|00|N|N"},
      {"parts as they are", With(bill, "vi_trndate", Str("5/1/2024 9:00")), "",
       "INS9|8010|T9|2024-01-05 09:00:00|ATM|12|2024|Q9|00|N|N"},
      {"no time", With(bill, "vi_trndate", Str("31/12/2024")), badShape, ""},
      {"dashes", With(bill, "vi_trndate", Str("31-12-2024 10:00")), badShape, ""},
      {"two blanks", With(bill, "vi_trndate", Str("31/12/2024  10:00")), badShape, ""},
      {"a number", With(bill, "vi_trndate", "20241231"), badShape, ""},
      // The shape is checked before any value is bound.
      {"no id, bad shape", Without(With(bill, "vi_trndate", Str("x")), "id"), badShape, ""},
      {"no vi_trndate", Without(bill, "vi_trndate"),
       Env(422, false, "Invalid Parameter! JSON value 'vi_trndate' not found"), ""},
      {"status in lower case", With(Without(bill, "STATUS"), "status", Str("00")),
       Env(422, false, "Invalid Parameter! JSON value 'STATUS' not found"), ""},
      {"blank key", With(bill, "vi_delchannel", Str("")), FieldRequired("vi_delchannel"), ""},
      {"month 13", With(bill, "vi_trndate", Str("1/13/2024 10:00")),
       Env(422, false, "Invalid Parameter! Incorrect datetime value: '2024-13-1 10:00' for column "
                       "`permata`.`getbill`.`vi_trndate` at row 1"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string body = Obj(c.body);
    EXPECT_EQ(Send("POST", "/getbill", body).body, c.answer.empty() ? Echo(200, true, kCreated, body) : c.answer);
    EXPECT_EQ(Value(row10), c.stored.empty() ? "<no row>" : c.stored);
  }
  // A duplicate id is the database's refusal.
  const HttpReply dup = Send("POST", "/getbill", Obj(With(bill, "id", "1")));
  EXPECT_EQ(dup.body, Env(422, false, "Invalid Parameter! Duplicate entry '1' for key 'PRIMARY'"));
}

TEST_F(Channels, CreatePaybillreq) {
  const Pairs req = {{"id", "10"},           {"instcode", Str("INS9")},   {"vi_vanumber", Str("8010")},
                     {"vi_traceno", Str("T9")}, {"vi_trndate", Str("12/31/2024 14:05:00")},
                     {"bill_amount", "2500.5"}, {"vi_ccy", Str("IDR")},   {"vi_delchannel", Str("ATM")},
                     {"bulan", Str("12")},     {"tahun", Str("2024")},   {"trans_id_source", Str("88")},
                     {"flg_bayar", Str("true")}, {"date", Str("12/31/2024")}, {"paymentRequestId", Str("PR9")},
                     {"hashedSourceAccountNo", Str("H9")}, {"initial", Str("")}};
  const char* row10 =
      "SELECT CONCAT_WS('|', instcode, vi_vanumber, vi_traceno, vi_trndate, bill_amount, vi_ccy, vi_delchannel, "
      "bulan, tahun, trans_id_source, flg_bayar, date, paymentRequestId, hashedSourceAccountNo) "
      "FROM permata.paybillreq WHERE id = 10";
  const std::string stored = "INS9|8010|T9|2024-12-31 14:05:00|2500.5|IDR|ATM|12|2024|88|1|2024-12-31|PR9|H9";
  EXPECT_EQ(Send("POST", "/paybillreq", Obj(req)).body, Echo(200, true, kCreated, Obj(req)));
  EXPECT_EQ(Value(row10), stored);

  // The paid flag: True/False in any case or as JSON, else an integer.
  struct Flag {
    std::string token, stored;
  };
  for (const Flag& f : std::vector<Flag>{{Str("TRUE"), "1"}, {"true", "1"}, {Str("False"), "0"}, {"false", "0"},
                                         {Str("5"), "5"}, {"0", "0"}}) {
    SCOPED_TRACE(f.token);
    SetUp();
    EXPECT_EQ(Send("POST", "/paybillreq", Obj(With(req, "flg_bayar", f.token))).status, 200);
    EXPECT_EQ(Value("SELECT flg_bayar FROM permata.paybillreq WHERE id = 10"), f.stored);
  }

  struct Case {
    std::string name;
    Pairs body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"flg_bayar yes", With(req, "flg_bayar", Str("yes")),
       "Invalid Parameter! Invalid value for flg_bayar: 'yes' is not a valid integer value"},
      {"flg_bayar beyond 32 bits", With(req, "flg_bayar", "2147483648"),
       "Invalid Parameter! Invalid value for flg_bayar: '2147483648' is not a valid integer value"},
      // The value is quoted whole, a NUL byte and what follows it too.
      {"flg_bayar holding a NUL byte", With(req, "flg_bayar", Str("1\\u0000x")),
       "Invalid Parameter! Invalid value for flg_bayar: '1\\u0000x' is not a valid integer value"},
      {"no flg_bayar", Without(req, "flg_bayar"),
       "Invalid Parameter! Invalid value for flg_bayar: JSON value 'flg_bayar' not found"},
      {"day-first vi_trndate", With(req, "vi_trndate", Str("31/12/2024 14:05:00")),
       "Invalid Parameter! Invalid date format in vi_trndate: '31/12/2024 14:05:00' is not a valid date and time"},
      {"no vi_trndate", Without(req, "vi_trndate"),
       "Invalid Parameter! Invalid date format in vi_trndate: JSON value 'vi_trndate' not found"},
      {"date with a time", With(req, "date", Str("12/31/2024 10:00")),
       "Invalid Parameter! Invalid date format in date: '12/31/2024 10:00' is not a valid date"},
      {"date holding a NUL byte", With(req, "date", Str("12/31/2024\\u0000x")),
       "Invalid Parameter! Invalid date format in date: '12/31/2024\\u0000x' is not a valid date"},
      {"no date", Without(req, "date"), "Invalid Parameter! Invalid date format in date: JSON value 'date' not found"},
      // Values are bound in the order of the lines: the first failure answers.
      {"bad vi_trndate before bad flag", With(With(req, "flg_bayar", Str("yes")), "vi_trndate", Str("x")),
       "Invalid Parameter! Invalid date format in vi_trndate: 'x' is not a valid date and time"},
      {"no id before bad vi_trndate", Without(With(req, "vi_trndate", Str("x")), "id"),
       "Invalid Parameter! JSON value 'id' not found"},
      {"no paymentRequestId", Without(req, "paymentRequestId"),
       "Invalid Parameter! JSON value 'paymentRequestId' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Send("POST", "/paybillreq", Obj(c.body)).body, Env(422, false, c.message));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM permata.paybillreq"), "2");
  }
  EXPECT_EQ(Send("POST", "/paybillreq", Obj(With(req, "vi_ccy", Str(" ")))).body, FieldRequired("vi_ccy"));
}

TEST_F(Channels, CreatePayment) {
  const Pairs pay = {{"id", "10"},         {"TrxDateReq", Str("2024-12-31 13:45:00")},
                     {"TrxDateRes", Str("2024-12-31 13:45:05")}, {"PartnerID", Str("P9")},
                     {"CustomerID", Str("C9")}, {"TotalAmount", Str("202500")}, {"ReceiptCode", Str("RC9")},
                     {"RC", Str("00")},    {"RCDesc", Str("Approved")}, {"TrackingRef", Str("TRK10")},
                     {"SignatureReq", Str("SQ")}, {"SignatureRes", Str("SS")}, {"CreateDate", Str("2024-12-30")},
                     {"LastDate", Str("2024-12-31 10:00:00")}, {"flg_reversal", "1"},
                     {"last_update", Str("2024-12-31 13:45:01")}};
  const char* row10 =
      "SELECT CONCAT_WS('|', TrxDateReq, TrxDateRes, PartnerID, CustomerID, TotalAmount, ReceiptCode, RC, RCDesc, "
      "Trackingref, SignatureReq, SignatureRes, CreateDate, LastDate, flg_reversal, last_update) "
      "FROM ids.payment WHERE id = 10";
  EXPECT_EQ(Send("POST", "/payment", Obj(pay)).body, Echo(200, true, kCreated, Obj(pay)));
  EXPECT_EQ(Value(row10),
            "2024-12-31 13:45:00|2024-12-31 13:45:05|P9|C9|202500|RC9|00|Approved|TRK10|SQ|SS|2024-12-30 00:00:00|"
            "2024-12-31 10:00:00|1|2024-12-31 13:45:01");

  struct Case {
    std::string name;
    Pairs body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // The reversal flag is the exempt key: a blank one reaches the column, which refuses it.
      {"blank flg_reversal", With(pay, "flg_reversal", Str("")),
       Env(422, false, "Invalid Parameter! Incorrect integer value: '' for column `ids`.`payment`.`flg_reversal` "
                       "at row 1")},
      {"blank initial", With(pay, "initial", Str("")), FieldRequired("initial")},
      {"Trackingref spelling", With(Without(pay, "TrackingRef"), "Trackingref", Str("T")),
       Env(422, false, "Invalid Parameter! JSON value 'TrackingRef' not found")},
      {"no dates checked", With(pay, "TrxDateReq", Str("12/31/2024")),
       Env(422, false, "Invalid Parameter! Incorrect datetime value: '12/31/2024' for column "
                       "`ids`.`payment`.`TrxDateReq` at row 1")},
      {"duplicate id", With(pay, "id", "1"), Env(422, false, "Invalid Parameter! Duplicate entry '1' for key 'PRIMARY'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Send("POST", "/payment", Obj(c.body)).body, c.answer);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ids.payment"), "2");
  }
}

// The opt-out lists: the database numbers the row, the server stamps the day
// and leaves it unauthorised; a POST stored today is found by today's date.
TEST_F(Channels, CreateOptOut) {
  const std::string today = Value("SELECT CURDATE()");
  struct Case {
    std::string target, body, stored;
  };
  const std::vector<Case> cases = {
      {"/tab_non_auto_debet",
       R"({"id":"99","userid":"7","no_rekening_kredit":"K009","nasabah_id":"000789","tgl_add":"2020-01-01",)"
       R"("tipe":"AD","keterangan":"by / request","OTORISASI":"1"})",
       "SELECT CONCAT_WS('|', id, userid, no_rekening_kredit, nasabah_id, tgl_add, tipe, keterangan, OTORISASI) "
       "FROM tab_non_auto_debet WHERE id = 3"},
      {"/tab_non_sms",
       R"({"userid":8,"no_rekening_kredit":"K009","no_rekening_tab":"T009","nasabah_id":"789",)"
       R"("keterangan":"no sms"})",
       "SELECT CONCAT_WS('|', id, userid, no_rekening_kredit, no_rekening_tab, nasabah_id, tgl_add, keterangan, "
       "OTORISASI) FROM tab_non_sms WHERE id = 3"},
  };
  EXPECT_EQ(Send("POST", cases[0].target, cases[0].body).body, Echo(200, true, kCreated, cases[0].body));
  EXPECT_EQ(Value(cases[0].stored), "3|7|K009|000789|" + today + " 00:00:00|AD|by / request|0");
  EXPECT_EQ(Send("POST", cases[1].target, cases[1].body).body, Echo(200, true, kCreated, cases[1].body));
  EXPECT_EQ(Value(cases[1].stored), "3|8|K009|T009|789|" + today + " 00:00:00|no sms|0");
  EXPECT_EQ(Column(Send("GET", "/tab_non_sms", R"({"tgl_add":")" + today + R"("})").body),
            std::vector<std::string>{"3"});

  // No key is exempt from the sweep, stored or not; a missing key is the error text.
  EXPECT_EQ(Send("POST", "/tab_non_auto_debet", R"({"userid":"7","tgl_add":""})").body, FieldRequired("tgl_add"));
  EXPECT_EQ(Send("POST", "/tab_non_sms", R"({"OTORISASI":" ","userid":"7"})").body, FieldRequired("OTORISASI"));
  EXPECT_EQ(Send("POST", "/tab_non_auto_debet", R"({"id":"","userid":"7"})").body, FieldRequired("id"));
  EXPECT_EQ(Send("POST", "/tab_non_auto_debet",
                 R"({"userid":"7","no_rekening_kredit":"K009","nasabah_id":"1","tipe":"AD"})")
                .body,
            Env(422, false, "Invalid Parameter! JSON value 'keterangan' not found"));
  EXPECT_EQ(Send("POST", "/tab_non_sms",
                 R"({"userid":"x","no_rekening_kredit":"K","no_rekening_tab":"T","nasabah_id":"1","keterangan":""})")
                .body,
            FieldRequired("keterangan"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tab_non_auto_debet"), "3");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tab_non_sms"), "3");
}

}  // namespace
}  // namespace lumora
