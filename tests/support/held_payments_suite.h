// A fixture for the suites that test WeChat Pay's calls one by one: one local WeChat Pay
// for the whole suite that leaves every order unpaid until the sandbox's pay step pays it
// (--hold-payment), speaking both APIs, and trade numbers no other test of the suite
// uses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "support/wechat_fake.h"

namespace ludora::testing {

class HeldPaymentsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // The suite's fake; throws std::runtime_error when it did not start.
  static WeChatFake& Fake();
  // stem and a number no other call in this process gets.
  static std::string Token(const std::string& stem);
  // The pay step: the payer pays trade_no, and nobody is notified.
  static ::testing::AssertionResult PayStep(const std::string& trade_no);

 private:
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<WeChatFake> fake_;
};

}  // namespace ludora::testing
