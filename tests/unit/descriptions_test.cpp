// Route descriptions as checked data: the registry against the route table,
// descriptions against the catalogue and their shapes, and the statement the
// engine plans and runs for a write and a body.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/shapes/ReadReach.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {
namespace {

// Joins the problems one per line so a failing expectation prints each on its own line; an empty
// list gives an empty string.
std::string Problems(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

// The program's own registry and route table: every handler built has a
// route, none is registered twice, and every description matches the
// catalogue, so the server starts.
TEST(Registration, TheProgramsHandlersFitTheRouteTableAndTheCatalogue) {
  // RegistrationProblems lists what CheckRegistration would refuse the start for, so this
  // assertion prints every problem while the last line checks the start itself.
  const auto problems = RegistrationProblems(HandlerRegistry::Global(), RouteTable(), Catalogue::Get());
  EXPECT_TRUE(problems.empty()) << Problems(problems);
  // Every route's handlers are built, and no handler is built without a route.
  std::set<std::string> named, built;
  // Each route carries one handler name per method (get, put, post and delete); an empty name
  // means the route has no handler for that method, which *h skips.
  for (const auto& r : RouteTable())
    for (const char* h : {r.get, r.put, r.post, r.del})
      if (*h) named.insert(h);
  for (const auto& e : HandlerRegistry::Global().handlers()) built.insert(e.name);
  // Set equality checks both directions: a route naming an unbuilt handler and a built handler no
  // route names each make the sets differ. This is stricter than RegistrationProblems, which lets
  // a route name a handler not built yet, as the first case of WhatStopsTheStart shows.
  EXPECT_EQ(built, named);
  // CheckRegistration throws on any listed problem, so its passing here is what lets the program's
  // server start.
  EXPECT_NO_THROW(CheckRegistration(HandlerRegistry::Global(), RouteTable(), Catalogue::Get()));
}

// Two handlers with distinct addresses, so find() can be seen to return the first one registered.
void Nothing(WebContext&) {}
void Other(WebContext&) {}
// Description checks: Fits returns, while DoesNotFit throws a catalogue message that
// RegistrationProblems repeats after its own prefix.
void Fits() {}
void DoesNotFit() { throw std::runtime_error("query MyQnone is not in the catalogue"); }

TEST(Registration, WhatStopsTheStart) {
  // /a names GetA and UpdateA; /b names GetB and, for post, CreateNotBuilt, which no case builds.
  const std::vector<RouteEntry> routes = {
      {"/a", MethodFilter::Any, "GetA", "UpdateA", "", ""},
      {"/b", MethodFilter::Any, "GetB", "", "CreateNotBuilt", ""},
  };
  // Handlers go through add with an optional check, descriptions through addDescription with no
  // handler. The last case shows the two prefixes: "the description of" for a handler's own check
  // and "a description used by" for one added by name.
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
    // A fresh registry per case, so no name carries over into the next case's duplicate check.
    HandlerRegistry registry;
    for (const auto& h : c.handlers) registry.add(h.name, h.handler, h.check);
    for (const auto& d : c.descriptions) registry.addDescription(d.name, d.check);
    EXPECT_EQ(RegistrationProblems(registry, routes, Catalogue::Get()), c.problems) << c.what;
    // The listed problems and the start check must agree: none means no throw, and any means a
    // runtime_error.
    if (c.problems.empty()) {
      EXPECT_NO_THROW(CheckRegistration(registry, routes, Catalogue::Get())) << c.what;
    } else {
      EXPECT_THROW(CheckRegistration(registry, routes, Catalogue::Get()), std::runtime_error) << c.what;
    }
  }
  // The first handler of a name is the one that answers.
  HandlerRegistry registry;
  // A second add of GetA does not replace the first: find still returns Nothing. A name that only
  // a route gives, never built, yields nullptr.
  registry.add("GetA", Nothing);
  registry.add("GetA", Other);
  EXPECT_EQ(registry.find("GetA"), &Nothing);
  EXPECT_EQ(registry.find("CreateNotBuilt"), nullptr);
}

// A catalogue read whose table the description of the indexes is not read
// for would be judged whole for good, silently: it stops the start.
TEST(Registration, AReadOfATableTheIndexesAreNotReadForStopsTheStart) {
  // Closes each query with one field and its end line, so every case's text parses as a complete
  // block.
  const std::string field = "  field x integer\nend\n";
  // The rows show what counts as a table the indexes are read for: the query's own table line,
  // with or without the main schema vzq_online, a table another query or a table block names, and
  // a view a ddl block creates, even in another schema. A join and a query on the zovuzi
  // connection give no problem. A spelling in another case gets its own advice, and a statement is
  // held to its table line the same way.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> problems;
  } cases[] = {
      {"a read of the table its query names", "query MyQa\n  table nasabah\n  sql select * from nasabah\n" + field, {}},
      {"a read of the main schema named",
       "query MyQa\n  table nasabah\n  sql select * from vzq_online.nasabah\n" + field,
       {}},
      {"a read of another table than its query names",
       "query MyQa\n  table nasabah\n  sql select * from nasabah_hist where id = :cId\n  params cId\n" + field,
       {"query MyQa (a.lq) reads nasabah_hist, a table the indexes are not read for: write \"table nasabah_hist\" "
        "as the query's table line, or add a block \"table nasabah_hist\" listing its columns to one of data/*.lq"}},
      {"a read of the table in another case",
       "query MyQa\n  table nasabah\n  sql select * from Nasabah\n" + field,
       {"query MyQa (a.lq) reads Nasabah, a table the indexes are not read for: if it is nasabah, which the "
        "catalogue names (a.lq) and the database holds apart, spell it so in the query's sql; otherwise write "
        "\"table Nasabah\" as the query's table line, or add a block \"table Nasabah\" listing its columns to one "
        "of data/*.lq"}},
      {"a read of another schema's table", "query MyQa\n  table nasabah\n  sql select * from permata.nasabah\n" + field,
       {"query MyQa (a.lq) reads permata.nasabah, a table the indexes are not read for: write \"table "
        "permata.nasabah\" as the query's table line, or add a block \"table permata.nasabah\" listing its columns "
        "to one of data/*.lq"}},
      {"a table another query names",
       "query MyQa\n  table nasabah\n  sql select * from kredit\n" + field +
           "query MyQb\n  table kredit\n  sql select * from kredit\n" + field,
       {}},
      {"a table of the catalogue's own",
       "query MyQa\n  table nasabah\n  sql delete from parameter\n" + field +
           "table parameter\n  column id text 10\nend\n",
       {}},
      {"a view the catalogue creates",
       "query MyQa\n  table nasabah\n  sql select * from `view_nasabah`\n" + field +
           "ddl vzq_online\nCREATE VIEW `view_nasabah` AS SELECT * FROM `nasabah`;\nend\n",
       {}},
      {"a view of another schema",
       "query MyQa\n  table nasabah\n  sql select * from ids.v\n" + field +
           "ddl vzq_online\nCREATE OR REPLACE VIEW ids.v AS SELECT 1;\nend\n",
       {}},
      {"a join is whole anyway",
       "query MyQa\n  table nasabah\n  sql select * from a join b on a.x = b.x\n" + field,
       {}},
      {"a statement of another table than it names",
       "statement MyQs\n  table parameter\n  sql delete from parameter_hist\nend\n",
       {"statement MyQs (a.lq) reads parameter_hist, a table the indexes are not read for: write \"table "
        "parameter_hist\" as the statement's table line, or add a block \"table parameter_hist\" listing its "
        "columns to one of data/*.lq"}},
      {"the second institution's connection is never described",
       "query MyQa\n  connection zovuzi\n  table nasabah\n  sql select * from other\n" + field, {}},
  };
  // Catalogue::Parse takes pairs of file name and text; the name a.lq is what every message quotes
  // after the query's name.
  for (const auto& c : cases) EXPECT_EQ(UndescribedReads(Catalogue::Parse({{"a.lq", c.text}})), c.problems) << c.what;
}

