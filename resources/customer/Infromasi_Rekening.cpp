// Savings and loan accounts: the account tables, one loan account's
// transactions and instalment schedule, a person's open accounts in our
// database and in the second institution's, and the nominative lists page by
// page.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/util/Failure.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// ------------------------------------------------------------ account tables

// Every column of the account as the table stores it; the forms follow the
// column types (rates and amounts are rounded to whole numbers).
ReadRoute AccountRead(std::string query) {
  ReadRoute r{
      .query = query,
      .filters = {Filter("no_rekening"), SyncFilter()},
      .keys = RowKeys::ByType(query, Form::FloatToInt),
  };
  return r;
}

// ------------------------------------------------- one loan account's history

// The statement always names one account: a request that names none reads
// nothing and answers from no rows.
void OneAccountRead(WebContext& ctx, const RowKeys& keys) {
  if (!ReadFrame(ctx)) return;
  if (!ctx.Request.body.empty()) {
    ParseBody(ctx);
    const JsonValue* obj = ctx.JSONObj();
    if (CekValidasiJsonKey(obj, "no_rekening")) {
      if (KeyHoldsBlankText(obj, "no_rekening")) return FieldRequired(ctx, "no_rekening");
      const QueryDef& q = Catalogue::Get().query(keys.query());
      ChainState st = NewChain(q);
      st.params.push_back(Param{"cNoRek", KeyText(obj, "no_rekening")});
      RunAndEmit(ctx, ctx.MyCon2(), q, st, keys);
      return;
    }
  }
  ShowRespon(ctx, 200, true, "Empty Data!");
}

// ------------------------------------------ accounts in both institutions

// PORTDB_ZOVUZI as a port number; any other text fails the request.
unsigned PortNumber(const std::string& text) {
  const std::string t = Trim(text);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || port == 0 || port > 65535)
    throw Whole<std::runtime_error>("'" + text + "' is not a valid port number (PORTDB_ZOVUZI)");
  return port;
}

// The request's session on the second institution's database. While that
// connection has no open session its settings are read afresh from the
// parameter store, so an operator's change takes effect at the next connect;
// user name and password are stored enciphered. No credential is built in:
// without stored ones the connect goes out with an empty user.
Session& ZovuziSession(WebContext& ctx) {
  Tdm_bpr1& dm = ctx.svc.dm;
  if (!dm.MyConZovuzi().anyConnected()) {
    Session& main = ctx.MyCon2();
    const ServerSettings& st = ctx.svc.settings;
    ConnectSettings s;
    s.host = GetMyParameter(main, st, "SERVERDB_ZOVUZI", "localhost");
    s.database = GetMyParameter(main, st, "DATABASE_ZOVUZI", "zovuzi");
    s.port = PortNumber(GetMyParameter(main, st, "PORTDB_ZOVUZI", "3305"));
    s.user = DecryptPass(GetMyParameter(main, st, "USERDB_ZOVUZI", ""));
    s.password = DecryptPass(GetMyParameter(main, st, "PASSWORDDB_ZOVUZI", ""));
    dm.SetMyConZovuziSettings([s] { return s; });
  }
  return ctx.MyConZovuzi();
}

// Runs a query of either institution on its own connection, the tables named
// in that connection's database, and appends its rows.
void ReadInto(WebContext& ctx, std::string_view query, Params params, const RowKeys& keys) {
  const QueryDef& q = Catalogue::Get().query(query);
  Session& session = q.connection == "zovuzi" ? ZovuziSession(ctx) : ctx.MyCon2();
  ChainState st = NewChain(q);
  SetMacro(st.macros, "DB", QuoteIdent(session.database()));
  st.params = std::move(params);
  EmitRows(ctx, session, q, st, keys);
}

// A request that names an account reads the account's rows by the
// statement's own condition; any other is answered at once.
RequestClass OneAccountReach(const RowKeys& keys, const JsonValue* body, const TableIndexes* indexes) {
  if (!CekValidasiJsonKey(body, "no_rekening") || KeyHoldsBlankText(body, "no_rekening")) return RequestClass::kBounded;
  return ReachOfQuery(Catalogue::Get().query(keys.query()), indexes, {});
}

