// API v3's calls as the server makes them, through the one client every layer above asks
// (PayClient), against the local WeChat Pay over real TLS with payments held until the
// pay step: the order and its query, the close, the refund and its query, each reading
// into the struct its v2 call reads into; answers with a bad signature, or by a key not
// known, not used; requests whose Authorization WeChat Pay would not take turned away; and
// the platform certificates fetched when an answer names one, for a merchant on them or
// migrating to the public key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/held_payments_suite.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/wechat_fake.h"
#include "wechat/pay_client.h"
#include "wechat/https_transfer.h"
#include "wechat/pay_v3_call.h"
#include "wechat/pay_v3_certificates.h"
#include "wechat/pay_v3_orders.h"

namespace ludora::testing {
namespace {

class PayV3CallsTest : public HeldPaymentsSuite {
 protected:
  PayV3CallsTest() {
    Fake().Configure(config_);
    config_.pay.api = "v3";
    pay_ = std::make_unique<PayClient>(config_.pay, config_.tls);
  }

  const std::string& App() const { return config_.wechat.app_in.id; }

  // Places an unpaid order of 100 fen under app_in; the prepay id ("" when refused).
  std::string Place(const std::string& trade_no, const Config* config = nullptr) {
    const Config& with = config != nullptr ? *config : config_;
    PayClient pay(with.pay, with.tls);
    return PlaceJsapiOrderV3(with.pay, with.tls, *pay.V3(), {App(), "oCalls", trade_no, "100", ""})
        .prepay_id;
  }

  ::testing::AssertionResult PlaceAndPay(const std::string& trade_no) {
    if (Place(trade_no).empty() && trade_no.find("FORGE") == std::string::npos &&
        trade_no.find("SIGN") == std::string::npos) {
      return ::testing::AssertionFailure() << trade_no << " not placed";
    }
    return PayStep(trade_no);
  }

  RefundResult Refund(const std::string& trade_no, const std::string& refund_no,
                      int64_t refund_fee = 100) {
    return pay_->RequestRefund(PayApi::kV3, {App(), trade_no, refund_no, 100, refund_fee});
  }

  // The requests the fake received at path naming value in field.
  static int Requests(const std::string& path, const std::string& field, const std::string& value) {
    int seen = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      const auto found = request.fields.find(field);
      seen += request.path == path && found != request.fields.end() && found->second == value;
    }
    return seen;
  }

