// API v3's notifications end to end, through the real listener, the local WeChat Pay
// over TLS and the private MariaDB: which notifications mark an order paid (or end its
// refund) and which change nothing and are refused; notifications signed by a platform
// certificate and by the public key while a merchant moves from one to the other; a
// switch from v2 to v3 with v2 orders still open; and answers of WeChat Pay believed
// only under its signature. Each test works on trade numbers of its own in the shared
// "sporters" tables, and the reconciliation on a copy of them of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "handlers/enrollment/unified_order.h"
#include "payments/lease.h"
#include "payments/notify_listener.h"
#include "payments/reconciler.h"
#include "support/http_client.h"
#include "support/md5_hex.h"
#include "support/stored_orders.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"
#include "wechat/pay_v3_crypto.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;
using testing::ReadFile;
using testing::TestServer;
using testing::UniqueSuffix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

using Stored = testing::StoredOrder;

// Who signs a notification: the key's name in Wechatpay-Serial and its private key.
struct Signer {
  std::string serial;
  std::string key_file;
};

class PaymentsV3Test : public testing::PaymentsDbTest {
 protected:
  PaymentsV3Test() { config_.pay.api = "v3"; }

  // Stores an order as the enrollment does, placed under api.
  void AddOrder(const std::string& trade_no, const std::string& fee, const std::string& api = "v3",
                const std::string& appid = FakeApps().app_in.id) {
    PaymentsDbTest::AddOrder(trade_no, appid, fee, 1, "", api);
  }

  static Signer PublicKey() {
    return {FakeApps().public_key_id, Fake().WechatPayKey().key_file};
  }
  static Signer Platform() {
    std::string problem;
    const std::optional<CertificateKey> certificate =
        ReadCertificateFile(Fake().PlatformCertificate().cert_file, &problem);
    return {certificate ? certificate->serial : problem, Fake().PlatformCertificate().key_file};
  }

  // The resource of a payment of trade_no for fee (changed as change says).
  Json Transaction(const std::string& trade_no, long long fee) const {
    return {{"mchid", config_.pay.merchant_id},
            {"appid", FakeApps().app_in.id},
            {"out_trade_no", trade_no},
            {"transaction_id", "4200001234" + UniqueSuffix()},
            {"trade_type", "JSAPI"},
            {"trade_state", "SUCCESS"},
            {"trade_state_desc", "paid"},
            {"bank_type", "CMC"},
            {"success_time", "2026-12-13T10:15:00+08:00"},
            {"payer", {{"openid", "o_1"}}},
            {"amount", {{"total", fee}, {"payer_total", fee}, {"currency", "CNY"}}}};
  }

  // A notification body of event_type with resource sealed under the APIv3 key.
  std::string Notification(const std::string& event_type, const Json& resource,
                           const std::string& associated_data = "transaction") const {
    const std::string nonce = "n" + UniqueSuffix().substr(0, 11);
    const std::string sealed =
        SealAes256Gcm(config_.pay.v3_key, nonce, associated_data, resource.dump());
    return Json{{"id", "EV-" + UniqueSuffix()},
                {"create_time", "2026-12-13T10:15:01+08:00"},
                {"resource_type", "encrypt-resource"},
                {"event_type", event_type},
                {"summary", "paid"},
                {"resource",
                 {{"original_type", associated_data},
                  {"algorithm", "AEAD_AES_256_GCM"},
                  {"ciphertext", Base64Encode(sealed)},
                  {"associated_data", associated_data},
                  {"nonce", nonce}}}}
        .dump();
  }

  using Headers = std::map<std::string, std::string>;
  // The Wechatpay-* headers of body signed by signer at signed_at.
  static Headers Sign(const std::string& body, const Signer& signer,
                      std::time_t signed_at = std::time(nullptr)) {
    std::string problem;
    EvpPkeyPtr key = ReadPrivateKeyFile(signer.key_file, &problem);
    const std::string timestamp = std::to_string(static_cast<long long>(signed_at));
    const std::string nonce = "nonce" + UniqueSuffix();
    return {{"Wechatpay-Serial", signer.serial},
            {"Wechatpay-Timestamp", timestamp},
            {"Wechatpay-Nonce", nonce},
            {"Wechatpay-Signature",
             Base64Encode(SignSha256Rsa(key.get(), timestamp + "\n" + nonce + "\n" + body + "\n"))},
            {"Wechatpay-Signature-Type", "WECHATPAY2-SHA256-RSA2048"}};
  }

