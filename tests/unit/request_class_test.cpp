// A request's class in the line for slots, told by the web module from its
// route's description, its body and the database's description of its
// indexes before its work starts: the program's own route table, walked,
// and the requests clients send, judged on the committed test schema and on
// the same schema with indexes a bank might add.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/TableIndexes.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

constexpr RequestClass kBounded = RequestClass::kBounded;
constexpr RequestClass kWhole = RequestClass::kWhole;

const char* Name(RequestClass c) { return c == kWhole ? "whole" : "bounded"; }

// The names a line of a schema script writes in backquotes, in order.
std::vector<std::string> Backquoted(std::string_view line) {
  std::vector<std::string> names;
  for (auto at = line.find('`'); at != std::string_view::npos; at = line.find('`', at)) {
    const auto end = line.find('`', at + 1);
    names.emplace_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// The committed test schema as the database describes it to the main
// connection: the tables of db/<schema>.sql (the main schema's and those
// of the schemas its queries name) with the keys the scripts declare.
TableIndexes CommittedSchema(const std::vector<std::string>& schemas = {"vzq_online", "permata", "ids", "rudez2",
                                                                         "newwebtool", "centro"}) {
  TableIndexes schema("vzq_online");
  for (const std::string& name : schemas) {
    std::ifstream script(std::string(LUMORA_SOURCE_DIR) + "/db/" + name + ".sql");
    EXPECT_TRUE(script) << name;
    std::string line, table;
    while (std::getline(script, line)) {
      if (line.starts_with("CREATE TABLE `")) {
        table = Backquoted(line).front();
        schema.addTable(name, table);
      } else if (!table.empty() && line.starts_with("  PRIMARY KEY (")) {
        schema.addIndex(name, table, {"PRIMARY", true, Backquoted(line)});
      } else if (!table.empty() && line.starts_with("  UNIQUE KEY ")) {
        std::vector<std::string> names = Backquoted(line);
        schema.addIndex(name, table, {names.front(), true, {names.begin() + 1, names.end()}});
      } else if (line.starts_with(")")) {
        table.clear();
      }
    }
  }
  return schema;
}

// The same with indexes a bank added: a card's log entries and dump rows,
// a branch's offices and a virtual account's bills by their columns, the
// gateway's transactions and the religion codes by their last change, a
// user by the employee's number, one user each, and the trust entries by
// their user, one entry each.
TableIndexes WithAddedIndexes() {
  TableIndexes schema = CommittedSchema();
  schema.addIndex("vzq_online", "bss_log", {"by_card", false, {"kartu_number"}});
  schema.addIndex("vzq_online", "bss_dump", {"by_card", false, {"kartu_number"}});
  schema.addIndex("vzq_online", "app_kode_kantor", {"by_branch", false, {"kode_cabang"}});
  schema.addIndex("permata", "getbill", {"by_account", false, {"vi_vanumber"}});
  schema.addIndex("vzq_online", "fazztrans", {"by_change", false, {"last_update"}});
  schema.addIndex("vzq_online", "fazztrans", {"by_account", false, {"vi_vanumber"}});
  schema.addIndex("vzq_online", "css_kode_agama", {"by_change", false, {"last_update"}});
  schema.addIndex("vzq_online", "user", {"by_employee", true, {"nik"}});
  schema.addIndex("vzq_online", "trust", {"by_user", true, {"user"}});
  return schema;
}

const TableIndexes& Committed() {
  static const TableIndexes schema = CommittedSchema();
  return schema;
}

const TableIndexes& Indexed() {
  static const TableIndexes schema = WithAddedIndexes();
  return schema;
}

class RequestClassOf : public ::testing::Test {
 protected:
  // A request as the listener hands it over: with a Content-Length unless
  // it came in chunks.
  RequestClass ClassOf(const std::string& method, const std::string& path, const std::string& body,
                       const TableIndexes* indexes, bool contentLength = true) {
    return web_.ClassOf(WebRequest{method, path, {}, body, contentLength}, indexes);
  }
  Tdm_bpr1 dm_;  // never connected: nothing is asked of the database
  Services services_{dm_, {}};
  TWebModServer web_{services_};
};

// Every handler the route table names tells how far its requests reach, and
// telling never fails, whatever the body and whether the database is
// described yet. JSON that is no object is bounded where the reach reads the
// body (every such handler answers it at once with the error page); a reach
// that reads no body, as every write's, gives every request the same class,
// so no body is parsed only to be classed.
TEST_F(RequestClassOf, EveryHandlerOfTheRouteTableHasAReach) {
  int walked = 0;
  for (const auto& route : RouteTable()) {
    const struct {
      const char* method;
      const char* handler;
    } methods[] = {{"GET", route.get}, {"PUT", route.put}, {"POST", route.post}, {"DELETE", route.del}};
    for (const auto& m : methods) {
      if (!*m.handler) continue;
      const HandlerRegistry::Entry* entry = HandlerRegistry::Global().entry(m.handler);
      ASSERT_NE(entry, nullptr) << m.handler;
      EXPECT_TRUE(entry->reach || entry->reachWithoutBody) << m.handler << " states no reach";
      if (std::string(m.method) != "GET") {
        EXPECT_NE(entry->reachWithoutBody, nullptr) << m.handler << " reads the body of a write to class it";
      }
      for (const TableIndexes* indexes : {static_cast<const TableIndexes*>(nullptr), &Committed()}) {
        for (const char* body : {"", "{}", "not json", R"({"last_update":"2000-01-01"})"})
          EXPECT_NO_THROW(ClassOf(m.method, route.path, body, indexes)) << m.method << ' ' << route.path << ' ' << body;
        if (!entry->reachWithoutBody) {
          EXPECT_EQ(ClassOf(m.method, route.path, "[1]", indexes), kBounded) << m.method << ' ' << route.path;
          continue;
        }
        const RequestClass always = ClassOf(m.method, route.path, "", indexes);
        for (const char* body : {"{}", "[1]", "not json", R"({"id":"1","username":"u"})"})
          EXPECT_EQ(ClassOf(m.method, route.path, body, indexes), always)
              << m.method << ' ' << route.path << ' ' << body;
      }
      ++walked;
    }
  }
  EXPECT_GT(walked, 250);
}

// The same schema as the main connection's description holds it: only the
// tables it is read for.
TableIndexes DescribedOnly(const TableIndexes& whole) {
  TableIndexes described("vzq_online");
  for (const TableName& t : TablesToDescribe()) {
    const std::vector<IndexDef>* indexes = whole.of(t.schema, t.table);
    if (!indexes) continue;
    described.addTable(t.schema, t.table);
    for (const IndexDef& index : *indexes) described.addIndex(t.schema, t.table, index);
  }
  return described;
}

// The tables the main connection's description is read for hold every
// table a request is classed by: with only those described, every request
// is classed as with the whole committed schema (and with a bank's added
// indexes), a write to another schema's table (permata.custdetail,
// ids.inquiry) included.
TEST_F(RequestClassOf, TheDescribedTablesHoldEveryTableARequestIsClassedBy) {
  int walked = 0;
  for (const TableIndexes* whole : {&Committed(), &Indexed()}) {
    const TableIndexes described = DescribedOnly(*whole);
    for (const auto& route : RouteTable()) {
      const struct {
        const char* method;
        const char* handler;
      } methods[] = {{"GET", route.get}, {"PUT", route.put}, {"POST", route.post}, {"DELETE", route.del}};
      for (const auto& m : methods) {
        if (!*m.handler) continue;
        for (const char* body : {"{}", R"({"id":"1"})", R"({"last_update":"2000-01-01"})"})
          EXPECT_EQ(ClassOf(m.method, route.path, body, &described), ClassOf(m.method, route.path, body, whole))
              << m.method << ' ' << route.path << ' ' << body;
        ++walked;
      }
    }
  }
  EXPECT_GT(walked, 500);
}

TEST_F(RequestClassOf, WhatARequestAsks) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
    RequestClass committed;  // on the committed schema
    RequestClass indexed;    // with the added indexes
    bool contentLength = true;
  } cases[] = {
      // A table read by key or filter (GetKredit: no_rekening, the watermark; no LIMIT).
      {"no body reads the whole table", "GET", "/kredit", "", kWhole, kWhole},
      {"an empty object reads the whole table", "GET", "/kredit", "{}", kWhole, kWhole},
      {"a look-up by key", "GET", "/kredit", R"({"no_rekening":"0000000001"})", kBounded, kBounded},
      {"a key as a number", "GET", "/kredit", R"({"no_rekening":1})", kBounded, kBounded},
      {"the watermark alone reads every row changed since", "GET", "/kredit", R"({"last_update":"2000-01-01"})",
       kWhole, kWhole},
      {"a key and the watermark", "GET", "/kredit", R"({"no_rekening":"1","last_update":"2000-01-01"})", kBounded,
       kBounded},
      {"a blank key gets the field-required answer", "GET", "/kredit", R"({"no_rekening":" "})", kBounded, kBounded},
      {"a key of null is no key", "GET", "/kredit", R"({"no_rekening":null})", kWhole, kWhole},
      {"a key the route does not filter by", "GET", "/kredit", R"({"nama":"x"})", kWhole, kWhole},
      {"text that is no JSON filters nothing", "GET", "/kredit", "no_rekening=1", kWhole, kWhole},
      {"JSON that is no object is the error page", "GET", "/kredit", R"(["no_rekening"])", kBounded, kBounded},
      {"a body in chunks reads as none", "GET", "/kredit", R"({"no_rekening":"1"})", kWhole, kWhole, false},
      {"the path in another case is the same route", "GET", "/KREDIT", "{}", kWhole, kWhole},
      // A page of at most 1000 rows (GetBssLog: kartu_number; the table's key is id).
      {"a page with no condition reads only its rows", "GET", "/bss_log", "{}", kBounded, kBounded},
      {"a code list pulled whole is a page", "GET", "/slik_ref_gelar", "{}", kBounded, kBounded},
      {"a page of a card's log scans the log for it", "GET", "/bss_log", R"({"kartu_number":"-1"})", kWhole,
       kBounded},
      {"a page of a column a bank indexed", "GET", "/fazztrans", R"({"vi_vanumber":"1"})", kWhole, kBounded},
      {"a page by the table's key", "GET", "/fazztrans", R"({"id":"1"})", kBounded, kBounded},
      // The watermark: a page of it is sorted by last_update, all rows changed since.
      {"a watermark page sorts every row changed since", "GET", "/fazztrans", R"({"last_update":"2000-01-01"})",
       kWhole, kBounded},
      {"a watermark page beside the key", "GET", "/fazztrans", R"({"id":"1","last_update":"2000-01-01"})", kBounded,
       kBounded},
      {"a watermark page beside a column no index leads with", "GET", "/fazztrans",
       R"({"vi_vanumber":"1","last_update":"2000-01-01"})", kWhole, kWhole},
      {"a watermark page of a log", "GET", "/error_log", R"({"last_update":"2000-01-01"})", kWhole, kWhole},
      // A read that refuses a request without its filters (GetGetbill: no LIMIT).
      {"a required filter missing is refused at once", "GET", "/getbill", "{}", kBounded, kBounded},
      {"its watermark read", "GET", "/getbill", R"({"last_update":"2000-01-01"})", kWhole, kWhole},
      {"without a body it reads everything", "GET", "/getbill", "", kWhole, kWhole},
      {"a virtual account's bills, every one of them", "GET", "/getbill", R"({"vi_vanumber":"1"})", kWhole, kWhole},
      {"a bill by its key", "GET", "/getbill", R"({"id":"1"})", kBounded, kBounded},
      // Every matching row of a column that is no key, indexed or not.
      {"a branch's offices", "GET", "/kantor", R"({"kode_cabang":"001"})", kWhole, kWhole},
      {"a card's dump rows", "GET", "/bss_dump", R"({"kartu_number":"1"})", kWhole, kWhole},
      {"a user by a unique index a bank added", "GET", "/users", R"({"nik":"1"})", kWhole, kBounded},
      // Source-selected reads: the table named by `source`, from the watermark on.
      {"a source pull of a table without LIMIT", "GET", "/nasgroup",
       R"({"source":"css_kode_group1","last_update":"2000-01-01"})", kWhole, kWhole},
      {"a source pull of a table read a page at a time", "GET", "/CssGrup",
       R"({"source":"css_kode_agama","last_update":"2000-01-01"})", kWhole, kBounded},
      {"a source without its watermark is refused", "GET", "/nasgroup", R"({"source":"css_kode_group1"})",
       kBounded, kBounded},
      {"a source no table has", "GET", "/nasgroup", R"({"source":"nothing","last_update":"2000-01-01"})", kBounded,
       kBounded},
      {"a source read without a body answers nothing", "GET", "/nasgroup", "", kBounded, kBounded},
      // Nominative lists, a page at a time: the loan list is a view, the
      // savings list is kept by report date and account.
      {"a page of the loan list reads its view", "GET", "/krenominatif",
       R"({"tanggal":"2024-01-31","limit":"100","offset":"0"})", kWhole, kWhole},
      {"a report date's page of the savings list", "GET", "/tabnominatif",
       R"({"tanggal":"2024-01-31","limit":"100","offset":"0"})", kBounded, kBounded},
      {"a savings page without a date", "GET", "/tabnominatif", R"({"limit":1000,"offset":0})", kBounded, kBounded},
      {"a page that ends past row 1000", "GET", "/tabnominatif", R"({"limit":"500","offset":"600"})", kWhole,
       kWhole},
      {"a page of 100000 of the savings list", "GET", "/tabnominatif", R"({"limit":"100000","offset":"0"})", kWhole,
       kWhole},
      {"an offset past every number", "GET", "/tabnominatif",
       R"({"limit":"1","offset":"18446744073709551615"})", kWhole, kWhole},
      {"a page without its offset is refused", "GET", "/krenominatif", R"({"limit":"100000"})", kBounded, kBounded},
      {"a page that is no number is refused", "GET", "/krenominatif", R"({"limit":"all","offset":"0"})", kBounded,
       kBounded},
      {"a nominative list without a body answers nothing", "GET", "/krenominatif", "", kBounded, kBounded},
      // Handlers with code of their own.
      {"one account's transactions, every one", "GET", "/kretrans", R"({"no_rekening":"1"})", kWhole, kWhole},
      {"a request that names no account answers no rows", "GET", "/kretrans", "{}", kBounded, kBounded},
      {"a blank account is the field-required answer", "GET", "/kretrans", R"({"no_rekening":""})", kBounded,
       kBounded},
      // The second institution's database is described nowhere: a request
      // that reaches it, if only to connect, is whole.
      {"a holder's accounts, joined in each institution", "GET", "/listrekening", R"({"no_ktp":"1"})", kWhole,
       kWhole},
      {"no holder to look for still connects to the second institution", "GET", "/listrekening",
       R"({"nama":"x"})", kWhole, kWhole},
      {"... with an empty object", "GET", "/listrekening", "{}", kWhole, kWhole},
      {"... without a body", "GET", "/listrekening", "", kWhole, kWhole},
      {"an account's statement, joined", "GET", "/rekeningdetail",
       R"({"instansi":"Zel","tipe":"TAB","no_rekening":"1","tgl_awal":"2024-01-01","tgl_akhir":"2024-01-31"})",
       kWhole, kWhole},
      {"a statement without its dates is the error page", "GET", "/rekeningdetail",
       R"({"instansi":"Zel","tipe":"TAB","no_rekening":"1"})", kBounded, kBounded},
      {"a type no branch has answers no rows", "GET", "/rekeningdetail", R"({"instansi":"Zel","tipe":"X"})",
       kBounded, kBounded},
      {"an institution no branch has answers no rows", "GET", "/rekeningdetail",
       R"({"instansi":"X","tipe":"TAB","no_rekening":"1"})", kBounded, kBounded},
      {"the second institution is connected to whatever the type", "GET", "/rekeningdetail",
       R"({"instansi":"ZOVUZI","tipe":"X"})", kWhole, kWhole},
      {"... and without its dates", "GET", "/rekeningdetail", R"({"instansi":"ZOVUZI","tipe":"TAB","no_rekening":"1"})",
       kWhole, kWhole},
      {"... but not for a blank key, the field-required answer", "GET", "/rekeningdetail",
       R"({"instansi":"ZOVUZI","tipe":""})", kBounded, kBounded},
      {"the sign-in reads a user by name", "GET", "/loginuser", R"({"username":"u","password":"p"})", kBounded,
       kBounded},
      {"a sign-in without its password is the error page", "GET", "/loginuser", R"({"username":"u"})", kBounded,
       kBounded},
      // Writes, by what their descriptions name: the body is not read.
      {"an insert adds one row", "POST", "/tab_non_sms", R"({"no_rekening":"1"})", kBounded, kBounded},
      {"an update by the table's primary key", "PUT", "/users", R"({"username":"u","nama":"x"})", kBounded,
       kBounded},
      {"... whatever the body holds", "PUT", "/users", "{}", kBounded, kBounded},
      {"an update of another schema's table by its key", "PUT", "/custdetail", R"({"id":"1","nama":"x"})",
       kBounded, kBounded},
      {"an upsert counts and writes by its key", "POST", "/custdetail", R"({"id":"1","nama":"x"})", kBounded,
       kBounded},
      {"an update by a column no index covers", "PUT", "/dashboard_bulan", R"({"bulan":"1","nama_bulan":"x"})",
       kWhole, kWhole},
      {"an upsert by a column no index covers", "POST", "/dashboard_bulan", R"({"bulan":"1","nama_bulan":"x"})",
       kWhole, kWhole},
      {"a user's trust entries, by a column a bank may index", "DELETE", "/trust", R"({"username":"u"})", kWhole,
       kBounded},
      // Answered from the route alone.
      {"the default page", "GET", "/", "", kBounded, kBounded},
      {"a path no route has", "GET", "/nothing", "", kBounded, kBounded},
      {"a method the route has no handler for", "POST", "/kredit", "{}", kBounded, kBounded},
      {"a method spelt otherwise", "get", "/kredit", "{}", kBounded, kBounded},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Name(ClassOf(c.method, c.path, c.body, &Committed(), c.contentLength)), Name(c.committed))
        << c.what << " (committed schema)";
    EXPECT_STREQ(Name(ClassOf(c.method, c.path, c.body, &Indexed(), c.contentLength)), Name(c.indexed))
        << c.what << " (added indexes)";
  }
}

