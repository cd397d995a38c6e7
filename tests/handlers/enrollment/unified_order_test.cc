// The unified order: its exact wire form, and the whole placement against the local
// WeChat Pay service, which checks the signature as WeChat Pay does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "app/config.h"
#include "handlers/enrollment/unified_order.h"
#include "support/md5_hex.h"
#include "support/wechat_fake_suite.h"
#include "wechat/pay_v3_crypto.h"
#include "wechat/pay_xml.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;
using testing::Md5UpperHex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(UnifiedOrderFieldsTest, SignatureTextAndBodyAreByteForByte) {
  Config config = DefaultConfig("/tmp");
  config.pay.merchant_key = "0123456789abcdefghijklmnopqrstuv";
  const std::string nonce = "abcdefghijklmnopqrstuvwxyz012345";
  const std::string trade_no = "20240102030405006ABCDEFGHIJKLMNO";
  const std::string body_start =
      "<xml><appid>wx71d4a6e08f3c92b5</appid><body>enroll</body><mch_id>1590274316</mch_id>"
      "<nonce_str>abcdefghijklmnopqrstuvwxyz012345</nonce_str>"
      "<notify_url>http://localhost/wxpay/pay.php</notify_url><openid>";
  const std::string body_middle =
      "</openid><out_trade_no>20240102030405006ABCDEFGHIJKLMNO</out_trade_no>"
      "<spbill_create_ip>127.0.0.1</spbill_create_ip><total_fee>100</total_fee>"
      "<trade_type>JSAPI</trade_type><sign>";
  // Digests of the signature texts by md5sum; an empty openid stays in the text as
  // "openid=&".
  struct Case {
    std::string openid;
    std::string sign;
  };
  const Case cases[] = {{"o_1", "AFA299D7E9213966138EC42666CDBE53"},
                        {"", "32331D0A4A5577DA2A043F73D7C745EA"}};
  for (const Case& c : cases) {
    const std::string xml = PayXml(
        UnifiedOrderFields(config.pay, "wx71d4a6e08f3c92b5", c.openid, "100", nonce, trade_no));
    EXPECT_EQ(xml, body_start + c.openid + body_middle + c.sign + "</sign></xml>");
  }
}