  struct Posted {
    int status = 0;
    std::string body;
  };
  Posted Post(int port, const std::string& body, const Headers& headers,
              const std::string& path = "") const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    httplib::Headers sent;
    for (const auto& [name, value] : headers) sent.emplace(name, value);
    httplib::Result result =
        client.Post((path.empty() ? config_.pay.notify_path_v3 : path).c_str(), sent, body,
                    "application/json");
    if (!result) return {};
    return {result->status, result->body};
  }

  // Posts until the listener takes it (as WeChat Pay sends again), for at most 10 s.
  Posted PostUntilTaken(int port, const std::string& body, const Signer& signer) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Posted posted;
    do {
      posted = Post(port, body, Sign(body, signer));
      if (posted.status == 204) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return posted;
  }

  std::unique_ptr<NotifyListener> Listen(TestServer& server) {
    auto listener = std::make_unique<NotifyListener>(
        server.WechatPay(), server.GetConfig().wechat, server.GetConfig().server.send_timeout_s,
        server.Databases(), server.State().log);
    std::string error;
    EXPECT_TRUE(listener->Start(&error)) << error;
    return listener;
  }

  // An order the fake has taken, and counts as paid at once, placed under pay.api.
  std::string PlacedOrder(const Config& config, const std::string& trade_no = "") {
    PayClient pay(config.pay, config.tls);
    OrderTerms terms;
    terms.out_trade_no = trade_no;
    ::testing::internal::CaptureStdout();
    const PaymentParameters payment =
        PlaceOrder(pay, FakeApps().app_in.id, "o_" + UniqueSuffix(), "100", terms);
    ::testing::internal::GetCapturedStdout();
    if (trade_no.find("FORGE") == std::string::npos) {
      EXPECT_FALSE(payment.prepay_id.empty());
    }
    return payment.out_trade_no;
  }

};

TEST_F(PaymentsV3Test, ANotificationMarksPaidOnceAndARepeatChangesNothing) {
  const std::string trade_no = "N" + UniqueSuffix();
  const std::string bystander = "B" + UniqueSuffix();
  AddOrder(trade_no, "100");
  AddOrder(bystander, "100");
  TestServer server(config_);
  const std::unique_ptr<NotifyListener> listener = Listen(server);

  const Json paid = Transaction(trade_no, 100);
  const std::string body = Notification("TRANSACTION.SUCCESS", paid);
  const Posted first = Post(listener->Port(), body, Sign(body, PublicKey()));
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.body, "");
  const Stored stored = Look(trade_no);
  EXPECT_THAT(stored.marks, ElementsAre("payed"));
  EXPECT_EQ(stored.confirmed_by, "notify");
  EXPECT_EQ(stored.fee_paid, "100");
  EXPECT_EQ(stored.transaction_id, paid["transaction_id"]);
  EXPECT_EQ(stored.time_end, "20261213101500");
  EXPECT_THAT(Look(bystander).marks, ElementsAre("unpayed"));

  // WeChat Pay sends it again until it hears a 2xx: acknowledged, nothing changes.
  Json again = paid;
  again["transaction_id"] = "4200009999";
  const std::string repeated = Notification("TRANSACTION.SUCCESS", again);
  EXPECT_EQ(Post(listener->Port(), repeated, Sign(repeated, PublicKey())).status, 204);
  EXPECT_EQ(Look(trade_no).transaction_id, stored.transaction_id);
  EXPECT_THAT(ReadFile(config_.log.requests), HasSubstr("payment notify: " + trade_no + " paid"));
}

