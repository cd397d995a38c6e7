// The ludora program as an operator runs it: exit statuses, the start that fails, the
// configuration check, and the stop signal with a request in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/block_socket.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/tcp_table.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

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

// How long a start may take before the test calls it hung: seconds under a sanitizer on
// a loaded machine.
constexpr int kStartWaitMs = 60000;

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
  const char* says;
};

TEST(Program, StartThatCannotListenLogsTheErrorAndExitsWithOne) {
  CBlockSocket taken;
  taken.Create(SOCK_STREAM);
  taken.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
  taken.Listen();
  const std::string port_in_use = std::to_string(taken.LocalAddress().Port());
  const std::string in_use = "address = \"127.0.0.1\"\nport = " + port_in_use;
  const std::string taken_says = "ludora: server: 127.0.0.1:" + port_in_use +
                                 " is taken: another program (or another Ludora) listens there\n";
  const StartFailure cases[] = {
      {in_use.c_str(), "绑定地址(Bind)   错误号：#98", taken_says.c_str()},
      {"address = \"192.0.2.1\"\nport = 0", "绑定地址(Bind)   错误号：#99",
       "ludora: server: cannot listen on 192.0.2.1:0: the address is not one of this machine's\n"},
  };
  for (const StartFailure& c : cases) {
    TempDir dir;
    std::string out;
    std::string err;
    int status = RunToEnd(LudoraBinary(), {"--config", WriteConfig(dir, c.server_lines)},
                          dir.Path(), &out, &err);
    EXPECT_EQ(status, 1) << c.server_lines;
    std::string entry = std::string("WINSOCK错误\n     主程序：\n     错误信息：") + c.message + "\n";
    EXPECT_THAT(ReadFile(dir.File("log/loglogerr.txt")), HasSubstr(entry));
    EXPECT_THAT(out, HasSubstr(entry));
    EXPECT_THAT(out, Not(HasSubstr("HTTP服务器开始工作！")));
    // The entry's error number means little to a newcomer: stderr says it in words.
    EXPECT_THAT(err, HasSubstr(c.says));
  }
}

TEST(Program, RefusesABadConfigurationWithStatusTwoNamingTheKey) {
  TempDir dir;
  std::string err;
  int status = RunToEnd(LudoraBinary(), {"--config", WriteConfig(dir, "max_workers = 0")},
                        dir.Path(), nullptr, &err);
  EXPECT_EQ(status, 2);
  EXPECT_THAT(err, HasSubstr("server.max_workers"));
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--config", dir.File("missing.toml")}, dir.Path(),
                     nullptr, nullptr),
            2);
}

// A bad command line says what is wrong, not only how it should look.
TEST(Program, ABadCommandLineSaysWhatIsWrong) {
  TempDir dir;
  const std::string config = WriteConfig(dir, "port = 0");
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"--no-such-flag"}, "ludora: unknown option --no-such-flag\n"},
      {{config}, "ludora: unexpected argument " + config},
      {{"--config"}, "ludora: --config wants a FILE\n"},
      {{"--config", config, "extra"}, "ludora: unexpected argument extra"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(RunToEnd(LudoraBinary(), c.arguments, dir.Path(), nullptr, &err), 2) << c.says;
    EXPECT_THAT(err, HasSubstr(c.says));
    EXPECT_THAT(err, HasSubstr("usage: ludora"));
  }
}