// A request that reaches the second institution's database, one that only
// connects there included, is whole: the server reads no description of
// that database (its queries there are joins, which none would bound), and
// a connect alone waits as long as that database does.
constexpr RequestClass kZovuziReach = RequestClass::kWhole;

// A holder's accounts in each institution.
constexpr const char* kHolderAccountQueries[] = {"MyQInfoRekening", "MyQInfoRekeningZovuzi"};

// Every request connects to the second institution first, body or not.
RequestClass ListRekeningReach(const TableIndexes*) { return kZovuziReach; }

LUMORA_DESCRIPTION(RowKeys, AccountListKeys, "GetListRekening") {
  return RowKeys::Keys("MyQInfoRekening",
                       "no_ktp <- no_id, nasabah_id, nama_nasabah, no_rekening, jenis, saldo_akhir (F), "
                       "saldo_blokir (F), tipe, status_rekening (I), instansi");
}

LUMORA_DESCRIPTION(RowKeys, StatementKeys, "GetRekeningDetail") { return RowKeys::ByType("MyQRekeningKoran"); }

LUMORA_DESCRIPTION(RowKeys, ScheduleKeys, "GetRekeningDetail") { return RowKeys::ByType("MyQRiwayatKredit"); }

// One account's statement between two dates, or its instalment schedule,
// from either institution: the second one's is read in its own database.
constexpr char kZovuziInstansi[] = "ZOVUZI";
struct DetailBranch {
  const char* instansi;
  const char* tipe;
  const char* query;
};
constexpr DetailBranch kDetailBranches[] = {{"Zel", "TAB", "MyQRekeningKoran"},
                                            {"Zel", "KRE", "MyQRiwayatKredit"},
                                            {kZovuziInstansi, "TAB", "MyQRekeningKoranZovuzi"},
                                            {kZovuziInstansi, "KRE", "MyQRiwayatKreditZovuzi"}};
constexpr const char* kDetailKeys[] = {"instansi", "tipe", "no_rekening", "tgl_awal", "tgl_akhir"};

bool IsStatement(const DetailBranch& b) { return std::string_view(b.tipe) == "TAB"; }

// A branch's query runs once the body names its institution and type, the
// account and, for a statement, its two dates; every other request is
// answered at once (a blank or missing key, no branch), except that one
// naming the second institution connects there before its type is looked at.
RequestClass RekeningDetailReach(const JsonValue* body, const TableIndexes* indexes) {
  if (!body) return RequestClass::kBounded;
  for (const char* key : kDetailKeys)
    if (KeyHoldsBlankText(body, key)) return RequestClass::kBounded;
  const JsonValue* instansi = body->find("instansi");
  if (instansi && BindText(*instansi) == kZovuziInstansi) return kZovuziReach;
  const JsonValue* tipe = body->find("tipe");
  if (!instansi || !tipe) return RequestClass::kBounded;
  for (const DetailBranch& b : kDetailBranches) {
    if (BindText(*instansi) != b.instansi || BindText(*tipe) != b.tipe) continue;
    if (!body->find("no_rekening") || (IsStatement(b) && (!body->find("tgl_awal") || !body->find("tgl_akhir"))))
      return RequestClass::kBounded;
    return ReachOfQuery(Catalogue::Get().query(b.query), indexes, {});
  }
  return RequestClass::kBounded;
}

// ------------------------------------------------------- nominative lists

