// The accounting and report-form writes over HTTP: the dashboard inserts and
// updates, the month upsert and the report forms' creates and updates. Each
// case is a fixture, a request, the exact answer and the rows after it, so a
// statement's text shows through what it left in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::Echo;
using test::Env;
using test::FieldRequired;
using test::HttpReply;
using test::Member;
using test::RunSql;
using test::TestServer;

// Created and Updated build the success answer from status 200 and the request body. RunCases
// compares answers byte for byte, so the server must echo the body exactly as sent, with key order
// and spacing included.
std::string Created(const std::string& body) { return Echo(200, true, "Successfully Created Data!", body); }
std::string Updated(const std::string& body) { return Echo(200, true, "Successfully Updated Data!", body); }
// ErrorText puts the server's detail after "Invalid Parameter! " under status 422, for example a
// duplicate-key message or "JSON value 'rencana' not found". kInvalid is the same envelope with no
// detail, which FrameRefusals expects for every body that is not a JSON object.
std::string ErrorText(const std::string& what) { return Env(422, false, "Invalid Parameter! " + what); }
const std::string kInvalid = Env(422, false, "Invalid Parameter!");

// The rows of a table as "a|b|c" lines (NULL as "~"), in the given order;
// the columns (or expressions) are separated by ";".
std::string Rows(const std::string& table, const std::string& columns, const std::string& order) {
  // Builds the SELECT list: each ';'-separated column or expression becomes IFNULL(expr,'~'), and
  // the pieces are joined by commas.
  std::string cols;
  std::size_t from = 0;
  // The loop runs while from <= size so that the segment after the last ';' is taken too. For
  // "a;b", from moves 0, 2, 4 and the loop stops once it passes 3, after two segments.
  while (from <= columns.size()) {
    std::size_t to = columns.find(';', from);
    if (to == std::string::npos) to = columns.size();
    // The IFNULL matters because CONCAT_WS skips NULL arguments. Without it a NULL would vanish
    // and shift the later fields left instead of showing as "~".
    cols += (cols.empty() ? "" : ",") + std::string("IFNULL(") + columns.substr(from, to - from) + ",'~')";
    from = to + 1;
  }
  // The table argument may carry a WHERE clause, since it is appended after FROM. Rows are joined
  // with " / " in the order given. GROUP_CONCAT over no rows gives NULL, which the outer IFNULL
  // turns into "", the value cases expect when nothing was written. With the fixture,
  // Rows("acc_das_financial_report", "rencana", "kode_kantor") gives "10 / 20".
  return test::QueryValue("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('|'," + cols + ") ORDER BY " + order +
                          " SEPARATOR ' / '), '') FROM " + table)
      .value_or("<none>");
}

// A datetime column written by the server's or the database's clock just now.
std::string Recent(const std::string& column) {
  // Any value within 300 seconds of NOW(), before or after, reads 'now', so a time stamped during
  // the request matches whatever its exact second. Older values, like the fixture's 2024 times,
  // print unchanged. For NULL the condition is NULL, IF takes the second branch, and Rows shows
  // "~".
  return "IF(ABS(TIMESTAMPDIFF(SECOND, " + column + ", NOW())) < 300, 'now', " + column + ")";
}

// One request and what it must leave behind; RunCases resets the fixture before each case.
struct Case {
  std::string method, target, body;
  std::string answer;  // exact; "500" for the error page
  std::string table;   // "" when the table is not looked at
  // columns uses Rows' ';' form, while order is pasted into ORDER BY as it stands, so it may list
  // several columns such as "kode_kantor, jenis".
  std::string columns, order;
  std::string rows;    // the table afterwards
};