  Config config_;
  std::unique_ptr<PayClient> pay_;
};

TEST_F(PayV3CallsTest, AnOrderIsPlacedSignedAndItsPrepayIdTakenOnlyFromASignedAnswer) {
  const std::string trade_no = Token("TORDER");
  EXPECT_TRUE(std::regex_match(Place(trade_no), std::regex("wx[0-9]{14}[0-9a-f]{20}")));
  const std::vector<FakeRequest> requests = Fake().Requests();
  const auto order = std::find_if(requests.begin(), requests.end(), [&](const FakeRequest& r) {
    return r.path == "/v3/pay/transactions/jsapi" && r.fields.count("out_trade_no") &&
           r.fields.at("out_trade_no") == trade_no;
  });
  ASSERT_NE(order, requests.end());
  EXPECT_EQ(order->fields.at("amount.total"), "100");
  EXPECT_EQ(order->fields.at("notify_url"), "https://localhost/wxpay/notify-v3");
  EXPECT_EQ(order->fields.at("mchid"), config_.pay.merchant_id);
  // An answer whose signature does not check out yields no prepay id, and neither does one
  // signed by a key this merchant does not know of (no platform certificates here).
  EXPECT_EQ(Place(Token("TFORGE")), "");
  EXPECT_EQ(Place(Token("TSIGNPLATFORM")), "");
  // A refusal reads as one.
  PayClient pay(config_.pay, config_.tls);
  const V3PlacedOrder refused = PlaceJsapiOrderV3(config_.pay, config_.tls, *pay.V3(),
                                                  {App(), "oREFUSE", Token("TNO"), "100", ""});
  EXPECT_EQ(refused.prepay_id, "");
  EXPECT_NE(refused.problem.find("HTTP 403 NOAUTH"), std::string::npos) << refused.problem;
}

TEST_F(PayV3CallsTest, WeChatPayTakesOnlyAProperlySignedRequest) {
  TempDir other;
  const TestCertificate stranger = MakeRsaKeyPair(other.Path(), "stranger");
  struct Case {
    const char* what;
    void (*change)(Config&, const std::string& key);
  };
  const Case cases[] = {
      {"another merchant key", [](Config& c, const std::string& key) {
         c.pay.merchant_private_key_file = key;
       }},
      {"another certificate's serial",
       [](Config& c, const std::string&) { c.pay.merchant_serial = "0A0B0C"; }},
      {"another merchant", [](Config& c, const std::string&) { c.pay.merchant_id = "1900000001"; }},
  };
  // A signature made 6 minutes ago, or over another path than the one sent.
  for (const auto& [when, signed_path] :
       {std::pair{std::time(nullptr) - 360, std::string("/v3/certificates")},
        std::pair{std::time(nullptr), std::string("/v3/certificates?x=1")}}) {
    const std::string timestamp = std::to_string(static_cast<long long>(when));
    HttpsRequest request;
    request.url = config_.pay.api_base + "/v3/certificates";
    request.headers = {"Authorization: " + V3Authorization(*pay_->V3(), config_.pay.merchant_id,
                                                           "GET", signed_path, timestamp,
                                                           "nonce1234", ""),
                       "User-Agent: test"};
    const HttpsAnswer answer = TransferHttps(request, config_.tls);
    EXPECT_EQ(answer.status, 401) << signed_path;
    EXPECT_NE(answer.body.find("SIGN_ERROR"), std::string::npos) << answer.body;
  }
  for (const Case& c : cases) {
    Config changed = config_;
    changed.pay.client_cert_file.clear();  // its serial no longer matches on purpose
    changed.pay.client_key_file.clear();
    c.change(changed, stranger.key_file);
    PayClient pay(changed.pay, changed.tls);
    ASSERT_NE(pay.V3(), nullptr) << c.what << ": " << pay.Unavailable(PayApi::kV3);
    const OrderState state = pay.QueryOrder(PayApi::kV3, App(), Token("TANY"));
    EXPECT_EQ(state.state, OrderState::kFailed) << c.what;
    EXPECT_NE(state.problem.find("HTTP 401 SIGN_ERROR"), std::string::npos)
        << c.what << ": " << state.problem;
  }
}

TEST_F(PayV3CallsTest, OrderStateAndCloseSayWhereATradeStands) {
  const std::string unpaid = Token("TPENDING");
  const std::string paid = Token("TSETTLED");
  const std::string closed = Token("TCLOSED");
  const std::string forged = Token("TFORGE");
  ASSERT_FALSE(Place(unpaid).empty());
  ASSERT_TRUE(PlaceAndPay(paid));
  ASSERT_FALSE(Place(closed).empty());
  ASSERT_TRUE(PlaceAndPay(forged));
  EXPECT_EQ(pay_->CloseOrder(PayApi::kV3, App(), closed).result, OrderClose::kClosed);
  EXPECT_EQ(pay_->CloseOrder(PayApi::kV3, App(), closed).result, OrderClose::kClosed);
  EXPECT_EQ(pay_->CloseOrder(PayApi::kV3, App(), paid).result, OrderClose::kPaid);
  EXPECT_EQ(pay_->CloseOrder(PayApi::kV3, App(), Token("TNEVER")).result, OrderClose::kFailed);
  EXPECT_EQ(pay_->CloseOrder(PayApi::kV3, App(), forged).result, OrderClose::kFailed);
  EXPECT_FALSE(PayStep(closed));
  const struct {
    std::string trade_no, app;
    OrderState::State state;
  } cases[] = {
      {unpaid, App(), OrderState::kNotPaid},
      {paid, App(), OrderState::kPaid},
      {closed, App(), OrderState::kClosed},
      {Token("TNEVER"), App(), OrderState::kNotFound},
      // The answer is about app_in's trade: it says nothing of app_3's.
      {paid, config_.wechat.app_3.id, OrderState::kFailed},
      {forged, App(), OrderState::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trade_no + " under " + c.app);
    const OrderState state = pay_->QueryOrder(PayApi::kV3, c.app, c.trade_no);
    EXPECT_EQ(state.state, c.state) << state.problem;
    EXPECT_EQ(pay_->QueryPaidOrder(PayApi::kV3, c.app, c.trade_no).has_value(),
              c.state == OrderState::kPaid);
  }
  const std::optional<PaidOrder> read = pay_->QueryPaidOrder(PayApi::kV3, App(), paid);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->total_fee, "100");
  EXPECT_EQ(read->appid, App());
  EXPECT_TRUE(std::regex_match(read->transaction_id, std::regex("42[0-9]{26}")));
  EXPECT_TRUE(std::regex_match(read->time_end, std::regex("20[0-9]{12}")));
}

