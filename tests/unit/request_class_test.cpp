// A request's class in the line for slots, told by the web module from its
// route's description and its body before its work starts: the program's own
// route table, walked, and the requests clients send.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

constexpr RequestClass kBounded = RequestClass::kBounded;
constexpr RequestClass kWhole = RequestClass::kWhole;

const char* Name(RequestClass c) { return c == kWhole ? "whole" : "bounded"; }

class RequestClassOf : public ::testing::Test {
 protected:
  // A request as the listener hands it over: with a Content-Length unless
  // it came in chunks.
  RequestClass ClassOf(const std::string& method, const std::string& path, const std::string& body,
                       bool contentLength = true) {
    return web_.ClassOf(WebRequest{method, path, {}, body, contentLength});
  }
  Tdm_bpr1 dm_;  // never connected: nothing is asked of the database
  Services services_{dm_, {}};
  TWebModServer web_{services_};
};

// Every handler the route table names tells how far its requests reach, and
// telling never fails, whatever the body: a write is bounded, and so is JSON
// that is no object (every handler answers it at once with the error page).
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
      EXPECT_NE(entry->reach, nullptr) << m.handler << " states no reach";
      for (const char* body : {"", "{}", "not json", R"({"last_update":"2000-01-01"})"})
        EXPECT_NO_THROW(ClassOf(m.method, route.path, body)) << m.method << ' ' << route.path << ' ' << body;
      EXPECT_EQ(ClassOf(m.method, route.path, "[1]"), kBounded) << m.method << ' ' << route.path;
      if (std::string(m.method) != "GET") {
        for (const char* body : {"", "{}"})
          EXPECT_EQ(ClassOf(m.method, route.path, body), kBounded) << m.method << ' ' << route.path << ' ' << body;
      }
      ++walked;
    }
  }
  EXPECT_GT(walked, 250);
}

TEST_F(RequestClassOf, WhatARequestAsks) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
    RequestClass expected;
    bool contentLength = true;
  } cases[] = {
      // A table read by key or filter (GetKredit: no_rekening, the watermark; no LIMIT).
      {"no body reads the whole table", "GET", "/kredit", "", kWhole},
      {"an empty object reads the whole table", "GET", "/kredit", "{}", kWhole},
      {"a look-up by key", "GET", "/kredit", R"({"no_rekening":"0000000001"})", kBounded},
      {"a key as a number", "GET", "/kredit", R"({"no_rekening":1})", kBounded},
      {"the watermark alone reads every row changed since", "GET", "/kredit", R"({"last_update":"2000-01-01"})",
       kWhole},
      {"a key and the watermark", "GET", "/kredit", R"({"no_rekening":"1","last_update":"2000-01-01"})",
       kBounded},
      {"a blank key gets the field-required answer", "GET", "/kredit", R"({"no_rekening":" "})", kBounded},
      {"a key of null is no key", "GET", "/kredit", R"({"no_rekening":null})", kWhole},
      {"a key the route does not filter by", "GET", "/kredit", R"({"nama":"x"})", kWhole},
      {"text that is no JSON filters nothing", "GET", "/kredit", "no_rekening=1", kWhole},
      {"JSON that is no object is the error page", "GET", "/kredit", R"(["no_rekening"])", kBounded},
      {"a body in chunks reads as none", "GET", "/kredit", R"({"no_rekening":"1"})", kWhole, false},
      {"the path in another case is the same route", "GET", "/KREDIT", "{}", kWhole},
      // A read whose query reads a page of at most 1000 rows (the code lists).
      {"a code list pulled whole is a page", "GET", "/slik_ref_gelar", "{}", kBounded},
      // A read that refuses a request without its filters (GetGetbill: no LIMIT).
      {"a required filter missing is refused at once", "GET", "/getbill", "{}", kBounded},
      {"its watermark read", "GET", "/getbill", R"({"last_update":"2000-01-01"})", kWhole},
      {"without a body it reads everything", "GET", "/getbill", "", kWhole},
      {"a look-up by its virtual account", "GET", "/getbill", R"({"vi_vanumber":"1"})", kBounded},
      // Source-selected reads: the table named by `source`, from the watermark on.
      {"a source pull of a table without LIMIT", "GET", "/nasgroup",
       R"({"source":"css_kode_group1","last_update":"2000-01-01"})", kWhole},
      {"a source pull of a table read a page at a time", "GET", "/CssGrup",
       R"({"source":"css_kode_agama","last_update":"2000-01-01"})", kBounded},
      {"a source without its watermark is refused", "GET", "/nasgroup", R"({"source":"css_kode_group1"})",
       kBounded},
      {"a source no table has", "GET", "/nasgroup", R"({"source":"nothing","last_update":"2000-01-01"})",
       kBounded},
      {"a source read without a body answers nothing", "GET", "/nasgroup", "", kBounded},
      // Nominative lists, a page at a time.
      {"a nominative page of 100", "GET", "/krenominatif", R"({"tanggal":"2024-01-31","limit":"100","offset":"0"})",
       kBounded},
      {"a nominative page of 1000", "GET", "/tabnominatif", R"({"limit":1000,"offset":0})", kBounded},
      {"a nominative page of 100000", "GET", "/krenominatif",
       R"({"tanggal":"2024-01-31","limit":"100000","offset":"0"})", kWhole},
      {"a page of 100000 of the savings list", "GET", "/tabnominatif", R"({"limit":"100000","offset":"0"})",
       kWhole},
      {"a page without its offset is refused", "GET", "/krenominatif", R"({"limit":"100000"})", kBounded},
      {"a page that is no number is refused", "GET", "/krenominatif", R"({"limit":"all","offset":"0"})", kBounded},
      {"a nominative list without a body answers nothing", "GET", "/krenominatif", "", kBounded},
      // Handlers with code of their own read one account or one holder.
      {"one account's transactions", "GET", "/kretrans", "{}", kBounded},
      // Writes.
      {"an insert", "POST", "/tab_non_sms", R"({"no_rekening":"1"})", kBounded},
      {"an update", "PUT", "/users", "{}", kBounded},
      // Answered from the route alone.
      {"the default page", "GET", "/", "", kBounded},
      {"a path no route has", "GET", "/nothing", "", kBounded},
      {"a method the route has no handler for", "POST", "/kredit", "{}", kBounded},
      {"a method spelt otherwise", "get", "/kredit", "{}", kBounded},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(Name(ClassOf(c.method, c.path, c.body, c.contentLength)), Name(c.expected)) << c.what;
}