// One server and one schema serve the whole suite; the only state that changes per test is in the
// tables SetUp refills.
class AccountingWrites : public ::testing::Test {
 protected:
  // Runs once before any test of the suite and in this order: schema, then triggers, then server.
  // Every request therefore meets the triggers already in place.
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    // What the database makes of @pv_flag is its own affair; these triggers
    // write it where a test can see it (-1 when the statement ran outside a
    // bracket), except for the fixture's own rows.
    RunSql(R"(
      CREATE TRIGGER fr_flag BEFORE INSERT ON acc_das_financial_report FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER frm_flag BEFORE INSERT ON acc_das_financial_report_master FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER ra_flag BEFORE INSERT ON acc_das_rasio FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER ra_flag_up BEFORE UPDATE ON acc_das_rasio FOR EACH ROW
        SET NEW.update_by = IF(@fixture, NEW.update_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER ram_flag BEFORE INSERT ON acc_das_rasio_master FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER rr_flag BEFORE INSERT ON acc_das_rencana_realisasi FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER rrm_flag BEFORE INSERT ON acc_das_rencana_realisasi_master FOR EACH ROW
        SET NEW.create_by = IF(@fixture, NEW.create_by, IFNULL(@pv_flag, -1));
      CREATE TRIGGER ayda_flag BEFORE INSERT ON apolo_f0700_ayda FOR EACH ROW
        SET NEW.jenis_agunan = IF(@fixture, NEW.jenis_agunan, IFNULL(@pv_flag, '-'));
    )",
           "vzq_online");
    server_ = std::make_unique<TestServer>();
  }
  // Destroys the shared server after the suite's last test.
  static void TearDownTestSuite() { server_.reset(); }

  // Refills every table the cases read. @fixture = 1 lets the fixture's own create_by and
  // jenis_agunan values pass the triggers. In a session where @fixture is unset, IF(NULL, ...)
  // takes the second branch and the trigger writes @pv_flag or its fallback. Both master tables
  // restart numbering after their explicit row 1, so a created master row gets 2. temo_logbin is
  // emptied so that a later count sees only new entries.
  void SetUp() override {
    RunSql(R"(
      SET @fixture = 1;
      DELETE FROM acc_das_financial_report;
      INSERT INTO acc_das_financial_report VALUES
        ('2024-12-31', 'K01', 1, 10, 11, 12, 13, '2024-12-31 08:00:00', 7, '2024-12-31 08:00:00', 8),
        ('2024-12-31', 'K02', 1, 20, 21, 22, 23, NULL, NULL, NULL, NULL);
      DELETE FROM acc_das_financial_report_master;
      ALTER TABLE acc_das_financial_report_master AUTO_INCREMENT = 1;
      INSERT INTO acc_das_financial_report_master (id, jenis, no_urut, keterangan, kode_perk)
      VALUES (1, 'NERACA', 1, 'Kas', '101');
      DELETE FROM acc_das_rasio;
      INSERT INTO acc_das_rasio VALUES
        ('2024-12-31', 'K01', 'NPL', 1, 2, 3, '2024-12-31 08:00:00', 7, NULL, 8),
        ('2024-12-31', 'K02', 'NPL', 4, 5, 6, NULL, NULL, NULL, NULL);
      DELETE FROM acc_das_rasio_master;
      ALTER TABLE acc_das_rasio_master AUTO_INCREMENT = 1;
      INSERT INTO acc_das_rasio_master (no_urut, jenis, nama, kode_perk1, kode_perk2, flag_mutasi, update_by)
      VALUES (1, 'NPL', 'Kredit macet', '141', '142', 1, 8);
      DELETE FROM acc_das_rencana_realisasi;
      INSERT INTO acc_das_rencana_realisasi VALUES
        ('2024-12-31', 'K01', 'KREDIT', 100, 90, 0.9, NULL, NULL, NULL, NULL),
        ('2024-12-31', 'K02', 'KREDIT', 200, 180, 0.9, NULL, NULL, NULL, NULL),
        ('2024-12-31', 'K01', 'DPK', 300, 270, 0.9, NULL, NULL, NULL, NULL);
      DELETE FROM acc_das_rencana_realisasi_master;
      INSERT INTO acc_das_rencana_realisasi_master VALUES ('KREDIT', '141', 1, NULL, NULL, NULL, NULL);
      DELETE FROM dashboard_bulan;
      INSERT INTO dashboard_bulan VALUES (1, 'JAN', 'Januari');
      DELETE FROM apolo_f0005_nasabah;
      INSERT INTO apolo_f0005_nasabah VALUES ('N1', 'Ani', 'ID1', 'Jl. Satu', '01', '02'),
                                             ('N1', 'Budi', 'ID2', NULL, NULL, NULL),
                                             ('N2', 'Citra', 'ID3', NULL, NULL, NULL);
      DELETE FROM apolo_f0500_aba;
      INSERT INTO apolo_f0500_aba (no_rekening, sandi_kantor) VALUES ('A1', 'K01');
      DELETE FROM apolo_f0600_kredit;
      INSERT INTO apolo_f0600_kredit (no_rekening, sandi_kantor, nasabah_id, plafon_awal)
      VALUES ('L1', 'K01', 'N1', 5000);
      DELETE FROM apolo_f0601_agunan;
      INSERT INTO apolo_f0601_agunan (no_rekening, no_agunan, sandi_kantor) VALUES ('L1', 'AG1', 'K01'),
                                                                                  ('L1', 'AG2', 'K01'),
                                                                                  ('L2', 'AG3', 'K01');
      DELETE FROM apolo_f0700_ayda;
      INSERT INTO apolo_f0700_ayda (no_rekening, sandi_kantor, nilai_bersih) VALUES ('Y1', 'K01', 1.5);
      DELETE FROM apolo_f0800_ati;
      INSERT INTO apolo_f0800_ati (no_rekening, sandi_kantor, nilai_tercatat) VALUES ('R1', 'K01', 1.5);
      DELETE FROM temo_logbin;
    )",
           "vzq_online");
  }

  // Forwards to the shared server. Only FrameRefusals passes options, to send a key the server
  // refuses.
  static HttpReply Send(const std::string& method, const std::string& target, const std::string& body,
                        const test::RequestOptions& opt = {}) {
    return server_->Send(method, target, body, opt);
  }

  // Each case starts from the fixture's rows.
  void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // SetUp is called again for each case because gtest runs it only once, before the test body.
      // Without this call, one case's rows would become the next case's starting point.
      SetUp();
      const HttpReply r = Send(c.method, c.target, c.body);
      const std::string what = c.method + " " + c.target + " " + c.body;
      // The error page's body is not fixed, so a "500" case checks the status alone; every other
      // answer must match exactly.
      if (c.answer == "500") {
        EXPECT_EQ(r.status, 500) << what << ": " << r.body;
      } else {
        EXPECT_EQ(r.body, c.answer) << what;
      }
      // A case with an empty table checks only the answer.
      if (!c.table.empty()) {
        EXPECT_EQ(Rows(c.table, c.columns, c.order), c.rows) << what;
      }
    }
  }

  // Shared by every test in the suite; it is created in SetUpTestSuite and released in
  // TearDownTestSuite.
  static std::unique_ptr<TestServer> server_;
};

std::unique_ptr<TestServer> AccountingWrites::server_;


// ------------------------------------------------------------ dashboard inserts

