// The login exchange against the local WeChat service: whatever bytes a login code holds,
// WeChat reads exactly those, and the rest of the query after it.
#include "wechat/openid_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wechat_fake_suite.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;

class OpenidFetchTest : public testing::WeChatFakeSuite {
 protected:
  OpenidFetchTest() {
    Fake().Configure(config_);
    config_.wechat.timeout_s = 5;
  }

  testing::TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

// A "#" would end the URL's query, a "&" the value, a "+" would be read as a blank and
// a "%" as the start of an escape: each reaches WeChat as a byte of the code.
TEST_F(OpenidFetchTest, EveryByteOfTheCodeReachesWeChatAsSent) {
  const MiniProgramApp& app = FakeApps().app_in;
  const struct {
    std::string code;
    std::string in_url;
  } cases[] = {
      {"a#b&c+d%e f", "a%23b%26c%2Bd%25e%20f"},
      {"%41&grant_type=x", "%2541%26grant_type%3Dx"},
      {"张三/?", "%E5%BC%A0%E4%B8%89%2F%3F"},
      {"Az09-._~", "Az09-._~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FetchOpenid(config_.wechat, config_.tls, app, c.code), "o_" + app.id + "_" + c.code)
        << c.code;
    const std::vector<FakeRequest> seen = Fake().Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().fields.at("js_code"), c.in_url);
    EXPECT_EQ(seen.back().fields.at("grant_type"), "authorization_code") << c.code;
    EXPECT_EQ(seen.back().fields.size(), 4u) << seen.back().query;
  }
}

}  // namespace
}  // namespace ludora