// Until the main connection's first session has connected, nothing tells
// a look-up from a scan: every read, and every write that finds its rows
// by a filter, waits for a whole-read place; an insert, which finds none,
// and what is answered at once stay bounded.
TEST_F(RequestClassOf, UntilTheDatabaseIsDescribed) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    RequestClass expected;
  } cases[] = {
      {"GET", "/sync_tabel", R"({"id":"0"})", kWhole},
      {"GET", "/bss_log", "{}", kWhole},
      {"GET", "/tabnominatif", R"({"limit":"1","offset":"0"})", kWhole},
      {"GET", "/loginuser", R"({"username":"u","password":"p"})", kWhole},
      {"GET", "/kredit", R"({"no_rekening":" "})", kBounded},
      {"GET", "/getbill", "{}", kBounded},
      {"GET", "/nasgroup", R"({"source":"nothing","last_update":"2000-01-01"})", kBounded},
      {"GET", "/krenominatif", R"({"limit":"all","offset":"0"})", kBounded},
      {"GET", "/kretrans", "{}", kBounded},
      {"GET", "/listrekening", "", kWhole},
      {"PUT", "/users", R"({"username":"u","nama":"x"})", kWhole},
      {"POST", "/custdetail", R"({"id":"1","nama":"x"})", kWhole},
      {"DELETE", "/trust", R"({"username":"u"})", kWhole},
      {"POST", "/tab_non_sms", R"({"no_rekening":"1"})", kBounded},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(Name(ClassOf(c.method, c.path, c.body, nullptr)), Name(c.expected))
        << c.method << ' ' << c.path << ' ' << c.body;
}

