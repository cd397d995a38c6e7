// Failures that reach the operator: the database, WeChat and the file store reporting
// into the running server's error log, repeats held back to one entry a second, never
// with a secret in it.
#include "log/failure_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/server_log.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class CapturingSink : public FailureSink {
 public:
  void LogFailure(std::string_view label, std::string_view where,
                  std::string_view message) override {
    entries.push_back(std::string(label) + "|" + std::string(where) + "|" + std::string(message));
  }
  std::vector<std::string> entries;
};

// Reports reach the running server's error log through the same holding back as its
// own entries: repeats of a kind within a second are counted into the next entry.
TEST(FailureLog, RepeatsWithinASecondAreCountedIntoTheNextEntry) {
  TempDir dir;
  testing::CapturingMonitor monitor;
  ServerLog log(monitor, dir.File("loglog.txt"), dir.File("err.txt"));
  const ScopedFailureSink installed(&log);
  const unsigned long failures_before = FailuresOnThisThread();
  for (int i = 0; i < 5; ++i) ReportFailure("L", "here", "down " + std::to_string(i));
  ReportFailure("L", "there", "down 0");  // another place has its own second
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ReportFailure("L", "here", "down 5");
  EXPECT_EQ(FailuresOnThisThread() - failures_before, 7u);  // held ones count too

  std::vector<std::string> messages;
  for (const std::string& line : monitor.History()) {
    if (line.starts_with("     错误信息：")) messages.push_back(line);
  }
  EXPECT_THAT(messages, ElementsAre("     错误信息：down 0", "     错误信息：down 0",
                                    "     错误信息：down 5 (4 more since the last entry)"));
}

TEST(FailureLog, NothingIsReportedWithoutASink) {
  CapturingSink sink;
  {
    const ScopedFailureSink installed(&sink);
    const ScopedFailureSink none(nullptr);
    ReportFailure("L", "nowhere" + testing::UniqueSuffix(), "lost");
  }
  EXPECT_TRUE(sink.entries.empty());
}

TEST(FailureLog, DatabaseWechatAndStoreFailuresReachTheErrorLog) {
  TempDir dir;
  Config config = testing::TestConfig(dir.Path());  // no database listens on its port
  config.wechat.api_base = "https://127.0.0.1:1";   // nor WeChat
  config.wechat.timeout_s = 2;
  config.wechat.app_in.secret = "app-secret-never-logged";
  config.store.root = dir.File("ftp");
  std::filesystem::create_directories(dir.File("ftp/ZPVcertificate/202405121"));
  ASSERT_EQ(mkfifo(dir.File("ftp/ZPVcertificate/202405121/saicheng.doc").c_str(), 0644), 0);
  TestServer server(config);

  for (const char* target : {"/protocolcompetitionname=&", "/protocolopenid?code=c1&",
                             "/xprotocolregulation=202405121"}) {
    testing::Get(server.Port(), target);
  }
  const std::string errors = ReadFile(config.log.errors);
  EXPECT_THAT(errors, HasSubstr("\n数据库错误\n     连接：\n     错误信息：Can't connect"));
  EXPECT_THAT(errors, HasSubstr("\n微信错误\n     登录：\n     错误信息：app " +
                                config.wechat.app_in.id + ": Cannot perform http request"));
  EXPECT_THAT(errors, HasSubstr("\n文件错误\n     文件：\n     错误信息：ZPVcertificate/202405121/"
                                "saicheng.doc is not a regular file"));
  EXPECT_THAT(errors, Not(HasSubstr("app-secret-never-logged")));
}

}  // namespace
}  // namespace ludora