// The check the program runs at its start lists such a read of the catalogue
// it is given, and refuses the start naming it.
TEST(Registration, TheStartCheckListsAReadOfATableTheIndexesAreNotReadFor) {
  const Catalogue catalogue =
      Catalogue::Parse({{"a.lq", "query MyQa\n  table nasabah\n  sql select * from nasabah_hist\n  field x integer\nend\n"}});
  const std::string problem =
      "query MyQa (a.lq) reads nasabah_hist, a table the indexes are not read for: write \"table nasabah_hist\" as "
      "the query's table line, or add a block \"table nasabah_hist\" listing its columns to one of data/*.lq";
  // One undescribed read, with an empty registry and route table, so the read is the only problem
  // listed.
  const HandlerRegistry registry;
  const std::vector<RouteEntry> routes;
  EXPECT_EQ(RegistrationProblems(registry, routes, catalogue), std::vector<std::string>{problem});
  try {
    CheckRegistration(registry, routes, catalogue);
    ADD_FAILURE() << "the start was not refused";
  } catch (const std::runtime_error& e) {
    // The thrown message is a header line, then each problem on its own line, indented two spaces.
    EXPECT_EQ(std::string(e.what()), "the route table and its handlers do not fit:\n  " + problem);
  }
}

// What a description may not name: each case must fail its check with a
// message naming the fault.
TEST(Descriptions, MismatchesWithTheCatalogueAreNamed) {
  // read and write turn a description into a deferred call to CheckDescription, so descriptions of
  // different types share one std::function and nothing is checked until the loop's try.
  const auto read = [](ReadRoute r) { return [r] { CheckDescription(r); }; };
  const auto write = [](Write w) { return [w] { CheckDescription(w); }; };
  // The key-list rows build their RowKeys inside a lambda as well, so a throw while building,
  // should one come, is caught by the loop like a failed check.
  struct Case {
    std::function<void()> check;
    std::string message;  // "" when the description fits
  } cases[] = {
      {read({.query = "MyQsync_tabel", .filters = {Filter("id", "id"), SyncFilter()},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       ""},
      {read({.query = "MyQsync_tabl", .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "query MyQsync_tabl is not in the catalogue"},
      {read({.query = "MyQerror_log", .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQerror_log: row key 'nama_tabel' reads 'nama_tabel', which the query does not declare"},
      {[&] { read({.query = "MyQsync_tabel", .keys = RowKeys::Keys("MyQsync_tabel", "nama <- namatabel")})(); },
       "MyQsync_tabel: key list entry 'nama <- namatabel': the query declares no field namatabel"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("tabel", "tabel")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: filter key 'tabel' names column 'tabel', which the catalogue does not hold for sync_tabel"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("id", "id", "=="), SyncFilter()},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: filter key 'id' compares by '=='"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("body").ValueThrough("MD5")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       ""},
      {read({.query = "MyQsync_tabel", .filters = {Filter("body").ValueThrough("SLEEP")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: filter key 'body' compares with SLEEP() of its value"},
      // Each value is bound under its column's name.
      {read({.query = "MyQsync_tabel", .filters = {Filter("dari", "last_update", ">="), SyncFilter()},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: two filter keys compare column 'last_update'"},
      {read({.query = "MyQsync_tabel", .filters = {Filter("tabel", "nama-tabel")},
             .keys = RowKeys::AllFields("MyQsync_tabel")}),
       "MyQsync_tabel: filter key 'tabel' names column 'nama-tabel', which is no plain name"},
      {[] { CheckDescription(RowKeys::Keys("MyQsync_tabel", "nama <- nama_tabel, x <- nope")); },
       "MyQsync_tabel: key list entry ' x <- nope': the query declares no field nope"},
      {[] { CheckDescription(RowKeys::ByType("MyQsync_tabel").With("isi <- body")); }, ""},
      // A mark the column's type cannot take, or no mark at all.
      {[] { CheckDescription(RowKeys::Keys("MyQsync_tabel", "nama_tabel (I)")); },
       "MyQsync_tabel: key list entry 'nama_tabel (I)': a text column cannot take (I)"},
      {[] {
         // The first entry passes. The second is quoted with its leading blank, ' keterangan
         // (hh.mm)', because each entry is reported as split at the commas, as the ' x <- nope'
         // row also shows.
         CheckDescription(RowKeys::Keys("MyQsync_tabel", "last_update (dd/mm/yyyy hh:nn:ss), keterangan (hh.mm)"));
       },
       "MyQsync_tabel: key list entry ' keterangan (hh.mm)': a memo column cannot take (hh.mm)"},
      {[] { CheckDescription(RowKeys::Keys("MyQsync_tabel", "id (X)")); },
       "MyQsync_tabel: key list entry 'id (X)': unknown mark (X)"},
      {[] { CheckDescription(RowKeys::Keys("MyQsync_tabel", "id, id (I)")); }, "MyQsync_tabel: key id twice"},
      // A column only the schema knows (error_log's last_update) is a column all the same.
      {write(Update("error_log", {Col("id")}, {Col("last_update")})), ""},
      {write(Insert("sync_tabell", {Col("body")})), "table sync_tabell is not in the catalogue"},
      {write(Insert("sync_tabel", {Col("body"), Col("bodi")})),
       "write to sync_tabel: column 'bodi' is not in the catalogue"},
      {write(Insert("permata.custdetail", {Col("ID"), Sql("LAST_UPDATE", "NOW()")})), ""},
      {write(Insert("custdetail", {Col("id")})), "table custdetail is not in the catalogue"},
      // The catalogue finds its columns whatever the case; the description
      // holds the table only as the catalogue names it.
      {write(Update("SYNC_TABEL", {Col("id")}, {Col("body")})),
       "write to SYNC_TABEL: table SYNC_TABEL is not among those the indexes are read for: if it is sync_tabel, "
       "which the catalogue names (administration.lq) and the database holds apart, spell it so in the write's "
       "description; otherwise add a block \"table SYNC_TABEL\" listing its columns to one of data/*.lq"},
      {write(Insert("sync_tabel", {Col("body"), Col("isi", "body")})),
       "write to sync_tabel: column 'body' is named twice"},
      {write(Update("sync_tabel", {Col("id")}, {Sql("last_update", "NOW()")})),
       "write to sync_tabel: no column is read from the body"},
      {write(Upsert("sync_tabel", {}, {Col("body")})), "write to sync_tabel: a key is needed"},
      {write(Upsert("sync_tabel", {Fixed("id", "1")}, {Col("body")})),
       "write to sync_tabel: the key column 'id' is not read from the body"},
      {write(Insert("sync_tabel", {Col("", "body")})), "write to sync_tabel: column 'body' names no body key"},
      {write(Insert("sync_tabel", {Col("body", "nama tabel")})),
       "write to sync_tabel: column 'nama tabel' is no plain name"},
  };
  // The rows check row keys against the query's declared fields, filter keys against the
  // catalogue's columns for the query's table, key marks against column types, and writes against
  // tables, columns, keys and body keys.
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(c.check());
      continue;
    }
    try {
      c.check();
      // ADD_FAILURE rather than FAIL, so a row that does not throw still lets the remaining rows
      // run.
      ADD_FAILURE() << "no failure, expected: " << c.message;
    } catch (const std::exception& e) {
      // The whole text is compared, so any change of wording fails here; catching std::exception
      // lets rows of any exception type be compared by message alone.
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    // Without drops body from the all-fields list, so With has no key reading body to rename and
    // throws logic_error while the list is built, before any check.
    RowKeys::AllFields("MyQsync_tabel").Without({"body"}).With("isi <- body");
    ADD_FAILURE() << "a key the list lacks was renamed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "no row key reads 'body'");
  }
}

// A description holding an option its shape has no use for stops the start,
// naming the option and the shape. The builders do not offer such options
// (`.SingleRow()` on an insert does not compile); a description assembled by
// hand can still hold one.
TEST(Descriptions, AnOptionOnAShapeItDoesNotApplyToStopsTheStart) {
  // The four shapes as the builders make them, each valid on its own; the first four rows show
  // they pass unchanged.
  const Write insert = Insert("sync_tabel", {Col("body")});
  const Write update = Update("sync_tabel", {Col("id")}, {Col("body")});
  const Write whole = WholeUpdate("sync_tabel", {Col("id")}, {Col("body")});
  const Write upsert = Upsert("sync_tabel", {Col("id")}, {Col("body")});
  // with copies the write, applies one setter to the copy and returns it, so each row differs from
  // a valid write in one option only.
  const auto with = [](Write w, const std::function<void(Write&)>& set) {
    set(w);
    return w;
  };
  struct Case {
    Write w;
    std::string message;  // "" when the option applies
  } cases[] = {
      {insert, ""},
      {update, ""},
      {whole, ""},
      {upsert, ""},
      {with(insert, [](Write& w) { w.singleRow = true; }), "SingleRow does not apply to an insert"},
      {with(upsert, [](Write& w) { w.singleRow = true; }), "SingleRow does not apply to an upsert"},
      {with(whole, [](Write& w) { w.singleRow = true; }), "SingleRow does not apply to a whole update"},
      {with(update, [](Write& w) { w.singleRow = true; }), ""},
      {with(insert, [](Write& w) { w.requireKeys = true; }), "RequireKeys does not apply to an insert"},
      {with(upsert, [](Write& w) { w.requireKeys = true; }), ""},
      {with(update, [](Write& w) { w.lockKey = true; }), "the key lock does not apply to a partial update"},
      {with(update, [](Write& w) { w.sweep = {true, "flg_reversal"}; }),
       "the key sweep does not apply to a partial update"},
      {with(update, [](Write& w) { w.check = [](WebContext&) {}; }),
       "a check before the statement does not apply to a partial update"},
      {with(insert, [](Write& w) { w.noUpdate = "No Data Updated!"; }), "NoUpdate does not apply to an insert"},
      {with(upsert, [](Write& w) { w.guardKeys = false; }), "NoKeyGuard does not apply to an upsert"},
      {with(insert, [](Write& w) { w.blankTest = false; }), "BlankAllowed does not apply to an insert"},
      {with(whole, [](Write& w) { w.keyWithColumnsOnly = true; }),
       "KeyWithColumnsOnly does not apply to a whole update"},
      {with(update, [](Write& w) { w.insertKeys = false; }), "InsertWithoutKeys does not apply to a partial update"},
      {with(update, [](Write& w) { w.echo = false; }), "NoEcho does not apply to a partial update"},
      {with(insert, [](Write& w) { w.whole = true; }), "a fixed-column write must be an update"},
      {Insert("sync_tabel", {Col("body").UpdateOnly()}), "column 'body': .UpdateOnly() does not apply to an insert"},
      {Update("sync_tabel", {Col("id")}, {Col("body").InsertOnly()}),
       "column 'body': .InsertOnly() does not apply to a partial update"},
      {Upsert("sync_tabel", {Col("id")}, {Col("body").OnlyWith("body")}),
       "column 'body': .OnlyWith() does not apply to an upsert"},
      {Insert("sync_tabel", {Col("body").AllowBlank()}), "column 'body': .AllowBlank() does not apply to an insert"},
      {Update("sync_tabel", {Col("id")}, {Col("body").NullWhenAbsent()}),
       "column 'body': .NullWhenAbsent() does not apply to a partial update"},
  };
  // Column options are checked column by column, and their messages name the column before the
  // option.
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(CheckDescription(c.w));
      continue;
    }
    try {
      CheckDescription(c.w);
      ADD_FAILURE() << "no failure, expected: " << c.message;
    } catch (const std::runtime_error& e) {
      // CheckDescription prefixes every message with "write to " and the table, so the rows hold
      // only the part after it.
      EXPECT_EQ(e.what(), "write to sync_tabel: " + c.message);
    }
  }
}

// Options are set one by one: none switches another on or off.
TEST(Descriptions, SettersChangeOnlyTheirOwnOption) {
  InsertWrite insert = Insert("sync_tabel", {Col("body")});
  // The description is read through a reference held across the setters, so each assertion sees
  // the builder's current state.
  const Write& w = insert.description();
  EXPECT_EQ(w.nonObject, NonObject::Refused);  // the common case needs no word
  insert.NonObjectBody(NonObject::TextRefused);
  EXPECT_EQ(w.nonObject, NonObject::TextRefused);
  // Exempt turns the sweep on and records the exempt column, and caught reads true afterwards.
  // NoSweep then turns the sweep off and leaves the non-object setting as it was.
  insert.Exempt("flg_reversal");
  EXPECT_TRUE(w.sweep.on);
  EXPECT_EQ(w.sweep.exempt, "flg_reversal");
  EXPECT_TRUE(w.caught);
  insert.NoSweep();
  EXPECT_FALSE(w.sweep.on);
  EXPECT_EQ(w.nonObject, NonObject::TextRefused);

  UpdateWrite update = Update("sync_tabel", {Col("id")}, {Col("body")});
  // NoUpdate sets the message and its echo together, while a partial update keeps the sweep and
  // the catch off.
  update.NoUpdate("No Data Updated!", Echo::None);
  EXPECT_EQ(update.description().noUpdate, "No Data Updated!");
  EXPECT_EQ(update.description().noUpdateEcho, Echo::None);
  EXPECT_FALSE(update.description().sweep.on);
  EXPECT_FALSE(update.description().caught);

  // The fixed-column update is a preset of its own, not a switch that
  // rewrites the sweep and the catch behind the route's back.
  const Write whole = WholeUpdate("sync_tabel", {Col("id")}, {Col("body")});
  EXPECT_TRUE(whole.whole);
  // The preset turns the sweep on with no exempt column, and turns the catch on.
  EXPECT_TRUE(whole.sweep.on);
  EXPECT_FALSE(whole.sweep.exempt.has_value());
  EXPECT_TRUE(whole.caught);
}

// The statement the engine runs for a body, as it plans it: every name in
// backquotes, every value bound under its column's name, a row key under
// key_ and its column's name, the main schema left to the connection. The
// body decides which columns stand: an insert's OnlyWith columns only when
// the body holds their key as a string or number, a partial update's columns
// only when the body holds theirs.
TEST(Descriptions, TheStatementAWriteRunsForABody) {
  // The two-argument Col reads body key b into column col_b, which the insert sets as `col_b` =
  // :col_b.
  const std::vector<WriteCol> abc = {Col("a"), Col("b", "col_b"), Col("c")};
  // mail and via_mail both depend on the body key mail, while sms depends on via_sms, a key that
  // no column itself reads.
  const Write message = Insert("t", {Col("a"), Col("mail").OnlyWith("mail"), Col("via_mail").OnlyWith("mail"),
                                     Col("sms").OnlyWith("via_sms")});
  // The NOW() stamp sits second in the route's order but is planned last, after the body's
  // columns.
  const Write partial = Update("t", {Col("id")}, {Col("a"), Sql("last_update", "NOW()"), Col("c"), Col("d")});
  // b stands only in the update branch and c only in the insert branch, as the upsert rows show.
  const Write upsert = Upsert("t", {Col("id")}, {Col("a"), Col("b").UpdateOnly(), Col("c").InsertOnly()});
  struct Case {
    const char* what;
    Write w;
    // which picks one of the statements the shape runs; bracket is the flagBracket the plan must
    // carry.
    Statement which;
    const char* body;
    std::string sql;
    bool bracket = false;
  } cases[] = {
      {"insert, a body key into a column of another name", Insert("t", abc), Statement::Insert, "{}",
       "INSERT INTO `t` SET `a` = :a, `col_b` = :col_b, `c` = :c"},
      {"insert into another schema, a database value", Insert("permata.t", {Col("a"), Sql("create_date", "NOW()"), Fixed("flg", "0")}),
       Statement::Insert, "{}", "INSERT INTO `permata`.`t` SET `a` = :a, `create_date` = NOW(), `flg` = :flg"},
      {"the main schema named", Insert("vzq_online.t", {Col("a")}), Statement::Insert, "{}",
       "INSERT INTO `t` SET `a` = :a"},
      {"insert in a flag bracket", Insert("t", {Col("a")}).FlagBracket(), Statement::Insert, "{}",
       "INSERT INTO `t` SET `a` = :a", true},
      {"OnlyWith: no column without its key", message, Statement::Insert, R"({"a":"1","sms":"x"})",
       "INSERT INTO `t` SET `a` = :a"},
      {"OnlyWith: two columns on one key", message, Statement::Insert, R"({"a":"1","mail":"m@x"})",
       "INSERT INTO `t` SET `a` = :a, `mail` = :mail, `via_mail` = :via_mail"},
      {"OnlyWith: a number holds the key, null, true and an object do not", message, Statement::Insert,
       R"({"via_sms":7,"mail":null,"sms":true})", "INSERT INTO `t` SET `a` = :a, `sms` = :sms"},
      {"OnlyWith: a key of another letter case is another key", message, Statement::Insert,
       R"({"MAIL":"m@x","via_sms":{}})", "INSERT INTO `t` SET `a` = :a"},
      {"OnlyWith: a blank value holds the key", message, Statement::Insert, R"({"mail":" ","via_sms":""})",
       "INSERT INTO `t` SET `a` = :a, `mail` = :mail, `via_mail` = :via_mail, `sms` = :sms"},
      {"no body: no OnlyWith column", message, Statement::Insert, "not json", "INSERT INTO `t` SET `a` = :a"},
      {"update: the body's columns in the route's order, then the stamp", partial, Statement::Update,
       R"({"d":"4","id":"9","a":"1"})", "UPDATE `t` SET `a` = :a, `d` = :d, `last_update` = NOW() WHERE `id` = :key_id"},
      {"update: null, true, an object or an array sets no column", partial, Statement::Update,
       R"({"a":null,"c":true,"d":[1]})", "UPDATE `t` SET `last_update` = NOW() WHERE `id` = :key_id"},
      {"update: a number sets its column", partial, Statement::Update, R"({"c":0})",
       "UPDATE `t` SET `c` = :c, `last_update` = NOW() WHERE `id` = :key_id"},
      {"update: three row keys, one of them also set",
       Update("t", {Col("d"), Col("k", "kode"), Col("r")}, {Col("kode"), Col("c")}), Statement::Update,
       R"({"kode":"1","c":"2"})",
       "UPDATE `t` SET `kode` = :kode, `c` = :c WHERE `d` = :key_d AND `kode` = :key_kode AND `r` = :key_r"},
      {"update in a flag bracket", Update("t", {Col("id")}, {Col("a")}).FlagBracket(), Statement::Update,
       R"({"a":"1"})", "UPDATE `t` SET `a` = :a WHERE `id` = :key_id", true},
      {"a single-row update counts and locks its rows", Update("t", {Col("id")}, {Col("a")}).SingleRow(),
       Statement::Count, R"({"a":"1"})", "SELECT COUNT(*) FROM `t` WHERE `id` = :key_id FOR UPDATE"},
      {"whole update: every column, whatever the body holds", WholeUpdate("t", {Col("id")}, abc),
       Statement::Update, R"({"a":"1"})", "UPDATE `t` SET `a` = :a, `col_b` = :col_b, `c` = :c WHERE `id` = :key_id"},
      {"upsert: the count locks the key", upsert, Statement::Count, "{}",
       "SELECT COUNT(*) FROM `t` WHERE `id` = :key_id FOR UPDATE"},
      {"upsert: the key first in the insert; columns of one branch", upsert, Statement::Insert, "{}",
       "INSERT INTO `t` SET `id` = :id, `a` = :a, `c` = :c"},
      {"upsert: the update branch", upsert, Statement::Update, "{}",
       "UPDATE `t` SET `a` = :a, `b` = :b WHERE `id` = :key_id"},
      {"upsert: the database assigns the key",
       Upsert("t", {Col("id")}, {Col("a"), Stamped("last_update", "yyyy-mm-dd")}).InsertWithoutKeys(),
       Statement::Insert, "{}", "INSERT INTO `t` SET `a` = :a, `last_update` = :last_update"},
      {"upsert: the flag bracket is the update branch's",
       Upsert("t", {Col("id")}, {Col("a")}).FlagBracket(), Statement::Update, "{}",
       "UPDATE `t` SET `a` = :a WHERE `id` = :key_id", true},
      {"upsert: ... and not the insert branch's", Upsert("t", {Col("id")}, {Col("a")}).FlagBracket(),
       Statement::Insert, "{}", "INSERT INTO `t` SET `id` = :id, `a` = :a"},
  };
  for (const auto& c : cases) {
    const ParsedBody body = ParseBody(c.body);
    // Only a body that parses to a JSON object is passed, so "not json" plans with a null body and
    // leaves out every OnlyWith column.
    const PlannedStatement plan =
        PlanStatement(c.w, c.which, body.status == ParsedBody::Status::Object ? &body.value : nullptr);
    // In the three-key update kode is bound twice, as :kode for the value set and as :key_kode for
    // the row key, so the two bindings never collide.
    EXPECT_EQ(plan.sql, c.sql) << c.what;
    // An upsert's flag bracket belongs to its update branch alone; its insert plan carries none.
    EXPECT_EQ(plan.flagBracket, c.bracket) << c.what;
  }
  // A statement its shape never runs is no plan.
  EXPECT_THROW(PlanStatement(Insert("t", abc), Statement::Update, nullptr), std::logic_error);
  EXPECT_THROW(PlanStatement(Insert("t", abc), Statement::Count, nullptr), std::logic_error);
  EXPECT_THROW(PlanStatement(Update("t", {Col("id")}, abc), Statement::Insert, nullptr), std::logic_error);
}

}  // namespace
}  // namespace lumora
