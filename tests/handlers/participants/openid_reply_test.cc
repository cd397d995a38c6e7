// "protocolopenid" through the real server and the local WeChat services: the code
// reaches WeChat unchanged with the right app's credentials, the openid comes back as
// JSON, and every failure of the exchange still gets an answer, with an empty openid.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "metrics/process_metrics.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wechat_fake.h"

namespace ludora {
namespace {

using testing::FakeApps;
using testing::FakeRequest;
using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::TempDir;
using testing::TestServer;
using testing::WeChatFake;

class OpenidReplyTest : public ::testing::Test {
 protected:
  OpenidReplyTest() {
    fake_.Configure(config_);
    config_.wechat.timeout_s = 2;
  }

  // The openid member of the reply to target; fails the test when the reply is not a
  // JSON object with a string member openid.
  static std::string OpenidOf(const RawReply& reply) {
    nlohmann::json body = nlohmann::json::parse(Split(reply.bytes).body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.size() == 1 && body["openid"].is_string())
        << reply.bytes;
    return body.is_object() && body["openid"].is_string() ? body["openid"].get<std::string>()
                                                         : "<no openid>";
  }

  TempDir dir_;
  WeChatFake fake_{dir_.Path()};
  Config config_ = testing::TestConfig(dir_.Path());
};

TEST_F(OpenidReplyTest, TradesTheCodeUnchangedWithTheFirstAppsCredentials) {
  TestServer server(config_);
  ASSERT_TRUE(server.Started());
  const std::string app = FakeApps().app_in.id;
  struct Case {
    std::string code;
    std::string sent;  // as it stands in WeChat's URL
    std::string openid;
  };
  const Case cases[] = {
      {"081AbcDef", "081AbcDef", "o_" + app + "_081AbcDef"},
      // Taken as the mini-program sent it, then encoded, so WeChat reads the same bytes.
      {"a+b%2Bc%zz#x", "a%2Bb%252Bc%25zz%23x", "o_" + app + "_a+b%2Bc%zz#x"},
      {"len99", "len99", "o" + std::string(98, 'x')},
      {"len100", "len100", ""},
      {"ERROR", "ERROR", ""},
  };
  for (const Case& c : cases) {
    RawReply reply = Get(server.Port(), "/protocolopenid?code=" + c.code + "&t=1");
    EXPECT_EQ(OpenidOf(reply), c.openid) << c.code;

    std::vector<FakeRequest> seen = fake_.Requests();
    ASSERT_FALSE(seen.empty()) << c.code;
    EXPECT_EQ(seen.back().path, "/sns/jscode2session");
    // The fake logs the secret masked; that it was the right one shows in the openid.
    EXPECT_EQ(seen.back().query, "appid=" + app + "&secret=***&js_code=" + c.sent +
                                     "&grant_type=authorization_code");
  }
}

TEST_F(OpenidReplyTest, EscapesTheOpenidInTheReply) {
  TestServer server(config_);
  ASSERT_TRUE(server.Started());
  // WeChat escapes the quote in its answer; the openid read from it ends in a backslash,
  // which must not end the reply's string early.
  RawReply reply = Get(server.Port(), "/protocolopenid?code=a\"b");
  EXPECT_EQ(OpenidOf(reply), "o_" + FakeApps().app_in.id + "_a\\");
}

TEST_F(OpenidReplyTest, ClosesWithoutReplyWhenThereIsNoCode) {
  TestServer server(config_);
  ASSERT_TRUE(server.Started());
  for (const char* target : {"/protocolopenid", "/protocolopenid?code=", "/protocolopenid?code=&a=1",
                             "/protocolopenid?codex=1"}) {
    RawReply reply = Get(server.Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
  }
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(OpenidReplyTest, AnswersWithAnEmptyOpenidWhenWeChatFailsToAnswer) {
  struct Case {
    const char* what;
    std::string api_base;
    const char* code;
  };
  const Case cases[] = {
      {"stalled", fake_.BaseUrl(), "STALL"},
      {"nothing listening", "https://127.0.0.1:1", "081AbcDef"},
      {"not https", "http://127.0.0.1:" + std::to_string(fake_.Port()), "081AbcDef"},
  };
  for (const Case& c : cases) {
    Config config = config_;
    config.wechat.api_base = c.api_base;
    TestServer server(config);
    ASSERT_TRUE(server.Started()) << c.what;
    auto start = std::chrono::steady_clock::now();
    RawReply reply = Get(server.Port(), std::string("/protocolopenid?code=") + c.code, 20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
    EXPECT_EQ(OpenidOf(reply), "") << c.what;
  }
}

// Each login costs a call to WeChat, failed or not: one client address cannot make the
// server hammer WeChat, which would then limit the whole app. Other clients, and words
// that call nobody, are served meanwhile.
TEST_F(OpenidReplyTest, AClientOverItsLoginRateIsClosedUnansweredAndWeChatIsNotCalled) {
  config_.limits.logins_per_second = 1;
  config_.limits.login_burst = 3;
  config_.server.trusted_proxies = "127.0.0.1";
  TestServer server(config_);
  ASSERT_TRUE(server.Started());
  const uint64_t refused_before = Metrics().logins_refused.Value();
  const auto login_from = [&server](const std::string& client, const std::string& target) {
    return testing::Exchange(server.Port(), "GET " + target + " HTTP/1.0\r\nX-Real-IP: " +
                                                client + "\r\n\r\n")
        .bytes;
  };
  int answered = 0;
  for (int i = 0; i < 6; ++i) {
    // A code WeChat refuses: a failed exchange counts all the same.
    if (!login_from("203.0.113.7", "/protocolopenid?code=bad" + std::to_string(i)).empty()) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(login_from("203.0.113.7", "/enrollinfill?code=x&"), "");
  EXPECT_NE(login_from("203.0.113.8", "/protocolopenid?code=good"), "");
  EXPECT_NE(login_from("203.0.113.7", "/protocol9picname&date=1&numnum=1&"), "");
  server.Stop();
  EXPECT_EQ(fake_.Requests().size(), 4u);
  EXPECT_EQ(Metrics().logins_refused.Value() - refused_before, 4u);
  EXPECT_NE(testing::ReadFile(config_.log.requests).find("closed rate-limited, 0 bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace ludora