TEST_F(AccountingWrites, DashboardInserts) {
  // Only office K09 is selected, which no fixture row uses, so an expected "" means the insert
  // wrote nothing.
  const std::string fr = "acc_das_financial_report WHERE kode_kantor = 'K09'";
  // last_update goes through Recent because the server stamps it; create_date is read raw, since
  // these bodies send it.
  const std::string frCols = "tgl_laporan;kode_kantor;report_id;rencana;realisasi;realisasi_ytd;rasio;create_date;"
                             "create_by;" + Recent("last_update") + ";update_by";
  // A month-first body. "12/31/2024" is stored as 2024-12-31 and "1/2/2025 13:05" as 2025-01-02
  // 13:05:00. The text "1.5" is stored as the number 1.5, and the blank "initial" is let through.
  // The create_by of 7 is overwritten by the trigger with 1.
  const std::string frFull =
      R"({"tgl_laporan":"12/31/2024","kode_kantor":"K09","report_id":5,"rencana":"1.5","realisasi":2,)"
      R"("realisasi_ytd":3,"rasio":4,"create_date":"1/2/2025 13:05","create_by":7,"update_by":8,"initial":""})";
  // Year-first dates are stored as written, seconds included.
  const std::string frIso =
      R"({"tgl_laporan":"2024-12-30","kode_kantor":"K09","report_id":5,"rencana":1,"realisasi":2,)"
      R"("realisasi_ytd":3,"rasio":4,"create_date":"2025-01-02 13:05:09","create_by":7,"update_by":8})";
  // With no tgl_laporan and no create_date, the row reads today's date and a recent creation time.
  // The null and true values in the fourth case end the same way.
  const std::string frNoDates =
      R"({"kode_kantor":"K09","report_id":5,"rencana":1,"realisasi":2,"realisasi_ytd":3,"rasio":4,)"
      R"("create_by":7,"update_by":8})";
  // 31 cannot be a month, so the month-first reading fails with the quoted error and no K09 row
  // appears.
  const std::string frDayFirst =
      R"({"tgl_laporan":"31/12/2024","kode_kantor":"K09","report_id":5,"rencana":1,"realisasi":2,)"
      R"("realisasi_ytd":3,"rasio":4,"create_date":"1/2/2025","create_by":7,"update_by":8})";
  // create_date carries no time, so it is stored as 2024-12-31 00:00:00.
  const std::string frm =
      R"({"jenis":"LABA","no_urut":2,"keterangan":"Laba","kode_perk":"401","flag_mutasi":1,"type_perk":"P",)"
      R"("kategory_perk":"K","create_date":"12/31/2024","create_by":7,"update_by":8})";
  const std::string frmCols = "id;jenis;no_urut;keterangan;kode_perk;flag_mutasi;type_perk;kategory_perk;create_date;"
                              "create_by;" + Recent("last_update") + ";update_by";
  const std::string ra = "acc_das_rasio WHERE kode_kantor = 'K09'";
  // create_date goes through Recent because these bodies send none and the database stamps it;
  // last_update is expected to stay NULL ("~").
  const std::string raCols = "tgl_laporan;kode_kantor;jenis;jumlah1;jumlah2;rasio;" + Recent("create_date") +
                             ";create_by;last_update;update_by";
  const std::string raBody =
      R"({"tgl_laporan":"2025-01-31","kode_kantor":"K09","jenis":"LDR","jumlah1":1,"jumlah2":2,"rasio":0.5,)"
      R"("create_by":7,"update_by":8})";
  // no_urut > 1 leaves out the fixture's row, so only the new, database-numbered row is shown.
  const std::string ram = "acc_das_rasio_master WHERE no_urut > 1";
  const std::string ramCols = "no_urut;jenis;nama;kode_perk1;kode_perk2;flag_mutasi;create_date;create_by;last_update;"
                              "update_by";
  // Blank and space-only texts are stored as sent, which Rows prints as "||| |" between the kind
  // and the flag.
  const std::string ramBody =
      R"({"jenis":"ROA","nama":"","kode_perk1":"","kode_perk2":" ","flag_mutasi":0,)"
      R"("create_date":"2024-12-31 08:00:00","create_by":7,"update_by":8})";
  // Only the new date is selected; the fixture's three rows are all dated 2024-12-31.
  const std::string rr = "acc_das_rencana_realisasi WHERE tgl_laporan = '2025-01-31'";
  const std::string rrCols = "tgl_laporan;kode_kantor;jenis;rencana;realisasi;rasio;" + Recent("create_date") +
                             ";create_by;last_update;update_by";
  const std::string rrBody =
      R"({"tgl_laporan":"2025-01-31","kode_kantor":"K01","jenis":"KREDIT","rencana":1,"realisasi":2,"rasio":3,)"
      R"("create_by":7,"update_by":8})";
  // The fixture master holds only KREDIT, so DPK shows just the created row.
  const std::string rrm = "acc_das_rencana_realisasi_master WHERE jenis = 'DPK'";
  const std::string rrmCols = "jenis;kode_perk;flag_mutasi;create_date;create_by;" + Recent("last_update") + ";update_by";
  // The blank "initial" passes because this master exempts it, while the blank kode_perk in the
  // last case is refused.
  const std::string rrmBody =
      R"({"jenis":"DPK","kode_perk":"211","flag_mutasi":0,"create_date":"2024-12-31 08:00:00","create_by":7,)"
      R"("update_by":8,"initial":""})";
  // Used for bodies without dates. A tgl_laporan equal to CURDATE() reads 'today', and the
  // creation time goes through Recent.
  const std::string today = "IF(tgl_laporan = CURDATE(), 'today', tgl_laporan);kode_kantor;" + Recent("create_date");

  // Puts a pair at the head of a copy of the body: with(R"({"a":1})", R"("b":2)") gives
  // {"b":2,"a":1}. A key already present then appears twice. With "rencana":" " in front, the case
  // expects FieldRequired("rencana") even though frFull's own copy is "1.5".
  auto with = [](std::string body, const std::string& pair) { return body.insert(1, pair + ","); };

  // The duplicate case posts K01 report 1, which the fixture already holds. The database's
  // duplicate-key message comes back, and the whole table's rencana still reads "10 / 20". Every
  // successful insert here reads 1 in create_by, which means @pv_flag was 1 when the trigger
  // fired.
  const std::vector<Case> cases = {
      // Financial report: month-first and year-first dates, the server's clock
      // for an absent one, an error for one that does not read. create_by
      // shows @pv_flag while the INSERT ran: 1 inside the bracket.
      {"POST", "/acc_das_financial_report", frFull, Created(frFull), fr, frCols, "report_id",
       "2024-12-31|K09|5|1.5|2|3|4|2025-01-02 13:05:00|1|now|8"},
      {"POST", "/acc_das_financial_report", frIso, Created(frIso), fr, frCols, "report_id",
       "2024-12-30|K09|5|1|2|3|4|2025-01-02 13:05:09|1|now|8"},
      {"POST", "/acc_das_financial_report", frNoDates, Created(frNoDates), fr, today, "report_id", "today|K09|now"},
      {"POST", "/acc_das_financial_report", with(frNoDates, R"("tgl_laporan":null,"create_date":true)"),
       Created(with(frNoDates, R"("tgl_laporan":null,"create_date":true)")), fr, today, "report_id", "today|K09|now"},
      {"POST", "/acc_das_financial_report", frDayFirst, ErrorText("'31/12/2024' is not a valid date and time"), fr,
       frCols, "report_id", ""},
      {"POST", "/acc_das_financial_report", with(frFull, R"("rencana":" ")"), FieldRequired("rencana"), fr, frCols,
       "report_id", ""},
      {"POST", "/acc_das_financial_report", R"({"tgl_laporan":"12/31/2024","kode_kantor":"K09","report_id":5})",
       ErrorText("JSON value 'rencana' not found"), fr, frCols, "report_id", ""},
      {"POST", "/acc_das_financial_report",
       R"({"tgl_laporan":"12/31/2024","kode_kantor":"K01","report_id":1,"rencana":1,"realisasi":2,)"
       R"("realisasi_ytd":3,"rasio":4,"create_date":"1/2/2025","create_by":7,"update_by":8})",
       ErrorText("Duplicate entry '2024-12-31-K01-1' for key 'PRIMARY'"), "acc_das_financial_report", "rencana",
       "kode_kantor", "10 / 20"},
      // Financial-report master: the database numbers it, a creation time left out is the clock.
      {"POST", "/acc_das_financial_report_master", frm, Created(frm), "acc_das_financial_report_master WHERE id > 1",
       frmCols, "id", "2|LABA|2|Laba|401|1|P|K|2024-12-31 00:00:00|1|now|8"},
      {"POST", "/acc_das_financial_report_master", with(frm, R"("initial":"")"), Created(with(frm, R"("initial":"")")),
       "", "", "", ""},
      // Ratio: no exempt key, the database stamps the creation, last_update stays unwritten.
      {"POST", "/acc_das_rasio", raBody, Created(raBody), ra, raCols, "jenis",
       "2025-01-31|K09|LDR|1|2|0.5|now|1|~|8"},
      {"POST", "/acc_das_rasio", with(raBody, R"("initial":"")"), FieldRequired("initial"), ra, raCols, "jenis", ""},
      {"POST", "/acc_das_rasio", R"({"tgl_laporan":"2025-01-31","kode_kantor":"K09","jenis":"LDR","jumlah1":1,)"
                                 R"("jumlah2":2,"create_by":7,"update_by":8})",
       ErrorText("JSON value 'rasio' not found"), ra, raCols, "jenis", ""},
      // Ratio master: no sweep, blanks stored as sent.
      {"POST", "/acc_das_rasio_master", ramBody, Created(ramBody), ram, ramCols, "no_urut",
       "2|ROA||| |0|2024-12-31 08:00:00|1|~|8"},
      // Plan against realisation: no exempt key; its master exempts "initial"
      // and lets the database stamp the last change.
      {"POST", "/acc_das_rencana_realisasi", rrBody, Created(rrBody), rr, rrCols, "jenis",
       "2025-01-31|K01|KREDIT|1|2|3|now|1|~|8"},
      {"POST", "/acc_das_rencana_realisasi", with(rrBody, R"("initial":"")"), FieldRequired("initial"), rr, rrCols,
       "jenis", ""},
      {"POST", "/acc_das_rencana_realisasi_master", rrmBody, Created(rrmBody), rrm, rrmCols, "jenis",
       "DPK|211|0|2024-12-31 08:00:00|1|now|8"},
      {"POST", "/acc_das_rencana_realisasi_master", with(rrmBody, R"("kode_perk":"")"), FieldRequired("kode_perk"),
       rrm, rrmCols, "jenis", ""},
  };
  // Runs every case from fresh fixture rows.
  RunCases(cases);
  // Every bracket closed without a failure to log.
  EXPECT_EQ(test::QueryValue("SELECT COUNT(*) FROM temo_logbin"), "0");
}

