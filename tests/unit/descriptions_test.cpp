// Route descriptions as checked data: the registry against the route table,
// descriptions against the catalogue, and the statement lines a write's
// columns give in each spelling.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "[" + l + "]";
  return out;
}

std::string Problems(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

// The program's own registry and route table: every handler built has a
// route, none is registered twice, and every description matches the
// catalogue, so the server starts.
TEST(Registration, TheProgramsHandlersFitTheRouteTableAndTheCatalogue) {
  const auto problems = RegistrationProblems(HandlerRegistry::Global(), RouteTable());
  EXPECT_TRUE(problems.empty()) << Problems(problems);
  // Every route's handlers are built, and no handler is built without a route.
  std::set<std::string> named, built;
  for (const auto& r : RouteTable())
    for (const char* h : {r.get, r.put, r.post, r.del})
      if (*h) named.insert(h);
  for (const auto& e : HandlerRegistry::Global().handlers()) built.insert(e.name);
  EXPECT_EQ(built, named);
  EXPECT_NO_THROW(CheckRegistration(HandlerRegistry::Global(), RouteTable()));
}

void Nothing(WebContext&) {}
void Other(WebContext&) {}
void Fits() {}
void DoesNotFit() { throw std::runtime_error("query MyQnone is not in the catalogue"); }

TEST(Registration, WhatStopsTheStart) {
  const std::vector<RouteEntry> routes = {
      {"a", "/a", MethodFilter::Any, "GetA", "UpdateA", "", ""},
      {"b", "/b", MethodFilter::Any, "GetB", "", "CreateNotBuilt", ""},
  };
  struct Case {
    const char* what;
    std::vector<HandlerRegistry::Entry> handlers;
    std::vector<HandlerRegistry::Entry> descriptions;
    std::vector<std::string> problems;
  } cases[] = {
      {"every handler named, a route's handler not built yet", {{"GetA", Nothing, Fits}, {"GetB", Nothing}}, {}, {}},
      {"a second handler of one name",
       {{"GetA", Nothing}, {"GetA", Other}},
       {},
       {"handler GetA is registered twice"}},
      {"a handler no route names (misspelt)",
       {{"GetA", Nothing}, {"Getb", Nothing}},
       {},
       {"handler Getb is named by no route of the route table"}},
      {"a description that does not match",
       {{"UpdateA", Nothing, DoesNotFit}},
       {{"GetB", nullptr, DoesNotFit}},
       {"the description of UpdateA does not match the catalogue: query MyQnone is not in the catalogue",
        "a description used by GetB does not match the catalogue: query MyQnone is not in the catalogue"}},
  };
  for (const auto& c : cases) {
    HandlerRegistry registry;
    for (const auto& h : c.handlers) registry.add(h.name, h.handler, h.check);
    for (const auto& d : c.descriptions) registry.addDescription(d.name, d.check);
    EXPECT_EQ(RegistrationProblems(registry, routes), c.problems) << c.what;
    if (c.problems.empty()) {
      EXPECT_NO_THROW(CheckRegistration(registry, routes)) << c.what;
    } else {
      EXPECT_THROW(CheckRegistration(registry, routes), std::runtime_error) << c.what;
    }
  }
  // The first handler of a name is the one that answers.
  HandlerRegistry registry;
  registry.add("GetA", Nothing);
  registry.add("GetA", Other);
  EXPECT_EQ(registry.find("GetA"), &Nothing);
  EXPECT_EQ(registry.find("CreateNotBuilt"), nullptr);
}

// What a description may not name: each case must fail its check with a
// message naming the fault.
TEST(Descriptions, MismatchesWithTheCatalogueAreNamed) {
  const auto read = [](ReadRoute r) { return [r] { CheckDescription(r); }; };
  const auto write = [](Write w) { return [w] { CheckDescription(w); }; };
  struct Case {
    std::function<void()> check;
    std::string message;  // "" when the description fits
  } cases[] = {
      {read({.query = "MyQsync_tabel", .filters = {Filter("id", "id", "cID"), SyncFilter()},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       ""},
      {read({.query = "MyQsync_tabl", .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "query MyQsync_tabl is not in the catalogue"},
      {read({.query = "MyQerror_log", .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQerror_log: row key 'nama_tabel' reads 'nama_tabel', which the query does not declare"},
      {read({.query = "MyQsync_tabel", .keys = RowKeys::List({{"nama", "namatabel"}})}),
       "MyQsync_tabel: row key 'nama' reads 'namatabel', which the query does not declare"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("tabel", "tabel", "cTabel")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: filter key 'tabel' names column 'tabel', which the catalogue does not hold for sync_tabel"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("id", "id", "cID").FirstText("WHERE id = :cId2")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: the text 'WHERE id = :cId2' of filter key 'id' lacks :cID"},
      {[] { CheckDescription(RowKeys::List({{"nama", "nama_tabel"}, {"x", "nope"}}, "MyQsync_tabel")); },
       "MyQsync_tabel: row key 'x' reads 'nope', which the query does not declare"},
      {[] { CheckDescription(RowKeys::ByType("MyQsync_tabel").Rename("body", "isi")); }, ""},
      // A column only the schema knows (error_log's last_update) is a column all the same.
      {write(Update("error_log", {Col("id", "cid")}, {Col("last_update", "cLast")})), ""},
      {write(Insert("sync_tabell", {Col("body", "cBody")})), "table sync_tabell is not in the catalogue"},
      {write(Insert("sync_tabel", {Col("body", "cBody"), Col("bodi", "cBodi")})),
       "write to sync_tabel: column 'bodi' is not in the catalogue"},
      {write(Insert("permata.custdetail", {Col("ID", "cID"), Sql("LAST_UPDATE", "NOW()")})), ""},
      {write(Insert("custdetail", {Col("id", "cID")})), "table custdetail is not in the catalogue"},
      {write(Update("sync_tabel", {Col("id", "cID")}, {Col("body", "cBody")}).Where(" WHERE id = :cId2")),
       "write to sync_tabel: the WHERE line ' WHERE id = :cId2' lacks :cID"},
      {write(Update("sync_tabel", {Col("id", "cID")}, {Sql("last_update", "NOW()")})),
       "write to sync_tabel: no column is read from the body"},
      {write(Upsert("sync_tabel", {}, {Col("body", "cBody")})), "write to sync_tabel: a key is needed"},
      {write(Upsert("sync_tabel", {Fixed("id", "cID", "1")}, {Col("body", "cBody")})),
       "write to sync_tabel: the key column 'id' is not read from the body"},
      {write(Insert("sync_tabel", {Col("body", "")})), "write to sync_tabel: column 'body' names no parameter"},
      {write(Insert("sync_tabel", {Col("body", "cBody").Line("body = :cBdy")})),
       "write to sync_tabel: the statement does not name :cBody of column 'body'"},
      {write(Insert("sync_tabel", {Col("body", "cBody")}).Style({.column = "{c}=:cX"})),
       "write to sync_tabel: the spelling '{c}=:cX' lacks {c} or {v}"},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(c.check());
      continue;
    }
    try {
      c.check();
      ADD_FAILURE() << "no failure, expected: " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    RowKeys::AllFields("MyQsync_tabel").Rename("namatabel", "x");
    ADD_FAILURE() << "a key the list lacks was renamed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "row key 'namatabel' is not in the list");
  }
}

// The lines a write's columns give, in each spelling the routes use. An
// update's lines here hold every column; a request names only some (the
// first present one is written without a separator).
TEST(Descriptions, StatementLinesInEachSpelling) {
  const std::vector<WriteCol> abc = {Col("a", "cA"), Col("b", "col_b", "nB"), Col("c", "cC")};
  struct Case {
    const char* what;
    Write w;
    std::string insert, update;
  } cases[] = {
      {"backquoted, comma before", Insert("t", abc), "[INSERT INTO t SET ][`a` = :cA][,`col_b` = :nB][,`c` = :cC]", ""},
      {"tight", Insert("t", abc).Style(kTight), "[INSERT INTO t SET ][a=:cA][,col_b=:nB][,c=:cC]", ""},
      {"spaced, comma and blank before", Insert("t", abc).Style(kSpaced),
       "[INSERT INTO t SET ][a = :cA][, col_b = :nB][, c = :cC]", ""},
      {"first column backquoted, the rest tight", Insert("t", abc).Style(kFirstQuoted),
       "[INSERT INTO t SET ][`a` = :cA][,col_b=:nB][,c=:cC]", ""},
      {"comma and blank after, a database value",
       Insert("t", {Col("a", "cA"), Sql("create_date", "NOW()"), Col("c", "cC")})
           .Style({.column = "{c} = {v}", .separator = ", ", .comma = Lines::Comma::After}),
       "[INSERT INTO t SET ][a = :cA, ][create_date = NOW(), ][c = :cC]", ""},
      {"comma after, no blank", Insert("t", abc).Style({.column = "{c} = {v}", .comma = Lines::Comma::After}),
       "[INSERT INTO t SET ][a = :cA,][col_b = :nB,][c = :cC]", ""},
      {"a column's own text", Insert("t", {Col("a", "cA").Line("`a` = :cA"), Col("c", "cC")}).Style(kTight),
       "[INSERT INTO t SET ][`a` = :cA][,c=:cC]", ""},
      {"values list", Insert("t", abc).Style(kValues), "[INSERT INTO t (`a`, `col_b`, `c`) VALUES ][(:cA, :nB, :cC)]",
       ""},
      {"update, spaced, a stamp set by every update",
       Update("t", {Col("id", "cID")}, {Col("a", "cA"), Sql("last_update", "NOW()"), Col("c", "cC")}).Style(kSpaced),
       "", "[UPDATE t SET ][a = :cA][, c = :cC][, last_update = NOW()][ WHERE id = :cID]"},
      {"update, separator on a line of its own, three row keys",
       Update("t", {Col("d", "cD"), Col("k", "kode", "cK"), Col("r", "nR")}, {Col("a", "cA"), Col("c", "cC")})
           .Style({.column = "{c} = {v}", .separator = ", ", .comma = Lines::Comma::OwnLine}),
       "", "[UPDATE t SET ][a = :cA][, ][c = :cC][ WHERE d = :cD AND kode = :cK AND r = :nR]"},
      {"update, own head, leading blanks, own WHERE",
       Update("t", {Col("username", "user", "cUser")}, {Col("a", "cA"), Col("c", "cC")})
           .Head("UPDATE t SET")
           .Style({.column = " {c} = {v}"})
           .Where(" WHERE `user` = :cUser"),
       "", "[UPDATE t SET][ a = :cA][, c = :cC][ WHERE `user` = :cUser]"},
      {"upsert: the key first in the insert, last in the update; columns of one branch",
       Upsert("t", {Col("id", "cID")},
              {Col("a", "cA"), Col("b", "cB").UpdateOnly(), Col("c", "cC").InsertOnly()}),
       "[INSERT INTO t SET ][`id` = :cID][,`a` = :cA][,`c` = :cC]", "[UPDATE t SET ][`a` = :cA][,`b` = :cB][WHERE `id` = :cID]"},
      {"upsert: the database assigns the key, values list",
       Upsert("t", {Col("id", "cID")}, {Col("a", "cA"), Stamped("last_update", "cLast", "yyyy-mm-dd")})
           .InsertStyle(kValues)
           .InsertWithoutKeys(),
       "[INSERT INTO t (`a`, `last_update`) VALUES ][(:cA, :cLast)]",
       "[UPDATE t SET ][`a` = :cA][,`last_update` = :cLast][WHERE `id` = :cID]"},
  };
  for (const auto& c : cases) {
    if (!c.insert.empty()) {
      EXPECT_EQ(Joined(InsertLines(c.w)), c.insert) << c.what;
    }
    if (!c.update.empty()) {
      EXPECT_EQ(Joined(UpdateLines(c.w)), c.update) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumora
