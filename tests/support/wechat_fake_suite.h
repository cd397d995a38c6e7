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

// For handlers that talk to both the private MariaDB and WeChat: config_ is a test
// configuration whose databases are the private MariaDB's and whose WeChat and WeChat Pay
// are the suite's fake. Start a TestServer with it.
class WeChatDbTest : public WeChatFakeSuite {
 protected:
  WeChatDbTest();

  TempDir dir_;
  Config config_;
};

}  // namespace ludora::testing
