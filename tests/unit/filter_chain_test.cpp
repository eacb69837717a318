// The filter chain of the reads: the conditions each body gives (in the
// engine's one spelling), the values bound, and the answers that end a read
// before its query runs.
#include <gtest/gtest.h>

#include <map>

#include "framework/shapes/RequestDate.h"
#include "framework/shapes/Shapes.h"

namespace lumora {
namespace {

struct Outcome {
  bool goesOn = true;     // false when the chain answered
  std::string where;      // the WHERE macro's text
  Params params;          // the values bound, in binding order
  std::string answer;     // the envelope when the chain answered
};

Outcome RunChain(const ReadRoute& route, const std::string& body) {
  Tdm_bpr1 dm;  // never connected: the chain touches no database
  Services services{dm, {}};
  WebRequest rq;
  rq.body = body;
  rq.hasContentLength = true;
  WebResponse rs;
  WebContext ctx(rq, rs, services);
  QueryDef q;
  q.name = "MyQtest";
  q.macros = {"WHERE"};
  ChainState st = NewChain(q);
  Outcome o;
  o.goesOn = ApplyFilterChain(ctx, route, st);
  o.where = st.macros.at(0).text;
  o.params = st.params;
  o.answer = rs.contentText();
  return o;
}

std::string Bound(const Params& params) {
  std::string s;
  for (const auto& p : params) s += p.name + "=" + p.value.value_or("NULL") + ";";
  return s;
}

struct Case {
  const char* body;
  const char* where;
  const char* bound;
  const char* refusedKey = nullptr;  // the field-required answer's key
};

// The field-required answers of the keys refused here, byte for byte.
const std::map<std::string, std::string> kFieldRequired = {
    {"id", R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"id":"The id field is required"}]})"},
    {"user",
     R"({"code":422,"status":false,"message":"Invalid Parameter!","result":[{"user":"The user field is required"}]})"},
    {"no_rekening/tgl_trans",
     R"({"code":422,"status":false,"message":"Invalid Parameter!","result":)"
     R"([{"no_rekening\/tgl_trans":"The no_rekening\/tgl_trans field is required"}]})"},
};

void Check(const ReadRoute& route, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome o = RunChain(route, c.body);
    EXPECT_EQ(o.goesOn, c.refusedKey == nullptr) << c.body;
    if (c.refusedKey) {
      EXPECT_EQ(o.answer, kFieldRequired.at(c.refusedKey)) << c.body;
      continue;
    }
    EXPECT_EQ(o.where, c.where) << c.body;
    EXPECT_EQ(Bound(o.params), c.bound) << c.body;
  }
}

TEST(FilterChain, ConditionsJoinInTheHandlersOrder) {
  // GET /error_log: id, user, then the sync filter.
  const ReadRoute errorLog{.query = "MyQerror_log",
                           .filters = {Filter("id", "id"), Filter("user", "user"), SyncFilter()}};
  Check(errorLog, {
      {"", "", ""},
      {"not json", "", ""},
      {"{}", "", ""},
      {R"({"user":"ani","last_update":"2024-03-02"})",
       "WHERE `user` = :user AND `last_update` >= :last_update", "user=ani;last_update=2024-03-02;"},
      {R"({"last_update":"2024-03-02","id":2})", "WHERE `id` = :id AND `last_update` >= :last_update",
       "id=2;last_update=2024-03-02;"},
      {R"({"last_update":"2024-01-31 08:00:00"})", "WHERE `last_update` >= :last_update",
       "last_update=2024-01-31 08:00:00;"},
      {R"({"user":"ani"})", "WHERE `user` = :user", "user=ani;"},
      // Values that are not strings or numbers filter nothing; a number filters on its text.
      {R"({"id":null,"user":true,"last_update":{}})", "", ""},
      {R"({"id":7.50})", "WHERE `id` = :id", "id=7.50;"},  // as written, not 7.5
      // Keys compare exactly; the first pair of a name counts.
      {R"({"ID":"1","user":"a","user":""})", "WHERE `user` = :user", "user=a;"},
      {R"({"id":"1","user":" "})", "", "", "user"},
      {R"({"id":""})", "", "", "id"},
  });

  // GET /sync_tabel: id, the sync filter, flag_data.
  const ReadRoute syncTabel{.query = "MyQsync_tabel",
                            .filters = {Filter("id", "id"), SyncFilter(), Filter("flag_data", "flag_data")}};
  Check(syncTabel, {
      {R"({"flag_data":1})", "WHERE `flag_data` = :flag_data", "flag_data=1;"},
      {R"({"id":"1","last_update":"2024-01-01","flag_data":"1"})",
       "WHERE `id` = :id AND `last_update` >= :last_update AND `flag_data` = :flag_data",
       "id=1;last_update=2024-01-01;flag_data=1;"},
  });
}