bool WholeNumber(const std::string& text, unsigned long long& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Both lists take a page from "limit" and "offset" and a report date from
// "tanggal". The page becomes the statement's LIMIT and OFFSET, so only whole
// numbers are taken; the date is always a bound value: the loan list leaves it
// in the session's @pv_per_tgl for the view, the savings list compares it with
// tgl_laporan (its date filter). A request without a body reads nothing.
struct NominativePage {
  unsigned long long limit = 0, offset = 0;
  const char* blankKey = nullptr;  // the field-required answer's key
  bool invalid = false;            // a limit or offset that is no whole number
};

NominativePage PageOf(const JsonValue* obj) {
  NominativePage page;
  for (const char* key : {"tanggal", "limit", "offset"})
    if (CekValidasiJsonKey(obj, key) && KeyHoldsBlankText(obj, key)) {
      page.blankKey = key;
      return page;
    }
  for (const char* key : {"limit", "offset"})
    if (!CekValidasiJsonKey(obj, key)) {
      page.blankKey = key;
      return page;
    }
  page.invalid = !WholeNumber(KeyText(obj, "limit"), page.limit) || !WholeNumber(KeyText(obj, "offset"), page.offset);
  return page;
}

// A page is judged as every read is, its offset included: a page of more
// rows than a bounded read's is a pull of the whole list (sync jobs ask for
// every row at once), and one the database finds only by reading the whole
// list (a view, a date no index leads with) is whole too. Anything answered
// at once is bounded.
RequestClass NominativeReach(const RowKeys& keys, const FilterKey* dateFilter, const JsonValue* body,
                             const TableIndexes* indexes) {
  if (!body) return RequestClass::kBounded;
  const NominativePage page = PageOf(body);
  if (page.blankKey || page.invalid) return RequestClass::kBounded;
  std::vector<Condition> conditions;
  if (dateFilter && CekValidasiJsonKey(body, "tanggal")) conditions.push_back({dateFilter->column, dateFilter->op});
  const unsigned long long rows = page.limit > ULLONG_MAX - page.offset ? ULLONG_MAX : page.limit + page.offset;
  return ReachOfQuery(Catalogue::Get().query(keys.query()), indexes, conditions, false,
                      static_cast<std::size_t>(std::min<unsigned long long>(rows, SIZE_MAX)));
}

void NominativeRead(WebContext& ctx, const RowKeys& keys, const FilterKey* dateFilter) {
  if (!ReadFrame(ctx)) return;
  if (ctx.Request.body.empty()) return ShowRespon(ctx, 200, true, "Empty Data!");
  ParseBody(ctx);
  const JsonValue* obj = ctx.JSONObj();
  const NominativePage page = PageOf(obj);
  if (page.blankKey) return FieldRequired(ctx, page.blankKey);
  if (page.invalid) return ShowRespon(ctx, 422, false, "Invalid Parameter!");

  const QueryDef& q = Catalogue::Get().query(keys.query());
  ChainState st = NewChain(q);
  SetMacro(st.macros, "nLimit", std::to_string(page.limit));
  SetMacro(st.macros, "nOffset", std::to_string(page.offset));
  const bool dated = CekValidasiJsonKey(obj, "tanggal");
  if (dateFilter) {
    if (dated) AddFilter(st, *dateFilter, KeyText(obj, "tanggal"));
  } else {
    // Without a date the session's report date is NULL: no row of an earlier
    // request's date.
    st.params.push_back(Param{"dTgl", dated ? std::optional(KeyText(obj, "tanggal")) : std::nullopt});
  }
  RunAndEmit(ctx, ctx.MyCon2(), q, st, keys);
}

}  // namespace

LUMORA_READ(GetTabung) {
  // The PINs never leave the bank's database.
  ReadRoute r = AccountRead("MyQTabung");
  r.keys.Secret({"no_pin", "no_pin_sms"});
  return r;
}

LUMORA_READ(GetKredit) {
  // The two site and collateral photographs are sent empty (BLOB columns).
  return AccountRead("MyQKredit");
}

LUMORA_DESCRIPTION(RowKeys, KretransKeys, "GetKretrans") {
  // Amounts as they are; the time of day as hh.mm.ss; the cost centre is
  // read but not sent.
  return RowKeys::ByType("MyQKreTrans")
      .With("jam (hh.mm.ss), POSTED_TO_GL (B)")
      .Without({"kode_kantor_cost_center"});
}

namespace {
RequestClass KretransReach(const JsonValue* body, const TableIndexes* indexes) {
  return OneAccountReach(KretransKeys(), body, indexes);
}
}  // namespace

LUMORA_HANDLER(GetKretrans, KretransReach) { OneAccountRead(ctx, KretransKeys()); }

LUMORA_DESCRIPTION(RowKeys, TestKeys, "GetTest") { return RowKeys::ByType("MyQTest", Form::FloatToInt); }

