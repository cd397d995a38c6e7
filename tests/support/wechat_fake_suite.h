// Test fixtures that share one local WeChat service (see wechat_fake.h) among all the
// tests of a suite: starting it takes a certificate and a child process, too slow to
// repeat for every test. Tests of such a suite tell their requests apart by trade
// numbers and codes of their own, never by counting on an empty request log.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "config/config.h"
#include "support/temp_dir.h"
#include "support/wechat_fake.h"

namespace ludora::testing {

// Starts the fake before the suite's first test and stops it after its last. It speaks
// both APIs (v3's answers signed by its WeChat Pay public key); Configure points a
// configuration at both, pay.api choosing which places orders.
class WeChatFakeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // The suite's fake. Throws std::runtime_error when it did not start.
  static WeChatFake& Fake();

 private:
  static inline std::unique_ptr<TempDir> fake_dir_;
  static inline std::unique_ptr<WeChatFake> fake_;
};

// Suites that run each test under both WeChat Pay APIs take the API as their parameter:
//   INSTANTIATE_TEST_SUITE_P(PayApi, HoldsTest, PayApis(), PayApiTestName);
// names them ".../v2" and ".../v3", which the sanitizer builds filter on (they run the v3
// ones: tests/CMakeLists.txt).
::testing::internal::ParamGenerator<std::string> PayApis();
std::string PayApiTestName(const ::testing::TestParamInfo<std::string>& info);

// For handlers that talk to both the private MariaDB and WeChat: config_ is a test
// configuration whose databases are the private MariaDB's and whose WeChat and WeChat Pay
// are the suite's fake. Start a TestServer with it.
class WeChatDbTest : public WeChatFakeSuite {
 protected:
  WeChatDbTest();

  TempDir dir_;
  Config config_;
};

// A WeChatDbTest run under each API: config_.pay.api is its parameter.
class WeChatDbApiTest : public WeChatDbTest, public ::testing::WithParamInterface<std::string> {
 protected:
  WeChatDbApiTest() { config_.pay.api = GetParam(); }
  bool V3() const { return GetParam() == "v3"; }

  // The orders' path at the fake, and the names of an order's fields in its request log.
  const char* OrderPath() const {
    return V3() ? "/v3/pay/transactions/jsapi" : "/pay/unifiedorder";
  }
  const char* OpenidField() const { return V3() ? "payer.openid" : "openid"; }
  const char* FeeField() const { return V3() ? "amount.total" : "total_fee"; }
  // The signType and paysign the mini-program is handed for a prepay id, worked out here
  // from WeChat Pay's published rules: under v2 MD5 over the sorted fields and the
  // merchant key, under v3 the merchant key's RSA-SHA256 over
  // "appid\ntimeStamp\nnonceStr\nprepay_id=...\n".
  const char* SignType() const { return V3() ? "RSA" : "MD5"; }
  std::string Paysign(const std::string& app_id, const std::string& time_stamp,
                      const std::string& nonce, const std::string& prepay_id) const;
};

}  // namespace ludora::testing