// The sign-in compares the stored digest with the digest of the value sent;
// the value itself is bound as any other.
TEST(FilterChain, AColumnComparedWithADigestOfTheValue) {
  const ReadRoute login{.query = "MyQUser",
                        .filters = {Filter("username", "user"), Filter("password").ValueThrough("MD5")}};
  Check(login, {
      {R"({"username":"ani","password":"it's"})", "WHERE `user` = :user AND `password` = MD5(:password)",
       "user=ani;password=it's;"},
      {R"({"password":"x"})", "WHERE `password` = MD5(:password)", "password=x;"},
  });
}

TEST(FilterChain, PairFilterAppliesOnlyWithBothKeys) {
  const ReadRoute route{.query = "MyQkretrans",
                        .pair = PairFilter{Filter("no_rekening", "no_rekening"), Filter("tgl_trans", "tgl_trans")}};
  Check(route, {
      {R"({"no_rekening":"0101"})", "", ""},
      {R"({"tgl_trans":"2024-01-31"})", "", ""},
      {R"({"tgl_trans":"2024-01-31","no_rekening":101})",
       "WHERE `no_rekening` = :no_rekening AND `tgl_trans` = :tgl_trans", "no_rekening=101;tgl_trans=2024-01-31;"},
      {R"({"no_rekening":"0101","tgl_trans":null})", "", ""},
      {R"({"no_rekening":"0101","tgl_trans":" "})", "", "", "no_rekening/tgl_trans"},
      {R"({"no_rekening":"","tgl_trans":"2024-01-31"})", "", "", "no_rekening/tgl_trans"},
  });
}

TEST(FilterChain, RequiredFilterRefusesABodyThatFiltersNothing) {
  const std::string refusal = "Invalid Parameters: Must include id or last_update.";
  const ReadRoute route{.query = "MyQids_inquiry",
                        .filters = {Filter("id", "id").IgnoreBlank(), SyncFilter()},
                        .required = refusal};
  struct Refused {
    const char* body;
    bool refused;
  } cases[] = {
      {"", false},  // no body: the whole table
      {"{}", true},
      {"not json", true},  // a body was sent, and nothing filters
      {R"({"id":"  "})", true},  // a blank id is no filter here
      {R"({"other":"1"})", true},
      {R"({"id":"  ","last_update":"2024-01-01"})", false},
      {R"({"id":5})", false},
  };
  for (const auto& c : cases) {
    const Outcome o = RunChain(route, c.body);
    EXPECT_EQ(o.goesOn, !c.refused) << c.body;
    if (c.refused) {
      EXPECT_EQ(o.answer,
                R"({"code":422,"status":false,"message":"Invalid Parameters: Must include id or last_update.",)"
                R"("result":[]})")
          << c.body;
    }
  }
  // A body that is JSON but no object is the error page.
  EXPECT_THROW(RunChain(route, "[1]"), std::exception);
}

// Date bounds under the three rules: the macro and the value bound when the
// date reads, and what a date that does not read gets.
TEST(FilterChain, DateBoundsByRule) {
  auto route = [](const DateRule& rule) {
    return ReadRoute{.query = "MyQtest",
                     .filters = {Filter("id", "id"),
                                 DateFilter(Filter("last_update", "last_update", ">="), rule)}};
  };
  const DateRule guarded = GuardedDate("Invalid last_update format! ").WithReason();
  for (const DateRule& rule : {UnguardedDate(), guarded, UnreadableDateIsNow()}) {
    const Outcome o = RunChain(route(rule), R"({"id":1,"last_update":"2/29/2024 8:05"})");
    EXPECT_TRUE(o.goesOn);
    EXPECT_EQ(o.where, "WHERE `id` = :id AND `last_update` >= :last_update");
    EXPECT_EQ(Bound(o.params), "id=1;last_update=2024-02-29 08:05:00;");
  }
  const Outcome refused = RunChain(route(guarded), R"({"last_update":"2024-02-29"})");
  EXPECT_FALSE(refused.goesOn);
  EXPECT_EQ(refused.answer,
            R"({"code":422,"status":false,"message":"Invalid last_update format! '2024-02-29' is not a valid date )"
            R"(and time","result":[]})");
  EXPECT_THROW(RunChain(route(UnguardedDate()), R"({"last_update":"2024-02-29"})"), std::invalid_argument);
  const Outcome unreadable = RunChain(route(UnreadableDateIsNow()), R"({"last_update":"letters"})");
  EXPECT_TRUE(unreadable.goesOn);
  EXPECT_EQ(unreadable.params.at(0).value.value_or("").size(), 19u);  // the current date-time
  // A blank bound is still the field-required answer, before any reading.
  EXPECT_EQ(RunChain(route(guarded), R"({"last_update":" "})").answer,
            R"({"code":422,"status":false,"message":"Invalid Parameter!",)"
            R"("result":[{"last_update":"The last_update field is required"}]})");
}

}  // namespace
}  // namespace lumora