// What each filter of a read that reads no page makes of a request: a
// look-up when its equalities cover a unique index of the table (its
// primary key, or one a bank added), a read of the whole table when it
// compares a range or any other column (a date, a flag, a user's log, an
// account's bills). Every GET route whose empty request is whole (reads
// its whole table, or reaches the second institution's database) has its
// row, with each of its filters.
TEST_F(RequestClassOf, EachFilterOfAReadThatReadsNoPage) {
  struct Filtered {
    const char* body;
    RequestClass committed;
    RequestClass indexed;
  };
  struct Route {
    const char* path;
    std::vector<Filtered> filters;  // one key each
    RequestClass empty = kWhole;    // what {} asks
  };
  constexpr RequestClass B = kBounded, W = kWhole;
  const Route routes[] = {
      {"/app_update_userid", {{R"({"table_id":"1"})", B, B}}},
      {"/biaya_tagih_range",
       {{R"({"id":"1"})", B, B}, {R"({"tgl_mulai":"01/01/1900"})", W, W}, {R"({"tgl_akhir":"12/31/2100"})", W, W}}},
      {"/bpr_user_group",
       {{R"({"group_id":"1"})", B, B},
        {R"({"create_date":"01/01/1900"})", W, W},
        {R"({"last_update":"12/31/2100"})", W, W}}},
      {"/bpr_user_log", {{R"({"id":"1"})", B, B}, {R"({"waktu":"1900-01-01"})", W, W}, {R"({"user_id":"7"})", W, W}}},
      {"/bpr_user_otorisator",
       {{R"({"otorisator_id":"1"})", B, B},
        {R"({"last_update":"01/01/1900"})", W, W},
        {R"({"create_date":"01/01/1900"})", W, W}}},
      {"/kantor",
       {{R"({"kode_kantor":"001"})", B, B},
        {R"({"kode_cabang":"001"})", W, W},
        {R"({"kode_cabang_bisnis":"001"})", W, W},
        {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/kantorunit",
       {{R"({"kode_unit":"01"})", B, B},
        {R"({"kode_cabang":"001"})", W, W},
        {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/getotorisasi",
       {{R"({"id":"1"})", B, B},
        {R"({"modul":"KREDIT"})", W, W},
        {R"({"id_modul":"1"})", W, W},
        {R"({"user_id":"7"})", W, W}}},
      {"/getparameter", {{R"({"id":"X"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/Singkrontabel", {{R"({"id":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/sync_tabel",
       {{R"({"id":"0"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}, {R"({"flag_data":"1"})", W, W}}},
      {"/users",
       {{R"({"username":"u"})", B, B}, {R"({"nik":"1"})", W, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/getbill",
       {{R"({"vi_vanumber":"1"})", W, W}, {R"({"no_rekening":"1"})", W, W}, {R"({"last_update":"1900-01-01"})", W, W}},
       kBounded},  // refused: it requires a filter
      {"/getbill_or_by",
       {{R"({"vi_vanumber":"1"})", W, W}, {R"({"no_rekening":"1"})", W, W}, {R"({"last_update":"1900-01-01"})", W, W}},
       kBounded},
      {"/paybillreq", {{R"({"vi_vanumber":"1"})", W, W}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/caa_approval", {{R"({"id":"1"})", W, W}}},  // a table without a key
      {"/listrekening", {{R"({"no_ktp":"1"})", W, W}}},  // the second institution's, whatever it asks
      {"/jaminandokumen",
       {{R"({"agunan_id":"1"})", W, W}, {R"({"no_rekening":"1"})", W, W}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/tabung", {{R"({"no_rekening":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/kredit", {{R"({"no_rekening":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/daftarnegatiflist", {{R"({"no_id":"1"})", W, W}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/daftarblacklist", {{R"({"nasabah_id":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/app_kode_unit", {{R"({"kode_unit":"01"})", B, B}}},
      {"/app_mysysid", {{R"({"GROUP_ID":"001"})", W, W}}},
      {"/app_otorisasi", {{R"({"id_otorisasi":"1"})", B, B}, {R"({"tgl_otorisator":"1900-01-01"})", W, W}}},
      {"/app_penandatangan", {{R"({"Nama":"A"})", W, W}, {R"({"NIK":"0"})", W, W}}},
      {"/app_sandi_bi", {{R"({"sandi_bi":"1"})", B, B}, {R"({"nama_lembaga":"A"})", W, W}}},
      {"/app_sandi_kantor", {{R"({"SANDI_KANTOR":"1"})", B, B}, {R"({"DESKRIPSI_SANDI_KANTOR":"A"})", W, W}}},
      {"/app_support", {{R"({"id":"1"})", B, B}, {R"({"flg_aktif":"1"})", W, W}}},
      {"/app_support_copy", {{R"({"id":"1"})", B, B}, {R"({"flg_aktif":"1"})", W, W}}},
      {"/app_sys_report", {{R"({"report_id":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/app_test", {{R"({"kode_kantor":"001"})", B, B}}},
      {"/app_trans_posting", {{R"({"trans_id":"1"})", B, B}}},
      {"/asstrans", {{R"({"kreass_id":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/audit_trans", {{R"({"trans_id":"1"})", B, B}, {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/bss_approval", {{R"({"kartu_number":"1"})", W, W}, {R"({"value_date":"1900-01-01"})", W, W}}},
      {"/bss_approval_log",
       {{R"({"kartu_number":"1"})", W, W},
        {R"({"user_id":"7"})", W, W},
        {R"({"status_kartu":"1"})", W, W},
        {R"({"kolektor_id":"1"})", W, W}}},
      {"/bss_dump",
       {{R"({"kartu_number":"1"})", W, W},
        {R"({"value_date":"2024-01-31"})", W, W},
        {R"({"last_update":"1900-01-01"})", W, W}}},
      {"/bss_notif",
       {{R"({"id":"1"})", B, B}, {R"({"kartu_number_awal":"1"})", W, W}, {R"({"kartu_number_akhir":"9"})", W, W}}},
      {"/ca_kode_sandi",
       {{R"({"kode_sandi":"1"})", B, B}, {R"({"deskripsi_sandi":"A"})", W, W}, {R"({"kode_trans":"0"})", W, W}}},
      {"/ca_kode_trans",
       {{R"({"kode_trans":"1"})", B, B},
        {R"({"tob":"A"})", W, W},
        {R"({"deskripsi_trans":"A"})", W, W},
        {R"({"kode_perk":"0"})", W, W}}},
  };

  // A body holding, besides every key the table names, every column the
  // catalogue knows: a key a route filters by that does not make a look-up
  // on its own must leave the request whole. Its values are dates every date
  // filter reads.
  std::set<std::string> probeKeys;
  for (const QueryDef& q : Catalogue::Get().queries()) {
    for (const FieldDef& f : q.fields) probeKeys.insert(f.name);
    for (const FieldDef& f : q.extraColumns) probeKeys.insert(f.name);
  }
  for (const TableDef& t : Catalogue::Get().tables())
    for (const FieldDef& f : t.columns) probeKeys.insert(f.name);
  const auto keyOf = [](const Filtered& f) {
    const ParsedBody body = ParseBody(f.body);
    return body.value.members.empty() ? std::string() : body.value.members.front().first;
  };
  for (const Route& r : routes)
    for (const Filtered& f : r.filters) probeKeys.insert(keyOf(f));

  const struct {
    const char* name;
    const TableIndexes* indexes;
    RequestClass Filtered::*expected;
  } schemas[] = {{"committed schema", &Committed(), &Filtered::committed},
                 {"added indexes", &Indexed(), &Filtered::indexed}};
  std::set<std::string> listed;
  for (const Route& r : routes) listed.insert(r.path);
  for (const auto& schema : schemas) {
    for (const Route& r : routes) {
      EXPECT_STREQ(Name(ClassOf("GET", r.path, "{}", schema.indexes)), Name(r.empty))
          << r.path << " {} (" << schema.name << ")";
      std::set<std::string> lookUps;
      for (const Filtered& f : r.filters) {
        EXPECT_STREQ(Name(ClassOf("GET", r.path, f.body, schema.indexes)), Name(f.*schema.expected))
            << r.path << ' ' << f.body << " (" << schema.name << ")";
        if (f.*schema.expected == kBounded) lookUps.insert(keyOf(f));
      }
      std::string probe = "{";
      for (const std::string& key : probeKeys) {
        if (lookUps.contains(key)) continue;
        probe += (probe.size() > 1 ? ",\"" : "\"") + key + R"(":"01/01/1900")";
      }
      probe += "}";
      EXPECT_STREQ(Name(ClassOf("GET", r.path, probe, schema.indexes)), Name(kWhole))
          << r.path << ": a key that is no look-up on its own makes a look-up (" << schema.name << ")";
    }
    // Every other GET route reads a page, or a table its source names, or
    // answers at once what it is asked without a key.
    int walked = 0;
    for (const auto& route : RouteTable()) {
      if (!*route.get || listed.contains(route.path)) continue;
      EXPECT_EQ(ClassOf("GET", route.path, "{}", schema.indexes), kBounded)
          << route.path << " reads whole and has no row here (" << schema.name << ")";
      ++walked;
    }
    EXPECT_GT(walked, 150);
  }
}

// A range makes a page whole unless an index leads with its column; values
// the filter chain refuses before any query runs are bounded all the same.
TEST_F(RequestClassOf, RangesOfAPageAndRefusedValues) {
  struct Case {
    const char* path;
    const char* body;
    RequestClass expected;  // on the committed schema
  } cases[] = {
      {"/caa_backup", R"({"tgl_buat":"1900-01-01"})", kWhole},
      {"/acc_validasi_harian", R"({"tgl_trans":"1900-01-01"})", kWhole},
      {"/bunga_antar_kantor", R"({"tgl_laporan":"1900-01-01"})", kWhole},
      // These routes read their dates month first: a date written year first
      // is answered at once (422, or the error page)...
      {"/bpr_user_otorisator", R"({"last_update":"1900-01-01"})", kBounded},
      {"/bpr_user_group", R"({"create_date":"1900-01-01"})", kBounded},
      // ... where this one reads a date that does not read as now.
      {"/biaya_tagih_range", R"({"tgl_mulai":"01/01/1900","tgl_akhir":"someday"})", kWhole},
      // A key among the filters makes the request a look-up whatever stands beside it.
      {"/bpr_user_log", R"({"waktu":"1900-01-01","id":"1"})", kBounded},
      {"/bpr_user_log", R"({"waktu":"1900-01-01","user_id":"7"})", kWhole},
      {"/sync_tabel", R"({"id":"0","last_update":"1900-01-01","flag_data":"1"})", kBounded},
      // A blank key ahead of a range is the field-required answer.
      {"/bpr_user_log", R"({"id":" ","waktu":"1900-01-01"})", kBounded},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(Name(ClassOf("GET", c.path, c.body, &Committed())), Name(c.expected)) << c.path << ' ' << c.body;
}

// Two keys that filter only together (the routes that have them read a page
// at a time, so a route of the table's own query shows it).
TEST(ReachOfARead, ThePairFiltersOnlyWhole) {
  const ReadRoute route{
      .query = "MyQKredit",
      .filters = {SyncFilter()},
      .pair = PairFilter{Filter("no_rekening", "NO_REKENING"), Filter("tgl_realisasi", "TGL_REALISASI")},
      .keys = RowKeys::AllFields("MyQKredit"),
  };
  struct Case {
    const char* body;
    RequestClass expected;
  } cases[] = {
      {R"({"no_rekening":"1","tgl_realisasi":"2024-01-01"})", kBounded},
      {R"({"no_rekening":"1","tgl_realisasi":"","last_update":"2000-01-01"})", kBounded},  // field required
      {R"({"no_rekening":"1","last_update":"2000-01-01"})", kWhole},
      {R"({"tgl_realisasi":"2024-01-01"})", kWhole},
  };
  for (const auto& c : cases) {
    const ParsedBody body = ParseBody(c.body);
    ASSERT_EQ(body.status, ParsedBody::Status::Object) << c.body;
    EXPECT_STREQ(Name(ReachOf(route, &body.value, &Committed())), Name(c.expected)) << c.body;
  }
  EXPECT_EQ(ReachOf(route, nullptr, &Committed()), kWhole);
}

// Only equalities on every part of the table's key name one row: the
// savings nominative list is kept per report date and account. (The routes
// here read no page: the list's LIMIT is of its handler's numbers.)
TEST(ReachOfARead, OnlyEqualitiesOnTheWholeKeyAreALookUp) {
  const auto route = [](std::vector<FilterKey> filters) {
    return ReadRoute{.query = "MyQTabNominatif", .filters = std::move(filters),
                     .keys = RowKeys::AllFields("MyQTabNominatif")};
  };
  const ReadRoute byKey = route({Filter("no_rekening"), Filter("tanggal", "tgl_laporan")});
  const ReadRoute fromDate = route({Filter("no_rekening"), Filter("tanggal", "tgl_laporan", ">=")});
  const ReadRoute otherwise =
      route({Filter("no_rekening", "no_rekening", "LIKE"), Filter("tanggal", "tgl_laporan", "<>")});
  const ReadRoute log{.query = "MyQbpr_user_log", .filters = {AtLeast("id"), Filter("waktu", "waktu", "<")},
                      .keys = RowKeys::AllFields("MyQbpr_user_log")};
  struct Case {
    const ReadRoute& route;
    const char* body;
    RequestClass expected;
  } cases[] = {
      {byKey, R"({"no_rekening":"1","tanggal":"2024-01-31"})", kBounded},
      {byKey, R"({"no_rekening":"1"})", kWhole},
      {byKey, R"({"tanggal":"2024-01-31"})", kWhole},
      {fromDate, R"({"no_rekening":"1","tanggal":"2024-01-31"})", kWhole},
      {otherwise, R"({"no_rekening":"1","tanggal":"2024-01-31"})", kWhole},
      {log, R"({"id":"1"})", kWhole},
      {log, R"({"id":"1","waktu":"2024-01-31"})", kWhole},
  };
  for (const auto& c : cases) {
    const ParsedBody body = ParseBody(c.body);
    ASSERT_EQ(body.status, ParsedBody::Status::Object) << c.body;
    EXPECT_STREQ(Name(ReachOf(c.route, &body.value, &Committed())), Name(c.expected))
        << c.route.filters[1].op << ' ' << c.body;
  }
}

}  // namespace
}  // namespace lumora