// What each filter of a read that reads no page makes of a request: a
// look-up when it names at most a few rows (the table's key, or a column
// whose rows the route's description says are a few: an account's bills, a
// card's approvals), a read of the whole table when it compares a range or
// any other column (a date, a flag, a user's log). Every GET route whose
// empty request reads its whole table has its row, with each of its filters.
TEST_F(RequestClassOf, EachFilterOfAReadThatReadsNoPage) {
  struct Filtered {
    const char* body;
    RequestClass expected;
  };
  struct Route {
    const char* path;
    std::vector<Filtered> filters;  // one key each
    RequestClass empty = kWhole;    // what {} asks
  };
  const Route routes[] = {
      {"/app_update_userid", {{R"({"table_id":"1"})", kBounded}}},
      {"/biaya_tagih_range",
       {{R"({"id":"1"})", kBounded},
        {R"({"tgl_mulai":"01/01/1900"})", kWhole},
        {R"({"tgl_akhir":"12/31/2100"})", kWhole}}},
      {"/bpr_user_group",
       {{R"({"group_id":"1"})", kBounded},
        {R"({"create_date":"01/01/1900"})", kWhole},
        {R"({"last_update":"12/31/2100"})", kWhole}}},
      {"/bpr_user_log",
       {{R"({"id":"1"})", kBounded}, {R"({"waktu":"1900-01-01"})", kWhole}, {R"({"user_id":"7"})", kWhole}}},
      {"/bpr_user_otorisator",
       {{R"({"otorisator_id":"1"})", kBounded},
        {R"({"last_update":"01/01/1900"})", kWhole},
        {R"({"create_date":"01/01/1900"})", kWhole}}},
      {"/kantor",
       {{R"({"kode_kantor":"001"})", kBounded},
        {R"({"kode_cabang":"001"})", kBounded},
        {R"({"kode_cabang_bisnis":"001"})", kBounded},
        {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/kantorunit",
       {{R"({"kode_unit":"01"})", kBounded},
        {R"({"kode_cabang":"001"})", kBounded},
        {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/getotorisasi",
       {{R"({"id":"1"})", kBounded},
        {R"({"modul":"KREDIT"})", kWhole},
        {R"({"id_modul":"1"})", kBounded},
        {R"({"user_id":"7"})", kWhole}}},
      {"/getparameter", {{R"({"id":"X"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/Singkrontabel", {{R"({"id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/sync_tabel",
       {{R"({"id":"0"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}, {R"({"flag_data":"1"})", kWhole}}},
      {"/users",
       {{R"({"username":"u"})", kBounded}, {R"({"nik":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/getbill",
       {{R"({"vi_vanumber":"1"})", kBounded},
        {R"({"no_rekening":"1"})", kBounded},
        {R"({"last_update":"1900-01-01"})", kWhole}},
       kBounded},  // refused: it requires a filter
      {"/getbill_or_by",
       {{R"({"vi_vanumber":"1"})", kBounded},
        {R"({"no_rekening":"1"})", kBounded},
        {R"({"last_update":"1900-01-01"})", kWhole}},
       kBounded},
      {"/paybillreq", {{R"({"vi_vanumber":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/caa_approval", {{R"({"id":"1"})", kBounded}}},
      {"/jaminandokumen",
       {{R"({"agunan_id":"1"})", kBounded},
        {R"({"no_rekening":"1"})", kBounded},
        {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/tabung", {{R"({"no_rekening":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/kredit", {{R"({"no_rekening":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/daftarnegatiflist", {{R"({"no_id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/daftarblacklist", {{R"({"nasabah_id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/app_kode_unit", {{R"({"kode_unit":"01"})", kBounded}}},
      {"/app_mysysid", {{R"({"GROUP_ID":"001"})", kWhole}}},
      {"/app_otorisasi", {{R"({"id_otorisasi":"1"})", kBounded}, {R"({"tgl_otorisator":"1900-01-01"})", kWhole}}},
      {"/app_penandatangan", {{R"({"Nama":"A"})", kBounded}, {R"({"NIK":"0"})", kWhole}}},
      {"/app_sandi_bi", {{R"({"sandi_bi":"1"})", kBounded}, {R"({"nama_lembaga":"A"})", kWhole}}},
      {"/app_sandi_kantor", {{R"({"SANDI_KANTOR":"1"})", kBounded}, {R"({"DESKRIPSI_SANDI_KANTOR":"A"})", kWhole}}},
      {"/app_support", {{R"({"id":"1"})", kBounded}, {R"({"flg_aktif":"1"})", kWhole}}},
      {"/app_support_copy", {{R"({"id":"1"})", kBounded}, {R"({"flg_aktif":"1"})", kWhole}}},
      {"/app_sys_report", {{R"({"report_id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/app_test", {{R"({"kode_kantor":"001"})", kBounded}}},
      {"/app_trans_posting", {{R"({"trans_id":"1"})", kBounded}}},
      {"/asstrans", {{R"({"kreass_id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/audit_trans", {{R"({"trans_id":"1"})", kBounded}, {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/bss_approval", {{R"({"kartu_number":"1"})", kBounded}, {R"({"value_date":"1900-01-01"})", kWhole}}},
      {"/bss_approval_log",
       {{R"({"kartu_number":"1"})", kBounded},
        {R"({"user_id":"7"})", kWhole},
        {R"({"status_kartu":"1"})", kWhole},
        {R"({"kolektor_id":"1"})", kWhole}}},
      {"/bss_dump",
       {{R"({"kartu_number":"1"})", kBounded},
        {R"({"value_date":"2024-01-31"})", kWhole},
        {R"({"last_update":"1900-01-01"})", kWhole}}},
      {"/bss_notif",
       {{R"({"id":"1"})", kBounded}, {R"({"kartu_number_awal":"1"})", kBounded}, {R"({"kartu_number_akhir":"9"})", kBounded}}},
      {"/ca_kode_sandi",
       {{R"({"kode_sandi":"1"})", kBounded}, {R"({"deskripsi_sandi":"A"})", kWhole}, {R"({"kode_trans":"0"})", kWhole}}},
      {"/ca_kode_trans",
       {{R"({"kode_trans":"1"})", kBounded},
        {R"({"tob":"A"})", kWhole},
        {R"({"deskripsi_trans":"A"})", kWhole},
        {R"({"kode_perk":"0"})", kWhole}}},
  };

  // A body holding, besides every key the table names, every column the
  // catalogue knows: a key a route filters by that the table does not name
  // as a look-up must leave the request whole. Its values are dates every
  // date filter reads.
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

  std::set<std::string> listed;
  for (const Route& r : routes) {
    listed.insert(r.path);
    EXPECT_STREQ(Name(ClassOf("GET", r.path, "{}")), Name(r.empty)) << r.path << " {}";
    std::set<std::string> lookUps;
    for (const Filtered& f : r.filters) {
      EXPECT_STREQ(Name(ClassOf("GET", r.path, f.body)), Name(f.expected)) << r.path << ' ' << f.body;
      if (f.expected == kBounded) lookUps.insert(keyOf(f));
    }
    std::string probe = "{";
    for (const std::string& key : probeKeys) {
      if (lookUps.contains(key)) continue;
      probe += (probe.size() > 1 ? ",\"" : "\"") + key + R"(":"01/01/1900")";
    }
    probe += "}";
    EXPECT_STREQ(Name(ClassOf("GET", r.path, probe)), Name(kWhole))
        << r.path << ": a key the table does not name as a look-up makes a look-up";
  }
  // Every other GET route reads a page, or a table its source names, or
  // answers from a few rows whatever it is asked.
  int walked = 0;
  for (const auto& route : RouteTable()) {
    if (!*route.get || listed.contains(route.path)) continue;
    EXPECT_EQ(ClassOf("GET", route.path, "{}"), kBounded) << route.path << " reads whole and has no row here";
    ++walked;
  }
  EXPECT_GT(walked, 150);
}

// Ranges of a read that reads a page, and values the filter chain refuses
// before any query runs, are bounded all the same.
TEST_F(RequestClassOf, RangesOfAPageAndRefusedValues) {
  struct Case {
    const char* path;
    const char* body;
    RequestClass expected;
  } cases[] = {
      {"/caa_backup", R"({"tgl_buat":"1900-01-01"})", kBounded},
      {"/acc_validasi_harian", R"({"tgl_trans":"1900-01-01"})", kBounded},
      {"/bunga_antar_kantor", R"({"tgl_laporan":"1900-01-01"})", kBounded},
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
    EXPECT_STREQ(Name(ClassOf("GET", c.path, c.body)), Name(c.expected)) << c.path << ' ' << c.body;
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
    EXPECT_STREQ(Name(ReachOf(route, &body.value)), Name(c.expected)) << c.body;
  }
  EXPECT_EQ(ReachOf(route, nullptr), kWhole);
}

// Only equalities on every part of the table's key name one row: the
// savings nominative list is kept per account and report date.
TEST(ReachOfARead, OnlyEqualitiesOnTheWholeKeyAreALookUp) {
  const auto route = [](std::vector<FilterKey> filters) {
    return ReadRoute{.query = "MyQTabNominatif", .filters = std::move(filters),
                     .keys = RowKeys::AllFields("MyQTabNominatif")};
  };
  const ReadRoute byKey = route({Filter("no_rekening"), Filter("tanggal", "tgl_laporan")});
  const ReadRoute fromDate = route({Filter("no_rekening"), Filter("tanggal", "tgl_laporan", ">=")});
  const ReadRoute otherwise = route({Filter("no_rekening", "no_rekening", "LIKE"), Filter("tanggal", "tgl_laporan", "<>")});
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
    EXPECT_STREQ(Name(ReachOf(c.route, &body.value)), Name(c.expected)) << c.route.filters[1].op << ' ' << c.body;
  }
}

}  // namespace
}  // namespace lumora