// ------------------------------------------------------------ dashboard updates

TEST_F(AccountingWrites, DashboardUpdates) {
  const std::string fr = "acc_das_financial_report";
  const std::string frCols = "kode_kantor;rencana;realisasi;realisasi_ytd;rasio;update_by";
  // The fixture ordered by office; a case expecting it asserts that nothing changed.
  const std::string frBefore = "K01|10|11|12|13|8 / K02|20|21|22|23|~";
  const std::string frm = "acc_das_financial_report_master";
  const std::string frmCols = "jenis;no_urut;keterangan;kode_perk";
  const std::string ra = "acc_das_rasio";
  const std::string raCols = "kode_kantor;jenis;jumlah1;jumlah2;rasio;create_date;create_by;update_by";
  // K02's creation columns are NULL in the fixture, hence its "~" fields.
  const std::string raBefore = "K01|NPL|1|2|3|2024-12-31 08:00:00|7|8 / K02|NPL|4|5|6|~|~|~";
  const std::string ram = "acc_das_rasio_master";
  const std::string ramCols = "jenis;nama;kode_perk1;kode_perk2;flag_mutasi;update_by";
  const std::string rr = "acc_das_rencana_realisasi";
  const std::string rrCols = "kode_kantor;jenis;rencana;realisasi;rasio";
  // Ordered by office and then kind, as the rr cases request.
  const std::string rrBefore = "K01|DPK|300|270|0.9 / K01|KREDIT|100|90|0.9 / K02|KREDIT|200|180|0.9";
  const std::string rrm = "acc_das_rencana_realisasi_master";
  const std::string rrmCols = "jenis;kode_perk;flag_mutasi;create_date;create_by;update_by";
  const std::string bl = "dashboard_bulan";
  const std::string blCols = "bulan;nama_bulan;fullname";
  // The dashboard routes answer 400 with this text when a body sets nothing; the report forms use
  // "No Data Updated!" instead.
  const std::string noUpdate = "There is no Updated Data!";

  // Keys plus two columns. Only K01's row changes, rencana to 5 and update_by to 9, while
  // realisasi and the other figures keep their values.
  const std::string frSet = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","report_id":1,"rencana":5,"update_by":9})";
  // Keys alone set nothing, so the answer is 400 and, unlike the other routes, the body is not
  // echoed.
  const std::string frKeys = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","report_id":1})";
  // A blank office matches no row. The answer is still Updated, and the table is unchanged.
  const std::string frBlankKey = R"({"tgl_laporan":"2024-12-31","kode_kantor":"","report_id":1,"rasio":1})";
  const std::string frmSet = R"({"id":1,"keterangan":"Kas besar","no_urut":3})";
  // create_date "2025-01-01" is stored as midnight, and update_by reads -1 because the update
  // trigger finds @pv_flag unset.
  const std::string raSet = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"NPL","jumlah1":9,"create_date":"2025-01-01"})";
  // For the ratio table, keys alone still answer Updated, and update_by turning to -1 shows that
  // the row was written.
  const std::string raKeys = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"NPL"})";
  // A blank kind is not refused; it matches nothing, so the rows stay as in raBefore.
  const std::string raBlankKind = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"","jumlah1":9})";
  // Null keys leave nothing to set, and the body is echoed with the 400.
  const std::string raNull = R"({"tgl_laporan":"2024-12-31","kode_kantor":null,"jenis":null})";
  // The blank kind is not refused and the row keeps NPL, because the row is found by no_urut; nama
  // and update_by change.
  const std::string ramSet = R"({"no_urut":1,"jenis":"","nama":"NPL gross","update_by":9})";
  // One office's KREDIT row changes rencana to 150; K02's KREDIT and K01's DPK on the same date
  // are left as they were.
  const std::string rrSet = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"KREDIT","rencana":150})";
  const std::string rrKeys = R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"KREDIT"})";
  // create_date is written as sent, while create_by, absent from the body, stays NULL.
  const std::string rrmSet = R"({"jenis":"KREDIT","kode_perk":"142","create_date":"2025-01-01 08:00:00","update_by":9})";
  // Month 1's fullname becomes January and nama_bulan is kept. Without bulan, the route answers
  // with the error page and the row is unchanged.
  const std::string blSet = R"({"bulan":1,"fullname":"January"})";

  // A blank figure is handled differently by each table: the financial report passes '' on and
  // ends in the error page, while the plan table refuses it as FieldRequired. A missing key column
  // likewise ends in the error page for the financial report and the ratio, but in FieldRequired
  // for plan against realisation.
  const std::vector<Case> cases = {
      // Financial report: row found by date, office and line; its own ", "
      // lines; keys never tested; no echo on 400.
      {"PUT", "/acc_das_financial_report", frSet, Updated(frSet), fr, frCols, "kode_kantor",
       "K01|5|11|12|13|9 / K02|20|21|22|23|~"},
      {"PUT", "/acc_das_financial_report", frKeys, Env(400, false, noUpdate), fr, frCols, "kode_kantor", frBefore},
      {"PUT", "/acc_das_financial_report", frBlankKey, Updated(frBlankKey), fr, frCols, "kode_kantor", frBefore},
      // A blank figure is sent on, and this database refuses '' for a number.
      {"PUT", "/acc_das_financial_report", R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","report_id":1,"rasio":""})",
       "500", fr, frCols, "kode_kantor", frBefore},
      {"PUT", "/acc_das_financial_report", R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","rasio":1})", "500", fr,
       frCols, "kode_kantor", frBefore},
      // Financial-report master: tight lines after ", ", blanks refused, echo on 400.
      {"PUT", "/acc_das_financial_report_master", frmSet, Updated(frmSet), frm, frmCols, "id", "NERACA|3|Kas besar|101"},
      {"PUT", "/acc_das_financial_report_master", R"({"id":1})", Echo(400, false, noUpdate, R"({"id":1})"), frm,
       frmCols, "id", "NERACA|1|Kas|101"},
      {"PUT", "/acc_das_financial_report_master", R"({"id":1,"no_urut":3,"keterangan":""})",
       FieldRequired("keterangan"), frm, frmCols, "id", "NERACA|1|Kas|101"},
      // Ratio: date, office and kind; only a blank date is refused. update_by
      // shows @pv_flag: the updates run outside any bracket (-1).
      {"PUT", "/acc_das_rasio", raSet, Updated(raSet), ra, raCols, "kode_kantor",
       "K01|NPL|9|2|3|2025-01-01 00:00:00|7|-1 / K02|NPL|4|5|6|~|~|~"},
      {"PUT", "/acc_das_rasio", raKeys, Updated(raKeys), ra, raCols, "kode_kantor",
       "K01|NPL|1|2|3|2024-12-31 08:00:00|7|-1 / K02|NPL|4|5|6|~|~|~"},
      {"PUT", "/acc_das_rasio", raBlankKind, Updated(raBlankKind), ra, raCols, "kode_kantor", raBefore},
      {"PUT", "/acc_das_rasio", raNull, Echo(400, false, noUpdate, raNull), ra, raCols, "kode_kantor", raBefore},
      {"PUT", "/acc_das_rasio", R"({"tgl_laporan":" ","kode_kantor":"K01","jenis":"NPL","jumlah1":9})",
       FieldRequired("tgl_laporan"), ra, raCols, "kode_kantor", raBefore},
      {"PUT", "/acc_das_rasio", R"({"tgl_laporan":"2024-12-31","jumlah1":9})", "500", ra, raCols, "kode_kantor",
       raBefore},
      // Ratio master: the kind plays no part; blanks refused.
      {"PUT", "/acc_das_rasio_master", ramSet, Updated(ramSet), ram, ramCols, "no_urut", "NPL|NPL gross|141|142|1|9"},
      {"PUT", "/acc_das_rasio_master", R"({"no_urut":"","nama":"x"})", FieldRequired("no_urut"), ram, ramCols,
       "no_urut", "NPL|Kredit macet|141|142|1|8"},
      {"PUT", "/acc_das_rasio_master", R"({"no_urut":1,"nama":"x","kode_perk1":""})", FieldRequired("kode_perk1"), ram,
       ramCols, "no_urut", "NPL|Kredit macet|141|142|1|8"},
      {"PUT", "/acc_das_rasio_master", R"({"no_urut":1})", Echo(400, false, noUpdate, R"({"no_urut":1})"), "", "",
       "", ""},
      // Plan against realisation: one office's row of one kind, whatever the
      // other offices and kinds hold on that date; all three keys required.
      {"PUT", "/acc_das_rencana_realisasi", rrSet, Updated(rrSet), rr, rrCols, "kode_kantor, jenis",
       "K01|DPK|300|270|0.9 / K01|KREDIT|150|90|0.9 / K02|KREDIT|200|180|0.9"},
      {"PUT", "/acc_das_rencana_realisasi", R"({"tgl_laporan":"2024-12-31","jenis":"KREDIT","rencana":150})",
       FieldRequired("kode_kantor"), rr, rrCols, "kode_kantor, jenis", rrBefore},
      {"PUT", "/acc_das_rencana_realisasi", R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01"})",
       FieldRequired("jenis"), rr, rrCols, "kode_kantor, jenis", rrBefore},
      {"PUT", "/acc_das_rencana_realisasi", rrKeys, Echo(400, false, noUpdate, rrKeys), rr, rrCols,
       "kode_kantor, jenis", rrBefore},
      {"PUT", "/acc_das_rencana_realisasi",
       R"({"tgl_laporan":"2024-12-31","kode_kantor":"K01","jenis":"KREDIT","rencana":1,"rasio":""})",
       FieldRequired("rasio"), rr, rrCols, "kode_kantor, jenis", rrBefore},
      // Its master: a head without a trailing blank and lines led by a blank or a comma.
      {"PUT", "/acc_das_rencana_realisasi_master", rrmSet, Updated(rrmSet), rrm, rrmCols, "jenis",
       "KREDIT|142|1|2025-01-01 08:00:00|~|9"},
      {"PUT", "/acc_das_rencana_realisasi_master", R"({"jenis":"","kode_perk":""})", FieldRequired("jenis"), rrm,
       rrmCols, "jenis", "KREDIT|141|1|~|~|~"},
      // Month labels.
      {"PUT", "/dashboard_bulan", blSet, Updated(blSet), bl, blCols, "bulan", "1|JAN|January"},
      {"PUT", "/dashboard_bulan", R"({"bulan":1})", Echo(400, false, noUpdate, R"({"bulan":1})"), bl, blCols, "bulan",
       "1|JAN|Januari"},
      {"PUT", "/dashboard_bulan", R"({"bulan":" ","fullname":"x"})", FieldRequired("bulan"), bl, blCols, "bulan",
       "1|JAN|Januari"},
      {"PUT", "/dashboard_bulan", R"({"fullname":"x"})", "500", bl, blCols, "bulan", "1|JAN|Januari"},
  };
  RunCases(cases);
}