// Without --config only the packaged file counts; one lying in the working folder, as
// config/ludora.toml does in a source tree, is never picked up.
TEST(Program, WithoutConfigOnlyThePackagedFileCounts) {
  if (access("/etc/ludora/ludora.toml", F_OK) == 0) {
    GTEST_SKIP() << "a packaged configuration is installed on this machine";
  }
  TempDir dir;
  dir.Write("config/ludora.toml", "[server]\nport = 0\n");
  std::string err;
  EXPECT_EQ(RunToEnd(LudoraBinary(), {}, dir.Path(), nullptr, &err), 2);
  EXPECT_THAT(err, HasSubstr("no configuration: give --config FILE"));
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

// The port the monitor says the server listens on; -1 before it says so.
int PortIn(const std::string& monitor_text) {
  std::smatch port;
  if (!std::regex_search(monitor_text, port, std::regex("IP地址：127\\.0\\.0\\.1 端口：([0-9]+)"))) {
    return -1;
  }
  return std::stoi(port[1]);
}

// A file from before pay.fee_check existed takes any fee the mini-program sends: the
// operator is told, at the check on stderr only (it may run as another user than the
// service) and at the start also in the error log. Setting the key says it is meant.
TEST(Program, WarnsOfSettingsThatAreLikelyMistakes) {
  const std::string fee_warning = "ludora: warning: pay.fee_check is not set, so it is \"off\"";
  const std::string admin_warning = "admin.listen = \"0.0.0.0:1970\" is not a loopback address";
  const std::string console_warning =
      "console.listen = \"0.0.0.0:1971\" is not a loopback address";
  const struct {
    const char* extra;
    bool fee_warned;
    bool admin_warned;
    bool console_warned = false;
  } cases[] = {
      {"", true, false},
      {"[pay]\nfee_check = \"off\"\n", false, false},
      {"[pay]\nfee_check = \"catalogue\"\n", false, false},
      {"[pay]\nfee_check = \"off\"\n[admin]\nlisten = \"0.0.0.0:1970\"\n", false, true},
      {"[pay]\nfee_check = \"off\"\n[console]\nlisten = \"127.0.0.1:1971\"\n", false, false},
      {"[pay]\nfee_check = \"off\"\n[console]\nlisten = \"0.0.0.0:1971\"\n", false, false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string config = WriteConfig(dir, "port = 0", "", c.extra);
    std::string out;
    std::string err;
    EXPECT_EQ(RunToEnd(LudoraBinary(), {"--check-config", config}, dir.Path(), &out, &err), 0);
    EXPECT_EQ(err.find(fee_warning) != std::string::npos, c.fee_warned) << c.extra << err;
    EXPECT_EQ(err.find(admin_warning) != std::string::npos, c.admin_warned) << c.extra << err;
    EXPECT_EQ(err.find(console_warning) != std::string::npos, c.console_warned) << c.extra << err;
    EXPECT_THAT(out, HasSubstr("fee_check = \"")) << c.extra;
    EXPECT_FALSE(std::filesystem::exists(dir.File("log/loglogerr.txt")));
  }

  TempDir dir;
  ChildProcess server(LudoraBinary(),
                      {"--config", WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0",
                                               "", "[admin]\nlisten = \"\"\n")},
                      dir.Path());
  ASSERT_TRUE(server.WaitForOutput("端口：", kStartWaitMs)) << server.Stderr();
  EXPECT_THAT(server.Stderr(), HasSubstr(fee_warning));
  EXPECT_THAT(ReadFile(dir.File("log/loglogerr.txt")),
              HasSubstr("pay.fee_check is not set, so it is \"off\""));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0);
}

// Under an open-file limit too low for every listener's bound, the protocol port's share
// is cut so that the payment and admin listeners keep theirs, and the operator is told.
TEST(Program, GivesEachListenerItsShareOfDescriptors) {
  TempDir dir;
  int notify_port = 0;
  {
    CBlockSocket free;
    free.Create(SOCK_STREAM);
    free.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
    notify_port = free.LocalAddress().Port();
  }
  const std::string config = WriteConfig(
      dir, "address = \"127.0.0.1\"\nport = 0", "",
      "[pay]\nnotify_listen = \"127.0.0.1:" + std::to_string(notify_port) +
          "\"\nnotify_max_connections = 100\n[admin]\nlisten = \"\"\n");
  ChildProcess server("/bin/sh", {"-c", "ulimit -n 1000; exec \"$0\" --config \"$1\"",
                                  LudoraBinary(), config},
                      dir.Path());
  ASSERT_TRUE(server.WaitForOutput("端口：", kStartWaitMs)) << server.Stderr();
  // 1000 less the pool (16), the spare (256) and the payment listener's 100.
  EXPECT_THAT(server.Stderr(), HasSubstr("the open-file limit is 1000, below the 10372 that "
                                         "server.max_connections and the other listeners "
                                         "need; the protocol port takes at most 628 "
                                         "connections"));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0);
}

TEST(Program, StopSignalLetsTheRequestInFlightFinishThenExitsCleanly) {
  TempDir dir;
  ChildProcess server(LudoraBinary(),
                      {"--config", WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0\n"
                                                    "read_timeout_s = 10")},
                      dir.Path());
  ASSERT_TRUE(server.WaitForOutput("HTTP服务器开始工作！\n     IP地址：127.0.0.1 端口：", kStartWaitMs))
      << server.Stderr();
  EXPECT_THAT(server.Stderr(), HasSubstr("ludora: configuration " + dir.File("ludora.toml")));
  std::smatch port;
  std::string out = server.Stdout();
  ASSERT_TRUE(std::regex_search(out, port, std::regex("IP地址：127\\.0\\.0\\.1 端口：([0-9]+)")));

  const int listening = std::stoi(port[1]);
  TcpClient slow(listening);
  slow.Send("GET /protocolcompetitionname=& HT");
  // In flight once accepted: a connection still in the listen queue at the stop never is.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::AcceptedConnections(listening) == 1; }));
  server.Signal(SIGTERM);
  ASSERT_TRUE(testing::WaitUntil([&] { return !testing::ListensOn(listening); }));
  EXPECT_THROW(TcpClient late(listening), std::runtime_error);
  EXPECT_EQ(server.Wait(0), -1) << "the program ended with a request in flight";

  slow.Send("TP/1.0\r\n\r\n");
  testing::RawReply reply = slow.ReadAll();
  EXPECT_FALSE(reply.reset);
  slow.Close();
  EXPECT_EQ(server.Wait(10000), 0);
  EXPECT_THAT(ReadFile(dir.File("log/loglog.txt")),
              HasSubstr("     请求：GET /protocolcompetitionname=& HTTP/1.0\r\n"));
}

