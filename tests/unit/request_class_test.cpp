// A request's class in the line for slots, told by the web module from its
// route's description and its body before its work starts: the program's own
// route table, walked, and the requests clients send.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace lumora