// ------------------------------------------------------------ the month upsert

TEST_F(AccountingWrites, MonthUpsert) {
  // The first post of month 2 creates its row.
  const std::string feb = R"({"bulan":2,"nama_bulan":"FEB","fullname":"Februari"})";
  // The month sent as the string "2" finds the row made from the number 2, so this post updates it
  // and fullname becomes February.
  const std::string febEn = R"({"bulan":"2","nama_bulan":"FEB","fullname":"February"})";
  // A blank nama_bulan is accepted and stored as "".
  const std::string mar = R"({"bulan":3,"nama_bulan":"","fullname":"Maret"})";
  EXPECT_EQ(Send("POST", "/dashboard_bulan", feb).body, Created(feb));
  EXPECT_EQ(Send("POST", "/dashboard_bulan", febEn).body, Updated(febEn));
  EXPECT_EQ(Send("POST", "/dashboard_bulan", mar).body, Created(mar));
  // Nothing is caught: a missing key is the error page, and nothing is written.
  EXPECT_EQ(Send("POST", "/dashboard_bulan", R"({"bulan":4,"nama_bulan":"APR"})").status, 500);
  // This body lacks nama_bulan for an existing month; the row still reads Januari afterwards, so
  // no partial update ran.
  EXPECT_EQ(Send("POST", "/dashboard_bulan", R"({"bulan":1,"fullname":"Jan"})").status, 500);
  EXPECT_EQ(Send("POST", "/dashboard_bulan", R"({"nama_bulan":"APR","fullname":"April"})").status, 500);
  EXPECT_EQ(Rows("dashboard_bulan", "bulan;nama_bulan;fullname", "bulan"),
            "1|JAN|Januari / 2|FEB|February / 3||Maret");

  // Clients posting one new month at once leave one row for it: one creates
  // it, the others find it and update it. The table has no key on the month,
  // so only the lock keeps it single.
  constexpr int kClients = 8;
  // Sized before any thread starts, so each client writes only its own slot and the vector never
  // reallocates.
  std::vector<std::string> answers(kClients);
  // A start barrier: each thread counts itself in and spins until all eight have arrived, so the
  // posts go out as close together as the scheduler allows.
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop variable moves on before the thread runs.
    clients.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      // Each client sends a different fullname, e.g. client 3 sends
      // {"bulan":5,"nama_bulan":"MEI","fullname":"Mei 3"}, so the echoed answers differ.
      const std::string body = R"({"bulan":5,"nama_bulan":"MEI","fullname":"Mei )" + std::to_string(i) + "\"}";
      answers[i] = Send("POST", "/dashboard_bulan", body).body;
    });
  }
  for (auto& t : clients) t.join();
  // Counts answers by their message; with eight clients, a single row means 1 created and 7
  // updated.
  int created = 0, updated = 0;
  for (const auto& a : answers) {
    created += a.find("Successfully Created Data!") != std::string::npos;
    updated += a.find("Successfully Updated Data!") != std::string::npos;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(updated, kClients - 1);
  // The table itself must hold one month-5 row; the answers alone would not show a second row.
  EXPECT_EQ(test::QueryValue("SELECT COUNT(*) FROM dashboard_bulan WHERE bulan = 5"), "1");
}

