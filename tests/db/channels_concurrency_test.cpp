// Many channel clients at once. Upserts of the same keys and of different
// keys, and partial updates of the same rows, run side by side through the
// real server: every request is answered as if it ran alone, each key is
// created exactly once, and the rows hold what was last written to them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/json/Json.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using test::QueryValue;
using test::RunSql;
using test::TestServer;

// Sixteen clients each run twenty rounds of six requests, so 1920 requests are sent in all.
constexpr int kClients = 16;
constexpr int kRounds = 20;
constexpr int kSharedKeys = 3;
// Three keys written by every client, so concurrent POSTs race to create the same row.
constexpr int kSharedBase = 100;  // keys every client writes
// Each client c also owns key 1000 + c, which only it writes, so its final contents are
// predictable.
constexpr int kOwnBase = 1000;    // one key per client

// Builds a full custdetail body with a numeric id. The `created` text "1/2/2024 3:04" is later
// read back as the stored datetime "2024-01-02 03:04:00".
std::string Custdetail(int id, const std::string& name) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"instcode":"INS1","vi_vanumber":"8001","custname":")" + name +
         R"(","bill_amount":"1.5","vi_ccy":"IDR","instname":"I","no_rekening":"R","flg_bayar":"1",)"
         R"("bulan":"1","tahun":"2024","tipe_data":"T","jenis_bayar":"J","created":"1/2/2024 3:04",)"
         R"("status":"0","initial":""})";
}

// Builds a full inquiry body. Unlike custdetail, the id is sent as a JSON string.
std::string Inquiry(int id, const std::string& name) {
  return R"({"id":")" + std::to_string(id) +
         R"(","NoRekTabungan":"TAB","TrxDateReq":"12/31/2024 13:45:00","TrxDateRes":"12/31/2024 13:45:05",)"
         R"("PartnerID":"P","CustomerID":"C","CustomerName":")" + name +
         R"(","PoliceNo":"B","InstallmentPeriod":"1","InstallmentNumber":"1","InstallmentAmount":"1",)"
         R"("InstallmentPenalty":"0","AdminFee":"0","TotalAmt":"1","RC":"00","RCDesc":"OK","TrackingRef":"T",)"
         R"("SignatureReq":"S","SignatureRes":"S","CreatDate":"2024-12-31","LastDate":"2024-12-31",)"
         R"("flg_reversal":"0","last_update":"2024-12-31 13:45:01"})";
}

struct Outcome {
  std::string what;  // route and key
  int http = 0;
  std::string message;
};

// Returns "code message" when the reply is a JSON object holding both fields. Otherwise it returns
// the raw body in angle brackets, so a failed comparison shows what actually came back.
std::string Message(const std::string& body) {
  ParsedBody b = ParseBody(body);
  const JsonValue* code = b.status == ParsedBody::Status::Object ? b.value.find("code") : nullptr;
  const JsonValue* message = code ? b.value.find("message") : nullptr;
  if (!message) return "<" + body + ">";
  return code->text + " " + message->text;
}

