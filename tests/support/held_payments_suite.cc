// The suite's WeChat Pay with payments held, and its pay step over verified TLS.
#include "support/held_payments_suite.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace ludora::testing {

// The suite shares one temporary folder and one fake, created before its first test and destroyed
// after its last. Fake() is the checked way to reach that fake, and PayStep takes from it both the
// port and the CA file against which the client verifies the fake's certificate. Tests sharing the
// fake keep their orders apart through the numbers Token hands out.
void HeldPaymentsSuite::SetUpTestSuite() {
  dir_ = std::make_unique<TempDir>();
  fake_ = std::make_unique<WeChatFake>(dir_->Path(), std::vector<std::string>{"--hold-payment"},
                                       FakeV3{true});
}

void HeldPaymentsSuite::TearDownTestSuite() {
  // The fake was given the folder's path, so it goes first, while the folder still exists.
  fake_.reset();
  dir_.reset();
}

WeChatFake& HeldPaymentsSuite::Fake() {
  if (fake_ == nullptr) throw std::runtime_error("the suite's fake did not start");
  return *fake_;
}

std::string HeldPaymentsSuite::Token(const std::string& stem) {
  static std::atomic<int> next = 0;
  return stem + "x" + std::to_string(next++);
}

::testing::AssertionResult HeldPaymentsSuite::PayStep(const std::string& trade_no) {
  httplib::SSLClient client("127.0.0.1", Fake().Port());
  client.set_ca_cert_path(Fake().CaFile().c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result result = client.Get("/sandbox/pay?notify=0&out_trade_no=" + trade_no);
  if (result && result->status == 200) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << trade_no << " not paid";
}

}  // namespace ludora::testing
