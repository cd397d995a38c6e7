// MariaDB's text for a refused statement quotes the values it refused. It reaches the
// error log file, which only the operator reads, but not the monitors: the console and
// the status page's live feed show the error number and where it happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

TEST(DatabaseText, ARefusedValueReachesTheErrorLogButNoMonitor) {
  testing::TempDir dir;
  Config config = testing::TestConfig(dir.Path());
  config.database = testing::TestDatabaseConfig();
  testing::TestServer server(config);
  ASSERT_TRUE(server.Started());
  // A stray byte makes the openid no UTF-8: the database refuses it and quotes it.
  const std::string name = "ZhangSan" + testing::UniqueSuffix();
  const testing::RawReply reply = testing::Get(
      server.Port(), "/protocolonlinemarathon?oritime=01:05:10&oriMeters=10000&openid=o\xff" +
                         name + "&");
  EXPECT_THAT(reply.bytes, HasSubstr("{\"tip\":\"error\"}"));

  const std::string errors = testing::ReadFile(config.log.errors);
  EXPECT_THAT(errors, HasSubstr("\n数据库错误\n     语句：\n     错误信息：error 1366: Incorrect string value"));
  EXPECT_THAT(errors, HasSubstr("'\\xFFZhang"));  // the database quotes the value's start
  bool entry_shown = false;
  for (const LiveFeed::Line& line : server.Feed().After(0, std::chrono::milliseconds(0))) {
    // The request line shows the name; the error entry must not.
    if (line.text.starts_with("     请求：")) continue;
    EXPECT_EQ(line.text.find("Zhang"), std::string::npos) << line.text;
    entry_shown |= line.text == "     错误信息：error 1366 (the database's text is in the error log)";
  }
  EXPECT_TRUE(entry_shown);
  for (const std::string& line : server.Monitor().History()) {
    if (!line.starts_with("     请求：")) {
      EXPECT_EQ(line.find("Zhang"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace ludora