// Whether process pid has the file at path open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

// Logrotate moves the files away and sends SIGHUP: the next entries go to new files. A
// script that starts the server with & (or nohup, or anything else that ignores them)
// hands it SIGINT and SIGHUP ignored: blocked for sigwait, they still arrive, and the
// documented stop works.
TEST(Program, HangupOpensTheLogsAgain) {
  const struct {
    const char* start;  // run by sh before the server, in its place
    int stop;
  } cases[] = {
      {"exec \"$0\" --config \"$1\"", SIGTERM},
      {"trap '' INT HUP; exec \"$0\" --config \"$1\"", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    TempDir dir;
    const std::string config = WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0");
    ChildProcess server("/bin/sh", {"-c", c.start, LudoraBinary(), config}, dir.Path());
    ASSERT_TRUE(server.WaitForOutput("端口：", kStartWaitMs)) << server.Stderr();
    const int port = PortIn(server.Stdout());
    testing::Get(port, "/before-rotation");
    std::filesystem::rename(dir.File("log/loglog.txt"), dir.File("log/loglog.txt.1"));
    server.Signal(SIGHUP);
    // Taken once the server lets the moved file go; the next entry opens the name afresh.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return !HoldsOpen(server.Pid(), dir.File("log/loglog.txt.1")); }));
    testing::Get(port, "/after-rotation");
    server.Signal(c.stop);
    EXPECT_EQ(server.Wait(10000), 0);
    EXPECT_THAT(ReadFile(dir.File("log/loglog.txt.1")), HasSubstr("/before-rotation"));
    EXPECT_THAT(ReadFile(dir.File("log/loglog.txt.1")), Not(HasSubstr("/after-rotation")));
    EXPECT_THAT(ReadFile(dir.File("log/loglog.txt")), HasSubstr("/after-rotation"));
  }
}

// Standard output is a pipe that nobody reads once the port is known: the monitor's
// lines pile up far beyond what the pipe holds, and serving goes on regardless.
TEST(Program, ConsoleThatIsNotReadNeverStopsServing) {
  TempDir dir;
  const std::string config = WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string binary = LudoraBinary();
  char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--config"),
                  const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string seen;
  int port = -1;
  for (int i = 0; i < 100 && port < 0; ++i) {
    pollfd entry{out[0], POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
    if (seen.find('\n', seen.find("端口：")) != std::string::npos) port = PortIn(seen);
  }
  ASSERT_GT(port, 0) << seen;

  constexpr int kRequests = 600;  // some 5 monitor lines each: far more than a pipe holds
  int closed = 0;
  for (int i = 0; i < kRequests; ++i) {
    testing::RawReply reply = testing::Get(port, "/no-command-here-" + std::to_string(i), 5000);
    if (!reply.timed_out) ++closed;
  }
  EXPECT_EQ(closed, kRequests);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(out[0]);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after SIGTERM";
  }
}

TEST(Program, VersionAndHelpExitWithZero) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--version"}, dir.Path(), &out, nullptr), 0);
  EXPECT_THAT(out, HasSubstr("ludora"));
  EXPECT_EQ(RunToEnd(LudoraBinary(), {"--help"}, dir.Path(), &out, nullptr), 0);
  EXPECT_THAT(out, HasSubstr("--check-config"));
}

// Under systemd (Type=notify) the service counts as started when the program says READY,
// and as stopping when it says STOPPING; both go to the socket in NOTIFY_SOCKET.
TEST(Program, TellsSystemdWhenItIsReadyAndWhenItStops) {
  TempDir dir;
  const std::string socket_path = dir.File("notify.sock");
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto next_message = [listener] {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return std::string("(nothing within 10 s)");
    char buffer[512];
    const ssize_t got = recv(listener, buffer, sizeof buffer, 0);
    return got < 0 ? std::string("(recv failed)") : std::string(buffer, static_cast<size_t>(got));
  };

  setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
  ChildProcess server(LudoraBinary(),
                      {"--config", WriteConfig(dir, "address = \"127.0.0.1\"\nport = 0\n")},
                      dir.Path());
  unsetenv("NOTIFY_SOCKET");
  const std::string ready = next_message();
  EXPECT_THAT(ready, ::testing::StartsWith("READY=1\nSTATUS=listening on port "));
  // READY comes only once the port takes connections.
  const int port = std::atoi(ready.substr(ready.rfind(' ') + 1).c_str());
  EXPECT_NO_THROW(TcpClient connected(port)) << ready;

  server.Signal(SIGTERM);
  EXPECT_THAT(next_message(), ::testing::StartsWith("STOPPING=1"));
  EXPECT_EQ(server.Wait(10000), 0);
  close(listener);
}

}  // namespace
}  // namespace ludora
