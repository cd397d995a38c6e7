// One local WeChat service per test suite, and the configuration that points the server
// at it and at the private MariaDB.
#include "support/wechat_fake_suite.h"

#include <stdexcept>

#include "support/test_database.h"
#include "support/test_server.h"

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

WeChatDbTest::WeChatDbTest() : config_(TestConfig(dir_.Path())) {
  config_.database = ServerDatabaseConfig();
  Fake().Configure(config_);
}

}  // namespace ludora::testing
