// One local WeChat service per test suite, and the configuration that points the server
// at it and at the private MariaDB.
#include "support/wechat_fake_suite.h"

#include <stdexcept>

#include "support/md5_hex.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "wechat/pay_v3_crypto.h"

namespace ludora::testing {

void WeChatFakeSuite::SetUpTestSuite() {
  fake_dir_ = std::make_unique<TempDir>();
  // It speaks both APIs: a suite may run its tests under either.
  fake_ = std::make_unique<WeChatFake>(fake_dir_->Path(), std::vector<std::string>{},
                                       FakeV3{true});
}

void WeChatFakeSuite::TearDownTestSuite() {
  fake_.reset();  // the fake's files live in fake_dir_: stop it first
  fake_dir_.reset();
}

WeChatFake& WeChatFakeSuite::Fake() {
  if (fake_ == nullptr) {
    throw std::runtime_error("the suite's local WeChat services are not running");
  }
  return *fake_;
}

::testing::internal::ParamGenerator<std::string> PayApis() {
  return ::testing::Values(std::string("v2"), std::string("v3"));
}

std::string PayApiTestName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

WeChatDbTest::WeChatDbTest() : config_(TestConfig(dir_.Path())) {
  config_.database = ServerDatabaseConfig();
  Fake().Configure(config_);
}

std::string WeChatDbApiTest::Paysign(const std::string& app_id, const std::string& time_stamp,
                                     const std::string& nonce,
                                     const std::string& prepay_id) const {
  if (!V3()) {
    return Md5UpperHex("appId=" + app_id + "&nonceStr=" + nonce + "&package=prepay_id=" +
                       prepay_id + "&signType=MD5&timeStamp=" + time_stamp +
                       "&key=" + config_.pay.merchant_key);
  }
  std::string problem;
  const EvpPkeyPtr key = ReadPrivateKeyFile(config_.pay.merchant_private_key_file, &problem);
  return Base64Encode(SignSha256Rsa(
      key.get(), app_id + "\n" + time_stamp + "\n" + nonce + "\nprepay_id=" + prepay_id + "\n"));
}

}  // namespace ludora::testing