// ------------------------------------------------------------ report forms

// Every column of a form written and read back: the statement names each
// column with its own placeholder, and GET sends it as field text.
TEST_F(AccountingWrites, FormCreates) {
  // A route, the catalogue query its fields are taken from, and the column that GET looks the row
  // up by.
  struct Form {
    const char* target;
    const char* query;
    const char* key;
  };
  const std::vector<Form> forms = {
      {"/apolo_f0005_nasabah", "MyQapolo_f0005_nasabah", "nasabah_id"},
      {"/apolo_f0500_aba", "MyQapolo_f0500_aba", "no_rekening"},
      {"/apolo_f0600_kredit", "MyQapolo_f0600_kredit", "no_rekening"},
      {"/apolo_f0601_agunan", "MyQapolo_f0601_agunan", "no_rekening"},
      {"/apolo_f0700_ayda", "MyQapolo_f0700_ayda", "no_rekening"},
      {"/apolo_f0800_ati", "MyQapolo_f0800_ati", "no_rekening"},
  };
  for (const auto& f : forms) {
    // Values that differ per column and fit it; the body lists the key last,
    // with the exempt key blank and a key that is no column.
    std::vector<std::pair<std::string, std::string>> sent, expected;
    int i = 0;
    // i counts fields from 1 in catalogue order, so each value differs from its neighbours'.
    for (const auto& field : Catalogue::Get().query(f.query).fields) {
      ++i;
      std::string token, text;
      // The lookup key gets one fixed value so that GET can fetch the new row; no fixture row uses
      // NEW9.
      if (field.name == f.key) {
        token = "\"NEW9\"";
        text = "NEW9";
      } else if (field.type == FieldType::Float) {
        text = std::to_string(i) + ".5";
        token = text;
      } else if (field.type == FieldType::Date) {
        // Days run from 1 to 28, so every date exists: i = 9 gives "10", and i = 28 gives "01".
        // The body sends 2024-01-10, and GET is expected to return 01/10/2024, month first.
        const std::string day = (i % 28 + 1 < 10 ? "0" : "") + std::to_string(i % 28 + 1);
        token = "\"2024-01-" + day + "\"";
        text = "01/" + day + "/2024";
      } else {
        text = "x" + std::to_string(i);
        // The text is "x" plus the field number, cut to the field's size so it fits the column:
        // with size 2, field 12 sends "x1".
        text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(field.size)));
        token = "\"" + text + "\"";
      }
      sent.emplace_back(field.name, token);
      expected.emplace_back(field.name, text);
    }
    // Moves the first field to the end of the body. expected keeps catalogue order, which does not
    // matter because each value is looked up by name.
    std::rotate(sent.begin(), sent.begin() + 1, sent.end());
    std::string body = "{";
    for (const auto& [k, v] : sent) body += "\"" + k + "\":" + v + ",";
    // The exempt flg_reversal is sent blank and catatan matches no column; the answer echoes both
    // like the rest.
    body += R"("flg_reversal":"","catatan":"x"})";

    // Created must echo the body exactly, appended keys included.
    EXPECT_EQ(Send("POST", f.target, body).body, Created(body)) << f.target;
    const JsonValue got = test::Json(Send("GET", f.target, "{\"" + std::string(f.key) + "\":\"NEW9\"}").body);
    // ASSERT ends the whole test if the lookup does not return exactly one row, so any later form
    // is not tried.
    ASSERT_EQ(Member(got, "result").items.size(), 1u) << f.target;
    const JsonValue& row = Member(got, "result").items[0];
    for (const auto& [k, text] : expected) {
      const JsonValue* v = row.find(k);
      if (v) {  // the loan form sends 33 of its 57
        // The test's trigger marks a collateral taken over outside the flag bracket.
        const bool marked = std::string(f.target) == "/apolo_f0700_ayda" && k == "jenis_agunan";
        EXPECT_EQ(v->text, marked ? "-" : text) << f.target << " " << k;
      }
    }
  }
  // The loan form stores what its read does not send.
  EXPECT_NE(test::QueryValue("SELECT plafon_awal FROM apolo_f0600_kredit WHERE no_rekening = 'NEW9'"), "");

  // Omits alamat_terkait and the columns after it; the error names alamat_terkait, the first of
  // them the statement reaches.
  const std::string noIdentity = R"({"nasabah_id":"N5","nama_terkait":"Dewi","no_identitas":"ID5"})";
  // flg_reversal is blank but exempt. nama_terkait is only a space and comes before the blank
  // no_identitas in the body, so it is the one named.
  const std::string blankName = R"({"nasabah_id":"N5","flg_reversal":"","nama_terkait":" ","no_identitas":""})";
  const std::vector<Case> cases = {
      // The first column missing in statement order is named, nothing is written.
      {"POST", "/apolo_f0005_nasabah", noIdentity, ErrorText("JSON value 'alamat_terkait' not found"),
       "apolo_f0005_nasabah", "nasabah_id", "nasabah_id", "N1 / N1 / N2"},
      // The first blank key in body order, the exempt key passing.
      {"POST", "/apolo_f0005_nasabah", blankName, FieldRequired("nama_terkait"), "apolo_f0005_nasabah", "nasabah_id",
       "nasabah_id", "N1 / N1 / N2"},
      // The creates run outside any bracket (the trigger writes "-").
      {"POST", "/apolo_f0700_ayda",
       R"({"no_rekening":"Y2","sandi_kantor":"K01","jenis_agunan":"01","alamat_agunan":"Jl","tgl_pengambilalihan":)"
       R"("2024-01-31","nilai_pengakuan_awal":1,"akumulasi_kerugian":2,"jumlah":3,"nilai_bersih":4})",
       Created(R"({"no_rekening":"Y2","sandi_kantor":"K01","jenis_agunan":"01","alamat_agunan":"Jl",)"
               R"("tgl_pengambilalihan":"2024-01-31","nilai_pengakuan_awal":1,"akumulasi_kerugian":2,"jumlah":3,)"
               R"("nilai_bersih":4})"),
       "apolo_f0700_ayda WHERE no_rekening = 'Y2'", "jenis_agunan;tgl_pengambilalihan;nilai_bersih", "no_rekening",
       "-|2024-01-31|4"},
  };
  RunCases(cases);
}

