// Kept connections to WeChat, against the local WeChat services over real TLS: logins,
// order queries and orders reuse the connections earlier calls (of any thread) left
// open, counted as TLS handshakes at the fake; a kept connection never lets a call skip
// verification; and a kept connection that breaks under a request is replaced for a
// login or a query but never carries an order twice.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/wechat_fake_suite.h"
#include "wechat/openid_fetch.h"
#include "wechat/order_query.h"
#include "wechat/pay_transport.h"
#include "wechat/pay_xml.h"

namespace ludora::testing {
namespace {

constexpr const char* kLoginPath = "/sns/jscode2session";
constexpr const char* kOrderPath = "/pay/unifiedorder";
constexpr const char* kQueryPath = "/pay/orderquery";

class KeptConnectionsTest : public WeChatFakeSuite {
 protected:
  KeptConnectionsTest() { Fake().Configure(config_); }

  // A code or trade number no other test of the suite uses.
  static std::string Token(const std::string& stem) {
    static std::atomic<int> next = 0;
    return stem + "x" + std::to_string(next++);
  }

  static long Handshakes() { return Fake().TlsStats().handshakes; }

  // The requests the fake received at path whose field name held value.
  static int Seen(const std::string& path, const std::string& name, const std::string& value) {
    int seen = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      auto field = request.fields.find(name);
      seen += request.path == path && field != request.fields.end() && field->second == value;
    }
    return seen;
  }

  // True when the login with code gave the fake's openid for it.
  bool LoginWorks(const Config& config, const std::string& code) const {
    const MiniProgramApp& app = config.wechat.app_in;
    return FetchOpenid(config.wechat, config.tls, app, code) == "o_" + app.id + "_" + code;
  }

  // A trade number holding "PAID" counts as paid at the fake.
  bool QueryWorks(const Config& config, const std::string& trade_no) const {
    return QueryPaidOrder(config.pay, config.tls, config.wechat.app_in.id, trade_no).has_value();
  }

  // Posts a signed unified order for trade_no, as the enrollment does.
  static PayTransfer PlaceOrder(const Config& config, const std::string& trade_no) {
    PayFieldMap order = {{"appid", config.wechat.app_in.id},
                         {"body", "enroll"},
                         {"mch_id", config.pay.merchant_id},
                         {"nonce_str", "n" + trade_no},
                         {"notify_url", "http://localhost/wxpay/pay.php"},
                         {"openid", "oKept"},
                         {"out_trade_no", trade_no},
                         {"spbill_create_ip", "127.0.0.1"},
                         {"total_fee", "100"},
                         {"trade_type", "JSAPI"}};
    order["sign"] = PayFieldsSignature(order, config.pay.merchant_key);
    std::vector<PayField> fields;
    for (const auto& [name, value] : order) fields.push_back({name, value});
    return PostPayXml(config.pay, config.tls, kOrderPath, PayXml(fields), Resend::kNever);
  }

  static bool OrderTaken(const PayTransfer& transfer) {
    std::optional<PayFieldMap> answer = ParsePayXml(transfer.answer);
    return transfer.code == CURLE_OK && answer && (*answer)["result_code"] == "SUCCESS";
  }

  bool OrderWorks(const Config& config, const std::string& trade_no) const {
    return OrderTaken(PlaceOrder(config, trade_no));
  }