TEST_F(PayV3CallsTest, ARefundIsMadeOnceAndFollowedToItsEnd) {
  const std::string paid = Token("TSETTLED");
  const std::string unpaid = Token("TPENDING");
  const std::string failing = Token("TREFUNDFAIL1");
  ASSERT_TRUE(PlaceAndPay(paid));
  ASSERT_FALSE(Place(unpaid).empty());
  ASSERT_TRUE(PlaceAndPay(failing));
  const struct {
    std::string what, trade_no, refund_no;
    RefundResult::Outcome outcome;
    std::string err_code;
  } cases[] = {
      {"a paid fee", paid, "R" + paid, RefundResult::kAccepted, ""},
      {"the same refund again", paid, "R" + paid, RefundResult::kAccepted, ""},
      {"an unpaid trade", unpaid, "R" + unpaid, RefundResult::kRefused, "INVALID_REQUEST"},
      {"a trade never placed", Token("TNEVER"), Token("RNEVER"), RefundResult::kRefused,
       "RESOURCE_NOT_EXISTS"},
      {"a failure at WeChat Pay", failing, "R" + failing, RefundResult::kRefused, "SYSTEM_ERROR"},
      {"then the retry", failing, "R" + failing, RefundResult::kAccepted, ""},
  };
  std::string first_id;
  for (const auto& c : cases) {
    const RefundResult result = Refund(c.trade_no, c.refund_no);
    SCOPED_TRACE(c.what + ": " + result.detail);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.err_code, c.err_code);
    if (c.trade_no == paid) {
      if (first_id.empty()) first_id = result.refund_id;
      EXPECT_EQ(result.refund_id, first_id);
    }
  }
  // No client certificate is needed under v3.
  EXPECT_EQ(Requests("/v3/refund/domestic/refunds", "out_refund_no", "R" + paid), 2);

  for (const auto& [stem, end] : {std::pair{"TDONE", RefundState::kSuccess},
                                  std::pair{"TREFUNDCHANGE", RefundState::kChange},
                                  std::pair{"TREFUNDCLOSE", RefundState::kClosed}}) {
    const std::string trade_no = Token(stem);
    ASSERT_TRUE(PlaceAndPay(trade_no));
    ASSERT_EQ(Refund(trade_no, "R" + trade_no).outcome, RefundResult::kAccepted);
    const RefundState first = pay_->QueryRefund(PayApi::kV3, App(), "R" + trade_no);
    EXPECT_EQ(first.status, RefundState::kProcessing) << first.problem;
    EXPECT_EQ(first.refund_fee, "100");
    const RefundState later = pay_->QueryRefund(PayApi::kV3, App(), "R" + trade_no);
    EXPECT_EQ(later.status, end) << stem << ": " << later.problem;
  }
  EXPECT_EQ(pay_->QueryRefund(PayApi::kV3, App(), Token("RNEVER")).status, RefundState::kNotFound);
}