namespace {
RequestClass TestReach(const JsonValue* body, const TableIndexes* indexes) {
  return OneAccountReach(TestKeys(), body, indexes);
}
}  // namespace

LUMORA_HANDLER(GetTest, TestReach) { OneAccountRead(ctx, TestKeys()); }

// One holder's accounts in each institution.
LUMORA_HANDLER(GetListRekening, ListRekeningReach) {
  if (!ReadFrame(ctx)) return;
  // The second institution's connection is made ready before the body is
  // looked at: when it cannot be reached the request fails, body or not.
  ZovuziSession(ctx);
  if (!ctx.Request.body.empty()) {
    ParseBody(ctx);
    const JsonValue* obj = ctx.JSONObj();
    // Without "no_ktp" there is no holder to look for.
    if (CekValidasiJsonKey(obj, "no_ktp")) {
      if (KeyHoldsBlankText(obj, "no_ktp")) return FieldRequired(ctx, "no_ktp");
      const std::string noKtp = KeyText(obj, "no_ktp");
      for (const char* query : kHolderAccountQueries) ReadInto(ctx, query, {{"cNoKtp", noKtp}}, AccountListKeys());
    }
  }
  ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

LUMORA_HANDLER(GetRekeningDetail, RekeningDetailReach) {
  if (!ReadFrame(ctx)) return;
  if (ctx.Request.body.empty()) return ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
  ParseBody(ctx);
  const JsonValue* obj = ctx.JSONObj();
  for (const char* key : kDetailKeys)
    if (CekValidasiJsonKey(obj, key) && KeyHoldsBlankText(obj, key)) return FieldRequired(ctx, key);

  // A key that the chosen branch reads and the body lacks fails the request
  // (BodyBindValue throws): "instansi" always, "tipe" for a known
  // institution, the account and for a statement its two dates.
  const std::string instansi = BodyBindValue(ctx, "instansi");
  if (instansi == kZovuziInstansi) ZovuziSession(ctx);
  for (const DetailBranch& b : kDetailBranches) {
    if (instansi != b.instansi || BodyBindValue(ctx, "tipe") != b.tipe) continue;
    const bool statement = IsStatement(b);
    Params params{{"cNoRek", BodyBindValue(ctx, "no_rekening")}};
    if (statement) {
      // Sent as yyyy-mm-dd and compared by the database with the DATE column.
      params.push_back({"dTglAwal", BodyBindValue(ctx, "tgl_awal")});
      params.push_back({"dTglAkhir", BodyBindValue(ctx, "tgl_akhir")});
    }
    ReadInto(ctx, b.query, std::move(params), statement ? StatementKeys() : ScheduleKeys());
  }
  ShowRespon(ctx, 200, true, "Successfully Retrieved Data!");
}

LUMORA_DESCRIPTION(RowKeys, KreNominatifKeys, "GetKreNominatif") { return RowKeys::ByType("MyQKreNominatif"); }

namespace {
RequestClass KreNominatifReach(const JsonValue* body, const TableIndexes* indexes) {
  return NominativeReach(KreNominatifKeys(), nullptr, body, indexes);
}
}  // namespace

LUMORA_HANDLER(GetKreNominatif, KreNominatifReach) { NominativeRead(ctx, KreNominatifKeys(), nullptr); }

LUMORA_DESCRIPTION(ReadRoute, TabNominatifRead, "GetTabNominatif") {
  return {
      .query = "MyQTabNominatif",
      .filters = {Filter("tanggal", "tgl_laporan")},
      .keys = RowKeys::ByType("MyQTabNominatif").Without({"update_by"}),
  };
}

namespace {
RequestClass TabNominatifReach(const JsonValue* body, const TableIndexes* indexes) {
  return NominativeReach(TabNominatifRead().keys, &TabNominatifRead().filters[0], body, indexes);
}
}  // namespace

LUMORA_HANDLER(GetTabNominatif, TabNominatifReach) {
  NominativeRead(ctx, TabNominatifRead().keys, &TabNominatifRead().filters[0]);
}

}  // namespace lumora
