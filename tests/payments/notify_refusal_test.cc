// Refused payment notifications, without a database: a refusal never needs one. The
// notify address is public, so what a refused body says reaches the error log only in a
// form that cannot forge entries or fill the log.
#include "payments/notify_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::CapturingMonitor;
using testing::ReadFile;
using testing::TempDir;

TEST(NotifyRefusal, TradeNumberReachesTheErrorLogAsOneLineOfPlainText) {
  const struct {
    const char* name;
    std::optional<std::string> trade_no;  // nothing: no out_trade_no in the body
    std::string shown;
  } cases[] = {
      {"plain", "LD20240501123456", "LD20240501123456"},
      {"line break", "LD1\n     错误信息：paid", "LD1?     ???????????????paid"},
      {"control bytes", std::string("LD\x01\x1b[2J\x7f", 8), "LD??[2J?"},
      {"too long", std::string(100, 'A'), std::string(64, 'A') + "..."},
      {"missing", std::nullopt, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CapturingMonitor monitor;
    ServerLog log(monitor, dir.File("loglog.txt"), dir.File("loglogerr.txt"));
    PayConfig pay;
    pay.merchant_key = "8f2c5a0e9d4b7163aa0c5e2f9b81d7c4";
    DatabaseConfig no_sessions;
    no_sessions.pool_size = 0;
    DbPool databases(no_sessions);

    std::string body = "<xml><return_code>SUCCESS</return_code><sign>0</sign>";
    if (c.trade_no) body += "<out_trade_no><![CDATA[" + *c.trade_no + "]]></out_trade_no>";
    body += "</xml>";
    const std::optional<NotifyAnswer> answer =
        HandlePayNotification(pay, WechatConfig{}, databases, log, body);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->reason, "bad signature");

    const std::vector<std::string> lines = monitor.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "     错误信息：refused (bad signature), out_trade_no " + c.shown);
    const std::string file = ReadFile(dir.File("loglogerr.txt"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 5);
  }
}

}  // namespace
}  // namespace ludora