TEST_F(PayV3CallsTest, WithoutItsKeysAnApiSendsNothing) {
  Config v2_only = config_;
  v2_only.pay.v3_key.clear();
  v2_only.pay.merchant_key.clear();
  PayClient pay(v2_only.pay, v2_only.tls);
  const std::string trade_no = Token("TUNSENT");
  for (const PayApi api : {PayApi::kV2, PayApi::kV3}) {
    const OrderState state = pay.QueryOrder(api, App(), trade_no);
    EXPECT_EQ(state.state, OrderState::kFailed);
    EXPECT_EQ(state.problem, pay.Unavailable(api));
    EXPECT_FALSE(state.problem.empty());
  }
  EXPECT_EQ(Requests("/v3/pay/transactions/out-trade-no/" + trade_no, "out_trade_no", trade_no) +
                Requests("/pay/orderquery", "out_trade_no", trade_no),
            0);
}

// An old merchant verifies with platform certificates only; a migrating one with both.
// Either fetches them when an answer names a serial not known yet, and only as WeChat Pay
// sealed them under the APIv3 key.
TEST_F(PayV3CallsTest, PlatformCertificatesAreFetchedWhenAnAnswerNamesOne) {
  const std::string by_platform = Token("TSIGNPLATFORM");
  ASSERT_TRUE(PlaceAndPay(by_platform));
  for (const bool public_key_too : {false, true}) {
    SCOPED_TRACE(public_key_too ? "migrating" : "platform certificates only");
    Config config = config_;
    config.pay.platform_certificates = true;
    if (!public_key_too) {
      config.pay.wechatpay_public_key_file.clear();
      config.pay.wechatpay_public_key_id.clear();
    }
    PayClient pay(config.pay, config.tls);
    ASSERT_TRUE(pay.V3()->WantsPlatformCertificates());
    EXPECT_EQ(pay.QueryOrder(PayApi::kV3, App(), by_platform).state, OrderState::kPaid);
    EXPECT_EQ(pay.V3()->CertificateSerials(std::time(nullptr)).size(), 1u);
  }
  // Without a public key, an answer signed by it is by a key not known.
  Config old = config_;
  old.pay.wechatpay_public_key_file.clear();
  old.pay.wechatpay_public_key_id.clear();
  PayClient pay(old.pay, old.tls);
  const std::string by_public_key = Token("TSIGNPUBKEY");
  ASSERT_TRUE(PlaceAndPay(by_public_key));
  const OrderState state = pay.QueryOrder(PayApi::kV3, App(), by_public_key);
  EXPECT_EQ(state.state, OrderState::kFailed);
  EXPECT_NE(state.problem.find("signed by a key not known here"), std::string::npos)
      << state.problem;

  // Under another APIv3 key the certificates do not open: none is taken.
  Config wrong = old;
  wrong.pay.v3_key = "0000000000000000ffffffffffffffff";
  PayClient wrong_pay(wrong.pay, wrong.tls);
  PayV3KeyProblem problem;
  std::unique_ptr<PayV3Keys> keys = PayV3Keys::Load(wrong.pay, &problem);
  ASSERT_TRUE(keys) << problem.problem;
  const CertificateFetch fetch = FetchPlatformCertificates(wrong.pay, wrong.tls, *keys);
  EXPECT_FALSE(fetch.ok);
  EXPECT_NE(fetch.problem.find("does not open under the APIv3 key"), std::string::npos)
      << fetch.problem;
  EXPECT_TRUE(keys->CertificateSerials(std::time(nullptr)).empty());
}

}  // namespace
}  // namespace ludora::testing
