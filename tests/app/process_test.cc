// The ludora program as an operator runs it: exit statuses, the start that fails, the
// configuration check, and the stop signal with a request in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <thread>

#include "net/block_socket.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

using testing::ChildProcess;
using testing::LudoraBinary;
using testing::ReadFile;
using testing::RunToEnd;
using testing::TcpClient;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A configuration file in dir with the logs beside it, the given [server] lines, and a
// database port where nothing listens.
std::string WriteConfig(const TempDir& dir, const std::string& server_lines,
                        const std::string& database_lines = "", const std::string& extra = "") {
  return dir.Write("ludora.toml", "[server]\n" + server_lines +
                                      "\n[log]\nrequests = \"log/loglog.txt\"\n"
                                      "errors = \"log/loglogerr.txt\"\n"
                                      "[database]\nport = 1\n" +
                                      database_lines + extra);
}

struct StartFailure {
  const char* server_lines;
  const char* message;
};

TEST(Program, StartThatCannotListenLogsTheErrorAndExitsWithOne) {
  CBlockSocket taken;
  taken.Create(SOCK_STREAM);
  taken.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
  taken.Listen();
  const std::string port_in_use = std::to_string(taken.LocalAddress().Port());
  const std::string in_use = "address = \"127.0.0.1\"\nport = " + port_in_use;
  const StartFailure cases[] = {
      {in_use.c_str(), "绑定地址(Bind)   错误号：#98"},
      {"address = \"192.0.2.1\"\nport = 0", "绑定地址(Bind)   错误号：#99"},
  };
  for (const StartFailure& c : cases) {
    TempDir dir;
    std::string out;
    int status = RunToEnd(LudoraBinary(), {"--config", WriteConfig(dir, c.server_lines)},
                          dir.Path(), &out, nullptr);
    EXPECT_EQ(status, 1) << c.server_lines;
    std::string entry = std::string("WINSOCK错误\n     主程序：\n     错误信息：") + c.message + "\n";
    EXPECT_THAT(ReadFile(dir.File("log/loglogerr.txt")), HasSubstr(entry));
    EXPECT_THAT(out, HasSubstr(entry));
    EXPECT_THAT(out, Not(HasSubstr("HTTP服务器开始工作！")));
  }
}

TEST(Program, RefusesABadConfigurationWithStatusTwoNamingTheKey) {
  TempDir dir;
  std::string err;
  int status = RunToEnd(LudoraBinary(), {"--config", WriteConfig(dir, "max_workers = 0")},
                        dir.Path(), nullptr, &err);
  EXPECT_EQ(status, 2);
  EXPECT_THAT(err, HasSubstr("server.max_workers"));
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--no-such-flag"}, dir.Path(), nullptr, nullptr), 2);
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--config", dir.File("missing.toml")}, dir.Path(),
                     nullptr, nullptr),
            2);
}

TEST(Program, CheckConfigPrintsTheConfigurationWithSecretsMasked) {
  TempDir dir;
  std::string config = WriteConfig(dir, "port = 2000",
                                   "password = \"pw-Secret-4711\"\n",
                                   "[pay]\nmerchant_key = \"key-Secret-0815\"\n");
  std::string out;
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--check-config", config}, dir.Path(), &out, nullptr), 0);
  EXPECT_THAT(out, HasSubstr("port = 2000"));
  EXPECT_THAT(out, HasSubstr("********"));
  EXPECT_THAT(out, Not(HasSubstr("Secret")));
}

TEST(Program, StopSignalLetsTheRequestInFlightFinishThenExitsCleanly) {
  TempDir dir;
  ChildProcess server(LudoraBinary(),
                      {"--config", WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0\n"
                                                    "read_timeout_s = 10")},
                      dir.Path());
  ASSERT_TRUE(server.WaitForOutput("HTTP服务器开始工作！\n     IP地址：127.0.0.1 端口：", 10000))
      << server.Stderr();
  std::smatch port;
  std::string out = server.Stdout();
  ASSERT_TRUE(std::regex_search(out, port, std::regex("IP地址：127\\.0\\.0\\.1 端口：([0-9]+)")));

  TcpClient slow(std::stoi(port[1]));
  slow.Send("GET /protocolcompetitionname=& HT");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_THROW(TcpClient late(std::stoi(port[1])), std::runtime_error);
  EXPECT_EQ(server.Wait(0), -1) << "the program ended with a request in flight";

  slow.Send("TP/1.0\r\n\r\n");
  testing::RawReply reply = slow.ReadAll();
  EXPECT_FALSE(reply.reset);
  slow.Close();
  EXPECT_EQ(server.Wait(10000), 0);
  EXPECT_THAT(ReadFile(dir.File("log/loglog.txt")),
              HasSubstr("     请求：GET /protocolcompetitionname=& HTTP/1.0\r\n"));
}

TEST(Program, VersionAndHelpExitWithZero) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--version"}, dir.Path(), &out, nullptr), 0);
  EXPECT_THAT(out, HasSubstr("ludora"));
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--help"}, dir.Path(), &out, nullptr), 0);
  EXPECT_THAT(out, HasSubstr("--check-config"));
}

}  // namespace
}  // namespace ludora