TEST_F(AccountingWrites, FormUpdates) {
  // The forms' text for a body that sets nothing, unlike the dashboard's "There is no Updated
  // Data!".
  const std::string noUpdate = "No Data Updated!";
  const std::string f5 = "apolo_f0005_nasabah";
  const std::string f5Cols = "nasabah_id;nama_terkait;no_identitas;alamat_terkait";
  const std::string f5Before = "N1|Ani|ID1|Jl. Satu / N1|Budi|ID2|~ / N2|Citra|ID3|~";
  // Only N2's row changes, and no_identitas, absent from the body, keeps ID3.
  const std::string f5Set = R"({"nasabah_id":"N2","nama_terkait":"Citra Dewi","alamat_terkait":"Jl. Dua"})";
  // N1 has two rows, so the request is refused with an error and both names stay as they were.
  const std::string f5Many = R"({"nasabah_id":"N1","nama_terkait":"X"})";
  // No N9 row exists. The answer is still Updated, and nothing changes.
  const std::string f5None = R"({"nasabah_id":"N9","nama_terkait":"X"})";
  // sandi_kantor and hubungan_bank are written, but jumlah stays NULL because this form's update
  // does not set it.
  const std::string f500Set = R"({"no_rekening":"A1","sandi_kantor":"K02","hubungan_bank":"01","jumlah":5})";
  // nasabah_id becomes N7 while plafon_awal keeps 5000. A body with only plafon_awal therefore
  // sets nothing and gets the 400.
  const std::string f600Set = R"({"no_rekening":"L1","nasabah_id":"N7","plafon_awal":1})";
  // L2 has one collateral row, so its no_agunan becomes AG9 and its nilai_diagunkan 5; L1 has two
  // rows and is refused.
  const std::string f601Set = R"({"no_rekening":"L2","nilai_diagunkan":5,"no_agunan":"AG9"})";
  const std::string f700Set = R"({"no_rekening":"Y1","tgl_pengambilalihan":"2024-01-31","nilai_bersih":2.5})";
  // status_aset and nilai_tercatat are both set. With the key alone, the answer is 400 and
  // status_aset stays NULL.
  const std::string f800Set = R"({"no_rekening":"R1","status_aset":"A","nilai_tercatat":2.5})";
  const std::vector<Case> cases = {
      {"PUT", "/apolo_f0005_nasabah", f5Set, Updated(f5Set), f5, f5Cols, "nasabah_id, nama_terkait",
       "N1|Ani|ID1|Jl. Satu / N1|Budi|ID2|~ / N2|Citra Dewi|ID3|Jl. Dua"},
      // One row at most: a customer with two related parties is not overwritten.
      {"PUT", "/apolo_f0005_nasabah", f5Many, ErrorText("nasabah_id matches more than one row; nothing was updated"),
       f5, f5Cols, "nasabah_id, nama_terkait", f5Before},
      {"PUT", "/apolo_f0005_nasabah", f5None, Updated(f5None), f5, f5Cols, "nasabah_id, nama_terkait", f5Before},
      {"PUT", "/apolo_f0005_nasabah", R"({"nasabah_id":"N2"})", Echo(400, false, noUpdate, R"({"nasabah_id":"N2"})"),
       f5, f5Cols, "nasabah_id, nama_terkait", f5Before},
      {"PUT", "/apolo_f0005_nasabah", R"({"nasabah_id":"N2","nama_terkait":"X","no_identitas":""})",
       FieldRequired("no_identitas"), f5, f5Cols, "nasabah_id, nama_terkait", f5Before},
      {"PUT", "/apolo_f0005_nasabah", R"({"nasabah_id":"","nama_terkait":"X"})", FieldRequired("nasabah_id"), f5,
       f5Cols, "nasabah_id, nama_terkait", f5Before},
      {"PUT", "/apolo_f0005_nasabah", R"({"nama_terkait":"X"})", "500", f5, f5Cols, "nasabah_id, nama_terkait",
       f5Before},
      // The other forms, each by account number and its own SET columns only.
      {"PUT", "/apolo_f0500_aba", f500Set, Updated(f500Set), "apolo_f0500_aba", "sandi_kantor;hubungan_bank;jumlah",
       "no_rekening", "K02|01|~"},
      {"PUT", "/apolo_f0600_kredit", f600Set, Updated(f600Set), "apolo_f0600_kredit",
       "sandi_kantor;nasabah_id;plafon_awal", "no_rekening", "K01|N7|5000"},
      {"PUT", "/apolo_f0600_kredit", R"({"no_rekening":"L1","plafon_awal":1})",
       Echo(400, false, noUpdate, R"({"no_rekening":"L1","plafon_awal":1})"), "apolo_f0600_kredit",
       "sandi_kantor;nasabah_id;plafon_awal", "no_rekening", "K01|N1|5000"},
      {"PUT", "/apolo_f0601_agunan", f601Set, Updated(f601Set), "apolo_f0601_agunan",
       "no_rekening;no_agunan;nilai_diagunkan", "no_rekening, no_agunan", "L1|AG1|~ / L1|AG2|~ / L2|AG9|5"},
      {"PUT", "/apolo_f0601_agunan", R"({"no_rekening":"L1","sandi_kantor":"K02"})",
       ErrorText("no_rekening matches more than one row; nothing was updated"), "apolo_f0601_agunan",
       "no_rekening;sandi_kantor", "no_rekening, no_agunan", "L1|K01 / L1|K01 / L2|K01"},
      {"PUT", "/apolo_f0700_ayda", f700Set, Updated(f700Set), "apolo_f0700_ayda",
       "sandi_kantor;tgl_pengambilalihan;nilai_bersih", "no_rekening", "K01|2024-01-31|2.5"},
      // The asset form finishes like its siblings.
      {"PUT", "/apolo_f0800_ati", f800Set, Updated(f800Set), "apolo_f0800_ati", "sandi_kantor;status_aset;nilai_tercatat",
       "no_rekening", "K01|A|2.5"},
      {"PUT", "/apolo_f0800_ati", R"({"no_rekening":"R1"})", Echo(400, false, noUpdate, R"({"no_rekening":"R1"})"),
       "apolo_f0800_ati", "status_aset", "no_rekening", "~"},
  };
  RunCases(cases);
}