TEST(ChannelsConcurrency, UpsertsAndUpdatesOfTheSameAndOtherKeys) {
  test::LoadSchema("vzq_online");
  test::LoadSchema("permata");
  test::LoadSchema("ids");
  TestServer server;

  std::mutex mu;
  std::vector<Outcome> outcomes;
  // Each client gathers its outcomes locally and appends them under the mutex only once, at the
  // end.
  auto run = [&](int client) {
    std::vector<Outcome> mine;
    auto send = [&](const std::string& method, const std::string& target, int key, const std::string& body) {
      const test::HttpReply r = server.Send(method, target, body);
      mine.push_back(Outcome{method + " " + target + " " + std::to_string(key), r.status, Message(r.body)});
    };
    for (int round = 0; round < kRounds; ++round) {
      // Unique per client and round; for example, client 3 in round 7 writes "c3r7".
      const std::string name = "c" + std::to_string(client) + "r" + std::to_string(round);
      const int own = kOwnBase + client;
      // With three shared keys, client 2 in round 5 POSTs key 100 + 7 % 3 = 101 and PUTs key 100 +
      // 8 % 3 = 102. The two keys always differ, so each client also updates rows that others are
      // creating.
      const int shared = kSharedBase + (client + round) % kSharedKeys;
      const int other = kSharedBase + (client + round + 1) % kSharedKeys;
      send("POST", "/custdetail", own, Custdetail(own, name));
      send("POST", "/custdetail", shared, Custdetail(shared, name));
      // This partial update touches only `status`, leaving custname and the other columns as the
      // POSTs wrote them.
      send("PUT", "/custdetail", other,
           R"({"id":")" + std::to_string(other) + R"(","status":")" + std::to_string(round % 2) + R"("})");
      send("POST", "/inquiry", shared, Inquiry(shared, name));
      send("POST", "/inquiry", own, Inquiry(own, name));
      send("PUT", "/inquiry", other, R"({"id":")" + std::to_string(other) + R"(","RC":")" + name + R"("})");
    }
    std::lock_guard lock(mu);
    outcomes.insert(outcomes.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(run, c);
  for (auto& t : clients) t.join();

  // Every request answered 200; each key created exactly once, by one POST.
  std::map<std::string, int> created;
  // Creations are counted per "route key" string, so the many POSTs to one shared key share a
  // single counter.
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.http, 200) << o.what;
    if (o.message == "200 Successfully Created Data!") {
      ++created[o.what];
    } else {
      EXPECT_EQ(o.message, "200 Successfully Updated Data!") << o.what;
    }
  }
  // 16 clients × 20 rounds × 6 requests gives 1920 outcomes, one for each request.
  EXPECT_EQ(outcomes.size(), static_cast<std::size_t>(kClients * kRounds * 6));
  // The trailing space matches the `what` format, and keeps key 100 from colliding with longer
  // keys that share its prefix.
  for (const char* route : {"POST /custdetail ", "POST /inquiry "}) {
    for (int k = 0; k < kSharedKeys; ++k)
      EXPECT_EQ(created[route + std::to_string(kSharedBase + k)], 1) << route << kSharedBase + k;
    for (int c = 0; c < kClients; ++c)
      EXPECT_EQ(created[route + std::to_string(kOwnBase + c)], 1) << route << kOwnBase + c;
  }

  // One row per key; a client's own row holds its last write, a shared row
  // one whole write of some client.
  const std::string rows = std::to_string(kSharedKeys + kClients);
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM permata.custdetail"), rows);
  EXPECT_EQ(QueryValue("SELECT COUNT(DISTINCT id) FROM permata.custdetail"), rows);
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM ids.inquiry"), rows);
  // With twenty rounds this is "r19". Only client c writes its own key, and its round-19 POST is
  // its last full write.
  const std::string last = "r" + std::to_string(kRounds - 1);
  for (int c = 0; c < kClients; ++c) {
    const std::string id = std::to_string(kOwnBase + c);
    const std::string name = "c" + std::to_string(c) + last;
    EXPECT_EQ(QueryValue("SELECT custname FROM permata.custdetail WHERE id = " + id), name);
    EXPECT_EQ(QueryValue("SELECT CustomerName FROM ids.inquiry WHERE id = " + id), name);
  }
  // A shared row may hold any client's name, but only a whole one, never a mix of two writes.
  const std::regex written("c[0-9]+r[0-9]+");
  for (int k = 0; k < kSharedKeys; ++k) {
    const std::string id = std::to_string(kSharedBase + k);
    EXPECT_TRUE(std::regex_match(QueryValue("SELECT custname FROM permata.custdetail WHERE id = " + id).value_or(""),
                                 written));
    // The partial PUTs never write these columns, so they must still hold what every full POST
    // sent.
    EXPECT_EQ(QueryValue("SELECT CONCAT_WS('|', instcode, created, flg_bayar) FROM permata.custdetail WHERE id = " + id),
              "INS1|2024-01-02 03:04:00|1");
    EXPECT_TRUE(std::regex_match(QueryValue("SELECT CustomerName FROM ids.inquiry WHERE id = " + id).value_or(""),
                                 written));
  }

  // No pooled session was left holding a transaction (or its locks).
  EXPECT_EQ(server.Send("GET", "/custdetail").status, 200);
  // innodb_trx lists open InnoDB transactions, so a count of zero means none was left open after
  // the requests.
  EXPECT_EQ(QueryValue("SELECT COUNT(*) FROM information_schema.innodb_trx"), "0");
}

}  // namespace
}  // namespace lumora