TEST_F(PaymentsV3Test, RefusedNotificationsAnswerAnErrorAndChangeNothing) {
  TestServer server(config_);
  const std::unique_ptr<NotifyListener> listener = Listen(server);
  // A change of the resource before it is sealed and signed, or of the body or headers
  // as sent.
  using Resource = std::function<void(Json&)>;
  using Wire = std::function<void(std::string& body, Headers& headers)>;
  struct Case {
    const char* what;
    Resource resource;
    Wire wire;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a bad signature", nullptr,
       [](std::string&, Headers& h) {
         std::string& signature = h["Wechatpay-Signature"];
         signature[5] = signature[5] == 'A' ? 'B' : 'A';
       },
       401, "signed, but the signature does not check out"},
      {"a timestamp 6 minutes old", nullptr,
       [](std::string& b, Headers& h) { h = Sign(b, PublicKey(), std::time(nullptr) - 360); },
       401, "not within 5 minutes of now"},
      {"a tampered ciphertext", nullptr,
       [](std::string& b, Headers& h) {
         Json envelope = Json::parse(b);
         std::string ciphertext = envelope["resource"]["ciphertext"];
         ciphertext[0] = ciphertext[0] == 'A' ? 'B' : 'A';
         envelope["resource"]["ciphertext"] = ciphertext;
         b = envelope.dump();
         h = Sign(b, PublicKey());
       },
       401, "the resource does not open under the APIv3 key"},
      {"no signature", nullptr, [](std::string&, Headers& h) { h.clear(); }, 401, "unsigned"},
      {"a key not known", nullptr, [](std::string& b, Headers& h) { h = Sign(b, Platform()); },
       401, "signed by a key not known here"},
      {"the wrong amount", [](Json& r) { r["amount"]["total"] = 99; }, nullptr, 400,
       "fee paid differs from the fee ordered"},
      {"an amount that is no integer", [](Json& r) { r["amount"]["total"] = "100"; }, nullptr,
       400, "amount.total not a whole number of fen"},
      {"another merchant", [](Json& r) { r["mchid"] = "1900000001"; }, nullptr, 400,
       "wrong merchant"},
      {"an app not ours", [](Json& r) { r["appid"] = "wx0000"; }, nullptr, 400, "unknown appid"},
      {"another of our apps", [](Json& r) { r["appid"] = FakeApps().app_3.id; }, nullptr, 400,
       "ordered under another app"},
      {"an unknown trade", [](Json& r) { r["out_trade_no"] = "U" + UniqueSuffix(); }, nullptr,
       400, "unknown trade"},
      {"an unpaid trade", [](Json& r) { r["trade_state"] = "NOTPAY"; }, nullptr, 400,
       "trade_state not SUCCESS"},
      {"no JSON", nullptr,
       [](std::string& b, Headers& h) {
         b = "<xml></xml>";
         h = Sign(b, PublicKey());
       },
       400, "not a payment notification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trade_no = "R" + UniqueSuffix();
    AddOrder(trade_no, "100");
    Json resource = Transaction(trade_no, 100);
    if (c.resource) c.resource(resource);
    std::string body = Notification("TRANSACTION.SUCCESS", resource);
    Headers headers = Sign(body, PublicKey());
    if (c.wire) c.wire(body, headers);
    const Posted posted = Post(listener->Port(), body, headers);
    EXPECT_EQ(posted.status, c.status);
    const Json answer = Json::parse(posted.body, nullptr, false);
    EXPECT_EQ(answer.value("code", ""), "FAIL") << posted.body;
    EXPECT_THAT(answer.value("message", ""), HasSubstr(c.message));
    const Stored stored = Look(trade_no);
    EXPECT_THAT(stored.marks, ElementsAre("unpayed"));
    EXPECT_EQ(stored.confirmed_by, "");
  }
  EXPECT_THAT(ReadFile(config_.log.errors), HasSubstr("refused (signed, but the signature"));
}