  Config config_;
};

// Each call runs on a thread of its own, as calls of different workers do, so a kept
// connection has to pass from one thread to the next.
TEST_F(KeptConnectionsTest, CallsInARowShareOneConnectionAcrossThreads) {
  constexpr int kCalls = 20;
  struct Case {
    const char* what;
    std::function<bool(const std::string& token)> call;
  };
  const Case cases[] = {
      {"login", [&](const std::string& t) { return LoginWorks(config_, Token("seq" + t)); }},
      {"order query",
       [&](const std::string& t) { return QueryWorks(config_, Token("TSEQPAID" + t)); }},
      {"unified order",
       [&](const std::string& t) { return OrderWorks(config_, Token("TSEQ" + t)); }},
  };
  for (const Case& c : cases) {
    const FakeTlsStats before = Fake().TlsStats();
    for (int i = 0; i < kCalls; ++i) {
      bool worked = false;
      std::thread([&] { worked = c.call(std::to_string(i)); }).join();
      EXPECT_TRUE(worked) << c.what << " call " << i;
    }
    const FakeTlsStats after = Fake().TlsStats();
    // One new connection at most, and one more should the fake have timed out an idle
    // one on a slow machine; never one per call.
    EXPECT_LE(after.handshakes - before.handshakes, 2) << c.what;
    // A new connection is a full handshake: the login server's certificate demand comes
    // in one.
    EXPECT_EQ(after.resumed, before.resumed) << c.what;
  }
}

TEST_F(KeptConnectionsTest, ManyThreadsAtOnceStayCorrectOnFewConnections) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  const long before = Handshakes();
  std::vector<std::string> trades[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string token = Token("par" + std::to_string(t) + "r" + std::to_string(round));
        EXPECT_TRUE(LoginWorks(config_, token)) << token;
        EXPECT_TRUE(QueryWorks(config_, "T" + token + "PAID")) << token;
        EXPECT_TRUE(OrderWorks(config_, "T" + token)) << token;
        trades[t].push_back("T" + token);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A thread holds one login and one payment connection at a time, so at most that many
  // are open at once. The fake drops a connection idle for 2 s, which a thread stalled by
  // a loaded machine or a sanitizer does reach now and then: each such stall costs one
  // more handshake. Without reuse there would be one per call (240).
  EXPECT_LE(Handshakes() - before, 6 * kThreads);
  for (const auto& list : trades) {
    for (const std::string& trade : list) {
      EXPECT_EQ(Seen(kOrderPath, "out_trade_no", trade), 1) << trade;
    }
  }
}

// Kept connections to the fake were verified under the test CA; a call that does not
// trust that CA must not ride on them.
TEST_F(KeptConnectionsTest, AKeptConnectionNeverSkipsVerification) {
  ASSERT_TRUE(LoginWorks(config_, Token("trusted")));
  ASSERT_TRUE(QueryWorks(config_, Token("TTRUSTEDPAID")));
  TempDir other;
  const TestCertificate other_ca = MakeTestCa(other.Path(), "other-ca");
  struct Case {
    const char* what;
    std::string ca_file;
  };
  const Case cases[] = {
      {"another CA", other_ca.cert_file},
      {"the system store only", ""},
  };
  for (const Case& c : cases) {
    Config untrusting = config_;
    untrusting.tls.ca_file = c.ca_file;
    const std::string code = Token("untrusted");
    const std::string trade = Token("TUNTRUSTEDPAID");
    EXPECT_EQ(FetchOpenid(untrusting.wechat, untrusting.tls, untrusting.wechat.app_in, code), "")
        << c.what;
    EXPECT_FALSE(QueryWorks(untrusting, trade)) << c.what;
    EXPECT_EQ(PlaceOrder(untrusting, trade).code, CURLE_PEER_FAILED_VERIFICATION) << c.what;
    EXPECT_EQ(Seen(kLoginPath, "js_code", code), 0) << c.what;
    EXPECT_EQ(Seen(kQueryPath, "out_trade_no", trade), 0) << c.what;
    EXPECT_EQ(Seen(kOrderPath, "out_trade_no", trade), 0) << c.what;
  }
}

// The fake cuts the connection of the first request carrying a marker after reading it
// whole: with no answer at all (libcurl would send the request again by itself), or after
// half an answer (libcurl would give up). Each call first leaves a kept connection, so
// the cut request goes on it.
TEST_F(KeptConnectionsTest, ABrokenKeptConnectionIsReplacedExceptForAnOrder) {
  for (const std::string marker : {"HANGUP", "HALFANSWER"}) {
    SCOPED_TRACE(marker);

    ASSERT_TRUE(LoginWorks(config_, Token("warm")));
    FakeTlsStats before = Fake().TlsStats();
    const std::string code = Token(marker);
    EXPECT_TRUE(LoginWorks(config_, code));
    EXPECT_EQ(Seen(kLoginPath, "js_code", code), 2);
    FakeTlsStats after = Fake().TlsStats();
    EXPECT_EQ(after.handshakes - before.handshakes, 1);
    EXPECT_EQ(after.resumed, before.resumed) << "the fresh login connection resumed a session";

    ASSERT_TRUE(QueryWorks(config_, Token("TWARMPAID")));
    before = Fake().TlsStats();
    const std::string query = Token("T" + marker + "PAID");
    EXPECT_TRUE(QueryWorks(config_, query));
    EXPECT_EQ(Seen(kQueryPath, "out_trade_no", query), 2);
    EXPECT_EQ(Fake().TlsStats().handshakes - before.handshakes, 1);

    ASSERT_TRUE(QueryWorks(config_, Token("TWARMPAID")));
    const std::string order = Token("T" + marker);
    const PayTransfer placed = PlaceOrder(config_, order);
    EXPECT_NE(placed.code, CURLE_OK);
    EXPECT_EQ(placed.answer, "");
    EXPECT_EQ(Seen(kOrderPath, "out_trade_no", order), 1);

    // The pool is fit for the next order.
    EXPECT_TRUE(OrderWorks(config_, Token("TAFTER")));
  }
}

}  // namespace
}  // namespace ludora::testing