// time_expire is China time (UTC+8, no daylight saving), never within 6 minutes.
TEST(UnifiedOrderFieldsTest, TheOrderExpiresWithTheHoldButNeverWithinSixMinutes) {
  const std::time_t new_year_utc = 1735689600;  // 2025-01-01 00:00:00 UTC
  const struct {
    int hold_s;
    const char* expiry;
  } cases[] = {
      {1800, "20250101083000"},
      {60, "20250101080600"},  // WeChat Pay refuses an order expiring within 5 minutes
      {360, "20250101080600"},
      {2 * 86400, "20250103080000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderExpiry(new_year_utc, c.hold_s), c.expiry) << c.hold_s;
  }

  // Signed in its place among the fields, by name.
  Config config = DefaultConfig("/tmp");
  std::string names;
  for (const PayField& field : UnifiedOrderFields(config.pay, "wx1", "o_1", "100", "n", "t",
                                                  "20250101083000")) {
    names += field.name + " ";
  }
  EXPECT_EQ(names,
            "appid body mch_id nonce_str notify_url openid out_trade_no spbill_create_ip "
            "time_expire total_fee trade_type sign ");
}

// One local WeChat Pay for the suite; every order draws its own trade number.
class UnifiedOrderTest : public testing::WeChatFakeSuite {
 protected:
  void SetUp() override { Fake().Configure(config_); }

  // Places an order and returns what it wrote to standard output.
  std::string Place(const std::string& app_id, const std::string& openid,
                    PaymentParameters* payment) {
    ::testing::internal::CaptureStdout();
    *payment = PlaceUnifiedOrder(config_.pay, config_.tls, app_id, openid, "100");
    return ::testing::internal::GetCapturedStdout();
  }

  // The orders the fake received for out_trade_no.
  static std::vector<FakeRequest> OrdersFor(const std::string& out_trade_no) {
    std::vector<FakeRequest> orders;
    for (const FakeRequest& request : Fake().Requests()) {
      if (request.path == "/pay/unifiedorder" && request.fields.count("out_trade_no") &&
          request.fields.at("out_trade_no") == out_trade_no) {
        orders.push_back(request);
      }
    }
    return orders;
  }

  Config config_ = DefaultConfig("/tmp");
};

TEST_F(UnifiedOrderTest, AcceptedOrderGivesAPrepayIdAndASignedPayment) {
  const std::string app_id = FakeApps().app_3.id;
  const std::time_t before = std::time(nullptr);
  PaymentParameters payment;
  const std::string out = Place(app_id, "o_user_1", &payment);
  const std::time_t after = std::time(nullptr);

  // The fake only hands out a prepay id for an order whose signature it accepted.
  EXPECT_THAT(payment.prepay_id, StartsWith("wx"));
  std::vector<FakeRequest> orders = OrdersFor(payment.out_trade_no);
  ASSERT_EQ(orders.size(), 1u);
  const std::map<std::string, std::string>& fields = orders[0].fields;
  EXPECT_EQ(fields.at("appid"), app_id);
  EXPECT_EQ(fields.at("mch_id"), FakeApps().merchant_id);
  EXPECT_EQ(fields.at("openid"), "o_user_1");
  EXPECT_EQ(fields.at("nonce_str"), payment.nonce_str);
  EXPECT_EQ(fields.at("total_fee"), "100");
  EXPECT_EQ(fields.at("trade_type"), "JSAPI");

  const long long stamp = std::stoll(payment.time_stamp);
  EXPECT_EQ(payment.time_stamp, std::to_string(stamp));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(payment.paysign,
            Md5UpperHex("appId=" + app_id + "&nonceStr=" + payment.nonce_str +
                        "&package=prepay_id=" + payment.prepay_id +
                        "&signType=MD5&timeStamp=" + payment.time_stamp +
                        "&key=" + FakeApps().merchant_key));

  EXPECT_THAT(out, StartsWith("curl_easy_perform passed.\nContent:<xml>"));
  EXPECT_THAT(out, HasSubstr(payment.prepay_id));
  EXPECT_THAT(out, Not(HasSubstr(FakeApps().merchant_key)));
}

// An order the service turns down (by its own choice, or for a signature that follows
// the order's rule of keeping the empty openid in the signed text) carries no prepay id.
TEST_F(UnifiedOrderTest, RefusedOrdersGiveNoPrepayId) {
  const struct {
    const char* why;
    std::string app_id;
    std::string openid;
  } cases[] = {
      {"refused", FakeApps().app_in.id, "o_REFUSE"},
      {"unknown app", "wx0000000000000000", "o_user"},
      {"empty openid", FakeApps().app_in.id, ""},
  };
  for (const auto& c : cases) {
    PaymentParameters payment;
    const std::string out = Place(c.app_id, c.openid, &payment);
    EXPECT_EQ(payment.prepay_id, "") << c.why;
    EXPECT_EQ(OrdersFor(payment.out_trade_no).size(), 1u) << c.why;
    EXPECT_THAT(out, StartsWith("curl_easy_perform passed.\nContent:")) << c.why;
    EXPECT_EQ(payment.out_trade_no.size(), 32u) << c.why;
  }
}

TEST_F(UnifiedOrderTest, FailedTransfersGiveNoPrepayIdAndSayWhy) {
  Config untrusted = config_;
  untrusted.tls.ca_file = "";  // the test CA is in no system store
  Config nobody = config_;
  nobody.pay.api_base = "https://127.0.0.1:1";
  const struct {
    const char* why;
    const Config& config;
    std::string line;
  } cases[] = {
      {"untrusted certificate", untrusted, "curl_easy_perform failed. RetCode:60 ErrMsg:"},
      {"nobody listening", nobody, "curl_easy_perform failed. RetCode:7 ErrMsg:"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    PaymentParameters payment =
        PlaceUnifiedOrder(c.config.pay, c.config.tls, FakeApps().app_in.id, "o_1", "1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(payment.prepay_id, "") << c.why;
    EXPECT_THAT(out, StartsWith(c.line)) << c.why;
    EXPECT_THAT(out, HasSubstr("\nContent:\n")) << c.why;
    EXPECT_TRUE(OrdersFor(payment.out_trade_no).empty()) << c.why;
  }
}

// Under v3 the same call places a JSAPI order and signs the payment with the merchant's
// RSA key; a fee API v3 cannot carry as an integer sends nothing.
TEST_F(UnifiedOrderTest, UnderV3TheOrderIsJsonAndThePaymentSignedWithTheMerchantsKey) {
  config_.pay.api = "v3";
  const PayClient pay(config_.pay, config_.tls);
  ::testing::internal::CaptureStdout();
  const PaymentParameters payment = PlaceOrder(pay, FakeApps().app_in.id, "o_user_3", "100", {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(payment.prepay_id, StartsWith("wx"));
  EXPECT_EQ(payment.sign_type, "RSA");
  EXPECT_THAT(out, StartsWith("curl_easy_perform passed.\nContent:{\"prepay_id\":\"" +
                              payment.prepay_id + "\"}"));
  std::string problem;
  const std::optional<CertificateKey> merchant =
      ReadCertificateFile(config_.pay.client_cert_file, &problem);
  ASSERT_TRUE(merchant) << problem;
  const std::optional<std::string> signature = Base64Decode(payment.paysign);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(VerifySha256Rsa(merchant->key.get(),
                              FakeApps().app_in.id + "\n" + payment.time_stamp + "\n" +
                                  payment.nonce_str + "\nprepay_id=" + payment.prepay_id + "\n",
                              *signature));

  size_t orders = 0;
  const auto count_orders = [&orders] {
    orders = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      orders += request.path == "/v3/pay/transactions/jsapi";
    }
    return orders;
  };
  const size_t before = count_orders();
  ::testing::internal::CaptureStdout();
  const PaymentParameters refused = PlaceOrder(pay, FakeApps().app_in.id, "o_user_3", "1.5", {});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(refused.prepay_id, "");
  EXPECT_EQ(count_orders(), before);
}

TEST_F(UnifiedOrderTest, StalledServiceIsGivenUpAfterTheTimeLimit) {
  config_.pay.timeout_s = 2;
  const auto start = std::chrono::steady_clock::now();
  PaymentParameters payment;
  const std::string out = Place(FakeApps().app_zz.id, "o_STALL", &payment);
  // The fake would hold the answer for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(payment.prepay_id, "");
  EXPECT_THAT(out, StartsWith("curl_easy_perform failed. RetCode:28 ErrMsg:"));
}

}  // namespace
}  // namespace ludora