// ------------------------------------------------------------ every write

// What every write shares: the API key, a blank body, and a body that is not a
// JSON object, each answered before anything runs.
TEST_F(AccountingWrites, FrameRefusals) {
  // Every write route the other tests cover, each tried with both PUT and POST.
  const std::vector<std::string> routes = {
      "/acc_das_financial_report", "/acc_das_financial_report_master", "/acc_das_rasio", "/acc_das_rasio_master",
      "/acc_das_rencana_realisasi", "/acc_das_rencana_realisasi_master", "/dashboard_bulan",
      "/apolo_f0005_nasabah", "/apolo_f0500_aba", "/apolo_f0600_kredit", "/apolo_f0601_agunan",
      "/apolo_f0700_ayda", "/apolo_f0800_ati"};
  // A key the server refuses; every other request here uses the default options.
  test::RequestOptions badKey;
  badKey.key = "0000";
  const std::string unauthorized = Env(401, false, "Unauthorized!");
  // The bad-key body would set month 9 if it ran, so dashboard_bulan matching this snapshot at the
  // end shows that none of these requests wrote.
  const std::string before = Rows("dashboard_bulan", "bulan;nama_bulan;fullname", "bulan");
  for (const auto& route : routes) {
    for (const char* method : {"PUT", "POST"}) {
      EXPECT_EQ(Send(method, route, R"({"bulan":9,"nama_bulan":"X","fullname":"X"})", badKey).body, unauthorized)
          << method << " " << route;
      // An empty body, whitespace, non-JSON text, an array, a string and a number are each refused
      // with kInvalid under the default options.
      for (const char* body : {"", " \r\n", "not json", "[1,2]", "\"text\"", "12"})
        EXPECT_EQ(Send(method, route, body).body, kInvalid) << method << " " << route << " " << body;
      // A bad key with a body that is also not an object still gets 401, so the key is checked
      // before the body is read.
      EXPECT_EQ(Send(method, route, "[1]", badKey).body, unauthorized) << method << " " << route;
    }
  }
  EXPECT_EQ(Rows("dashboard_bulan", "bulan;nama_bulan;fullname", "bulan"), before);
}

}  // namespace
}  // namespace lumora