// While a merchant moves from platform certificates to the public key, WeChat Pay signs
// with either: both are taken while both are configured. The certificates are fetched at
// the start, and a notification by a serial not yet known makes them fetched again.
TEST_F(PaymentsV3Test, NotificationsByACertificateAndByThePublicKeyAreBothTakenInAMigration) {
  config_.pay.platform_certificates = true;
  TestServer server(config_);
  const std::unique_ptr<NotifyListener> listener = Listen(server);
  const std::string by_certificate = "M" + UniqueSuffix();
  const std::string by_public_key = "M" + UniqueSuffix();
  AddOrder(by_certificate, "100");
  AddOrder(by_public_key, "100");
  EXPECT_EQ(PostUntilTaken(listener->Port(),
                           Notification("TRANSACTION.SUCCESS", Transaction(by_certificate, 100)),
                           Platform())
                .status,
            204);
  const std::string body = Notification("TRANSACTION.SUCCESS", Transaction(by_public_key, 100));
  EXPECT_EQ(Post(listener->Port(), body, Sign(body, PublicKey())).status, 204);
  EXPECT_THAT(Look(by_certificate).marks, ElementsAre("payed"));
  EXPECT_THAT(Look(by_public_key).marks, ElementsAre("payed"));
}

TEST_F(PaymentsV3Test, RefundNotificationsEndTheRefund) {
  TestServer server(config_);
  const std::unique_ptr<NotifyListener> listener = Listen(server);
  const auto refunding = [&](const std::string& state) {
    const std::string trade_no = "F" + UniqueSuffix();
    AddOrder(trade_no, "100");
    testing::OpenTestSession("sporters")
        .Execute("UPDATE payment SET fee_paid = 100, confirmed_by = 'notify', refund_state = ? "
                 "WHERE TradeNo = ?",
                 {state, trade_no});
    return trade_no;
  };
  const auto refund_notice = [&](const std::string& trade_no, const std::string& status,
                                 const std::string& refund_no, long long refunded) {
    const Json resource = {{"mchid", config_.pay.merchant_id},
                           {"transaction_id", "4200001234"},
                           {"out_trade_no", trade_no},
                           {"refund_id", "5030000" + UniqueSuffix()},
                           {"out_refund_no", refund_no},
                           {"refund_status", status},
                           {"success_time", "2026-12-13T10:15:00+08:00"},
                           {"amount", {{"total", 100}, {"refund", refunded}}}};
    const std::string body = Notification("REFUND." + status, resource, "refund");
    return Post(listener->Port(), body, Sign(body, PublicKey()));
  };
  const struct {
    const char* what;
    std::string before, status;
    bool own_number;
    long long refunded;
    int answer;
    std::string after;
  } cases[] = {
      {"paid back", "accepted", "SUCCESS", true, 100, 204, "refunded"},
      {"before the round heard it was accepted", "failed", "SUCCESS", true, 100, 204, "refunded"},
      {"the payer's account refused it", "accepted", "ABNORMAL", true, 100, 204, "change"},
      {"closed", "accepted", "CLOSED", true, 100, 204, "closed"},
      {"told again", "refunded", "SUCCESS", true, 100, 204, "refunded"},
      {"a refund not asked for here", "accepted", "SUCCESS", false, 100, 204, "accepted"},
      {"another amount", "accepted", "SUCCESS", true, 50, 400, "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trade_no = refunding(c.before);
    const Posted posted = refund_notice(trade_no, c.status,
                                        c.own_number ? "R" + trade_no : "M" + trade_no, c.refunded);
    EXPECT_EQ(posted.status, c.answer) << posted.body;
    EXPECT_EQ(Look(trade_no).refund_state, c.after);
  }
  EXPECT_THAT(ReadFile(config_.log.errors), HasSubstr("refund ABNORMAL; pay it back through"));
}

// A merchant switches to v3 with v2 orders still open: those are asked about (and their
// v2 notifications taken) under v2 with the merchant key, the new ones under v3.
TEST_F(PaymentsV3Test, ASwitchFromV2ToV3KeepsConfirmingTheOrdersOfV2) {
  Config before = config_;
  before.pay.api = "v2";
  const std::string v2_order = PlacedOrder(before);
  AddOrder(v2_order, "100", "v2");
  const std::string v2_notified = "S" + UniqueSuffix();
  AddOrder(v2_notified, "100", "v2");
  const std::string v3_order = PlacedOrder(config_);
  AddOrder(v3_order, "100", "v3");

  TestServer server(config_);
  const std::unique_ptr<NotifyListener> listener = Listen(server);
  for (const std::string& trade_no : {v2_order, v3_order}) {
    testing::Get(server.Port(), "/protocoltradeno?TradeNo=" + trade_no);
    EXPECT_THAT(Look(trade_no).marks, ElementsAre("payed")) << trade_no;
  }
  EXPECT_THAT(Fake().QueriedApps(v2_order), ElementsAre(FakeApps().app_in.id));
  int v3_queries = 0;
  for (const FakeRequest& request : Fake().Requests()) {
    v3_queries += request.path == "/v3/pay/transactions/out-trade-no/" + v3_order;
  }
  EXPECT_EQ(v3_queries, 1);

  // The v2 notification of an order placed before the switch still counts.
  std::map<std::string, std::string> fields = {
      {"appid", FakeApps().app_in.id}, {"mch_id", config_.pay.merchant_id},
      {"nonce_str", "n" + UniqueSuffix()}, {"out_trade_no", v2_notified},
      {"result_code", "SUCCESS"}, {"return_code", "SUCCESS"}, {"time_end", "20261213101500"},
      {"total_fee", "100"}, {"transaction_id", "4200001"}};
  std::string text;
  for (const auto& [name, value] : fields) text += name + "=" + value + "&";
  fields["sign"] = testing::Md5UpperHex(text + "key=" + config_.pay.merchant_key);
  std::string xml = "<xml>";
  for (const auto& [name, value] : fields) xml += "<" + name + ">" + value + "</" + name + ">";
  xml += "</xml>";
  httplib::Client client("127.0.0.1", listener->Port());
  httplib::Result result = client.Post("/wxpay/pay.php", xml + "", "text/xml");
  ASSERT_TRUE(result);
  EXPECT_THAT(result->body, HasSubstr("SUCCESS"));
  EXPECT_THAT(Look(v2_notified).marks, ElementsAre("payed"));

  // Without the merchant key a v2 order can no longer be asked about; v3 ones still can.
  Config without = config_;
  without.pay.merchant_key.clear();
  const std::string stranded = PlacedOrder(before);
  AddOrder(stranded, "100", "v2");
  const std::string fresh = PlacedOrder(config_);
  AddOrder(fresh, "100", "v3");
  TestServer keyless(without);
  for (const std::string& trade_no : {stranded, fresh}) {
    testing::Get(keyless.Port(), "/protocoltradeno?TradeNo=" + trade_no);
  }
  EXPECT_THAT(Look(stranded).marks, ElementsAre("unpayed"));
  EXPECT_THAT(Fake().QueriedApps(stranded), ElementsAre());
  EXPECT_THAT(Look(fresh).marks, ElementsAre("payed"));
}

// Reconciliation under v3 on a copy of the tables: a paid order is confirmed; one whose
// answer comes with a forged signature is not, nor by the confirmation word.
TEST_F(PaymentsV3Test, ReconciliationAndTheConfirmationWordBelieveOnlySignedAnswers) {
  testing::ScratchDatabase scratch;
  database_ = scratch.Name();
  const std::string paid = PlacedOrder(config_);
  AddOrder(paid, "100");
  const std::string forged = PlacedOrder(config_, "FORGE" + UniqueSuffix());
  AddOrder(forged, "100");

  TestServer server(config_);
  Reconciler reconciler(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                        server.Databases(), server.State().log, database_);
  const ReconcileRound round = reconciler.RunRound();
  EXPECT_EQ(round.skipped, "");
  EXPECT_EQ(round.asked, 2);
  EXPECT_EQ(round.paid, 1);
  const Stored confirmed = Look(paid);
  EXPECT_THAT(confirmed.marks, ElementsAre("payed"));
  EXPECT_EQ(confirmed.confirmed_by, "query");
  EXPECT_EQ(confirmed.api, "v3");
  EXPECT_THAT(Look(forged).marks, ElementsAre("unpayed"));

  database_ = "sporters";
  const std::string word = PlacedOrder(config_, "FORGE" + UniqueSuffix());
  AddOrder(word, "100");
  testing::Get(server.Port(), "/protocoltradeno?TradeNo=" + word);
  EXPECT_THAT(Look(word).marks, ElementsAre("unpayed"));
}

}  // namespace
}  // namespace ludora
