// scripts/run, from a copy in a tree of its own, so that the test never builds, starts
// MariaDB or disturbs the repository's var/.
//
// The lock on var/: while one run holds it, a second refuses before it touches anything.
// The tree holds nothing else: refusing is the first thing the script does, and past the
// lock it finds nothing to build or start.
//
// Where it listens, how it stops and the malloc tunable it starts the server with: the
// tree gets stand-ins for the steps that would install, build, start MariaDB and start
// the WeChat sandbox, each a few lines that leave what the script reads afterwards, and
// the real ludora program. The server starts
// without a database (it serves on all the same), so a run is up in a moment.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace ludora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The names in folder dir.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(RunScriptTest, SecondRunRefusesWhileOneHoldsTheLock) {
  TempDir tree, output;
  fs::create_directories(tree.File("scripts"));
  fs::create_directories(tree.File("var"));
  fs::copy_file(SourceDir() + "/scripts/run", tree.File("scripts/run"));
  const std::string lock_file = tree.File("var/run.lock");

  // This process plays the first run: it holds the lock, its pid written in the file.
  int lock = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string holder = std::to_string(getpid());
  ASSERT_EQ(write(lock, (holder + "\n").data(), holder.size() + 1),
            static_cast<ssize_t>(holder.size() + 1));

  std::string err;
  EXPECT_EQ(RunToEnd(tree.File("scripts/run"), {}, output.Path(), nullptr, &err), 1) << err;
  EXPECT_NE(err.find("(pid " + holder + ") holds var/run.lock"), std::string::npos) << err;
  EXPECT_EQ(Names(tree.File("var")), std::set<std::string>{"run.lock"});
  EXPECT_EQ(Names(tree.Path()), (std::set<std::string>{"scripts", "var"}));
  EXPECT_EQ(ReadFile(lock_file), holder + "\n");

  // Once the lock is free, the next run takes it and writes its own pid; it then stops
  // at the first step this tree lacks.
  close(lock);
  EXPECT_NE(RunToEnd(tree.File("scripts/run"), {}, output.Path(), nullptr, &err), 0);
  EXPECT_EQ(err.find("holds var/run.lock"), std::string::npos) << err;
  std::string written = ReadFile(lock_file);
  EXPECT_FALSE(written.empty());
  EXPECT_NE(written, holder + "\n");
}

// ---- Where a run listens, and its stop ----

// A port of 127.0.0.1 that nothing listens on at the moment.
// A port free on every address, below the kernel's range for port 0: other tests start
// servers on port 0 in parallel, and one of them taking this port between the check and
// the run would answer for it.
int FreePort() {
  static std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = std::uniform_int_distribution<int>(20000, 30000)(pick);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;
  }
  return -1;
}

// True when a TCP connection to address:port is accepted.
bool Connects(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

// Connects within a few seconds: for a listener that may still be starting.
bool ConnectsSoon(const std::string& address, int port) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Connects(address, port)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void WriteExecutable(const TempDir& tree, const std::string& name, const std::string& text) {
  fs::permissions(tree.Write(name, text), fs::perms::owner_all);
}

// A tree in which scripts/run gets as far as running the real server: its steps are
// stand-ins that note their command in var/steps.
class StubbedTree {
 public:
  StubbedTree() {
    fs::create_directories(tree_.File("scripts"));
    fs::copy_file(SourceDir() + "/scripts/run", tree_.File("scripts/run"));
    WriteExecutable(tree_, "scripts/install-deps", "#!/bin/sh\n");
    WriteExecutable(tree_, "bin/cmake", "#!/bin/sh\n");
    // The database stand-in names a socket nothing listens on.
    WriteExecutable(tree_, "scripts/mariadb-private",
                    "#!/bin/sh\necho \"mariadb-private $1\" >>var/steps\n"
                    "if [ \"$1\" = start ]; then\n"
                    "  mkdir -p \"$2\" && echo \"$2/none.sock\" >\"$2/socket\"\n"
                    "  echo ludora_test >\"$2/server-user\" && echo pw >\"$2/server-password\"\n"
                    "fi\n");
    // The sandbox leaves its CA, the merchant's certificate and key, and WeChat Pay's
    // public key with its id, which the server checks at start (the fixed keys of the v3
    // vectors: RSA, as API v3 signs with).
    const std::string keys = SourceDir() + "/tests/wechat/v3_vectors/";
    WriteExecutable(tree_, "tests/fakes/sandbox",
                    "#!/bin/sh\necho \"sandbox $1\" >>var/steps\n"
                    "if [ \"$1\" = start ]; then\n"
                    "  cat >/dev/null && mkdir -p \"$3\" && : >\"$3/ca.pem\"\n"
                    "  cp " + keys + "merchant_cert.pem \"$3/apiclient_cert.pem\"\n"
                    "  cp " + keys + "merchant_key.pem \"$3/apiclient_key.pem\"\n"
                    "  cp " + keys + "wechatpay_public.pem \"$3/wechatpay_public.pem\"\n"
                    "  echo PUB_KEY_ID_0100000000000000000000000000000001 >\"$3/public_key_id\"\n"
                    "  echo https://127.0.0.1:1\n"
                    "fi\n");
    fs::create_directories(tree_.File("demo/ftp"));
    fs::create_directories(tree_.File("build"));
    fs::create_symlink(LudoraBinary(), tree_.File("build/ludora"));
  }

  // Starts scripts/run with SIGINT ignored, as `scripts/run &` in a script or
  // `nohup scripts/run &` there does, and with the given environment besides.
  void StartInTheBackground(const std::vector<std::string>& environment) {
    std::vector<std::string> arguments = {"--ignore-signal=INT", "-u", "LUDORA_ADDRESS",
                                          "-u", "GLIBC_TUNABLES",
                                          "PATH=" + tree_.File("bin") + ":" + getenv("PATH"),
                                          "LUDORA_PORT=0"};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.push_back(tree_.File("scripts/run"));
    run_.emplace("/usr/bin/env", arguments, output_.Path());
  }

  // Whatever went wrong, the server (in a session of its own) must not outlive the test:
  // SIGTERM, which the script never inherits ignored, stops it as SIGINT would.
  ~StubbedTree() {
    if (run_ && run_->Wait(0) < 0) {
      run_->Signal(SIGTERM);
      run_->Wait(30000);
    }
  }

  testing::ChildProcess& Run() { return *run_; }

  // The address and port the server reports it listens on, once it does; false when it
  // does not within timeout_ms.
  bool WaitUntilListening(std::string* address, int* port, int timeout_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::regex line("IP地址：([0-9.]+) 端口：([0-9]+)\n");
    std::smatch found;
    for (;;) {
      const std::string out = run_->Stdout();
      if (std::regex_search(out, found, line)) {
        *address = found[1];
        *port = std::stoi(found[2]);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || run_->Wait(0) >= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Steps() const { return ReadFile(tree_.File("var/steps")); }
  std::string Configuration() const { return ReadFile(tree_.File("var/ludora.toml")); }

  // The running server's pid: the program started from this tree, found through /proc
  // since it runs in a session of its own; -1 when there is none.
  pid_t ServerPid() const {
    const fs::path program = fs::canonical(LudoraBinary());
    const fs::path root = fs::canonical(tree_.Path());
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) == program && !error &&
          fs::read_symlink(entry.path() / "cwd", error) == root && !error) {
        return std::stoi(name);
      }
    }
    return -1;
  }

 private:
  TempDir tree_, output_;
  std::optional<testing::ChildProcess> run_;
};

TEST(RunScriptTest, ListensOnLoopbackUnlessToldAndStopsOnKillIntWhenStartedInTheBackground) {
  const struct {
    const char* address;  // LUDORA_ADDRESS, or nullptr for none
    const char* bound;    // the address the server reports
    bool other_loopback;  // reachable on 127.0.0.2 as well
  } cases[] = {
      {nullptr, "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"0.0.0.0", "0.0.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address == nullptr ? "<unset>" : c.address);
    StubbedTree tree;
    const int notify_port = FreePort(), admin_port = FreePort(), console_port = FreePort();
    std::vector<std::string> environment = {
        "LUDORA_NOTIFY_PORT=" + std::to_string(notify_port),
        "LUDORA_ADMIN_PORT=" + std::to_string(admin_port),
        "LUDORA_CONSOLE_PORT=" + std::to_string(console_port)};
    if (c.address != nullptr) environment.push_back("LUDORA_ADDRESS=" + std::string(c.address));
    tree.StartInTheBackground(environment);

    std::string bound;
    int port = 0;
    ASSERT_TRUE(tree.WaitUntilListening(&bound, &port, 30000))
        << tree.Run().Stdout() << tree.Run().Stderr();
    EXPECT_EQ(bound, c.bound);
    EXPECT_TRUE(Connects("127.0.0.1", port));
    EXPECT_EQ(Connects("127.0.0.2", port), c.other_loopback);
    // The side listeners stay on loopback, on the ports asked for. They start after the
    // protocol port has said it listens.
    EXPECT_TRUE(ConnectsSoon("127.0.0.1", admin_port));
    EXPECT_FALSE(Connects("127.0.0.2", admin_port));
    EXPECT_TRUE(ConnectsSoon("127.0.0.1", notify_port));
    EXPECT_TRUE(ConnectsSoon("127.0.0.1", console_port));
    EXPECT_FALSE(Connects("127.0.0.2", console_port));

    // The stop the README and a second run name: the server ends, then the sandbox and
    // the database are stopped, and the run ends with the server's status.
    tree.Run().Signal(SIGINT);
    EXPECT_EQ(tree.Run().Wait(30000), 0) << tree.Run().Stderr();
    EXPECT_EQ(tree.Steps(), "mariadb-private start\nsandbox start\nsandbox stop\n"
                            "mariadb-private stop\n");
  }
}

// The sandbox speaks both WeChat Pay APIs, and the server gets the keys of both:
// LUDORA_PAY_API says which places new orders.
TEST(RunScriptTest, PlacesOrdersUnderTheApiItIsToldWithTheKeysOfBoth) {
  for (const char* api : {"v3", "v4"}) {
    SCOPED_TRACE(api);
    StubbedTree tree;
    tree.StartInTheBackground({"LUDORA_NOTIFY_PORT=" + std::to_string(FreePort()),
                               "LUDORA_ADMIN_PORT=" + std::to_string(FreePort()),
                               std::string("LUDORA_PAY_API=") + api});
    if (std::string(api) == "v4") {
      EXPECT_EQ(tree.Run().Wait(30000), 1);
      EXPECT_THAT(tree.Run().Stderr(), HasSubstr("LUDORA_PAY_API must be v2 or v3, got \"v4\""));
      continue;
    }
    std::string bound;
    int port = 0;
    // Listening, so the keys loaded: the server refuses to start on keys that do not.
    ASSERT_TRUE(tree.WaitUntilListening(&bound, &port, 30000))
        << tree.Run().Stdout() << tree.Run().Stderr();
    const std::string configuration = tree.Configuration();
    EXPECT_THAT(configuration, HasSubstr("\napi = \"v3\"\n"));
    EXPECT_THAT(configuration,
                HasSubstr("\nmerchant_serial = \"5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678\"\n"));
    EXPECT_THAT(configuration, HasSubstr("\nwechatpay_public_key_id = \"PUB_KEY_ID_01"));
    EXPECT_THAT(configuration, HasSubstr("\nmerchant_key = \""));
    tree.Run().Signal(SIGINT);
    EXPECT_EQ(tree.Run().Wait(30000), 0) << tree.Run().Stderr();
  }
}

// glibc's per-thread malloc caches fill slowly for hours under hundreds of workers; the
// server runs without them, as the packaged unit has it, and with the tunables the run
// was given besides.
TEST(RunScriptTest, StartsTheServerWithoutThreadMallocCachesKeepingGivenTunables) {
  const struct {
    const char* given;                  // GLIBC_TUNABLES of the run, nullptr for none
    std::vector<std::string> running;   // settings the server's environment holds
  } cases[] = {
      {nullptr, {"glibc.malloc.tcache_count=0"}},
      {"glibc.malloc.mmap_threshold=131072",
       {"glibc.malloc.tcache_count=0", "glibc.malloc.mmap_threshold=131072"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given == nullptr ? "<unset>" : c.given);
    StubbedTree tree;
    std::vector<std::string> environment = {
        "LUDORA_NOTIFY_PORT=" + std::to_string(FreePort()),
        "LUDORA_ADMIN_PORT=" + std::to_string(FreePort())};
    if (c.given != nullptr) environment.push_back("GLIBC_TUNABLES=" + std::string(c.given));
    tree.StartInTheBackground(environment);
    std::string bound;
    int port = 0;
    ASSERT_TRUE(tree.WaitUntilListening(&bound, &port, 30000))
        << tree.Run().Stdout() << tree.Run().Stderr();

    const pid_t server = tree.ServerPid();
    ASSERT_GT(server, 0);
    // glibc may split the variable at its colons in place as it reads it: the settings
    // are looked for one by one, whatever separates them.
    std::string held = "\n" + ReadFile("/proc/" + std::to_string(server) + "/environ");
    std::replace(held.begin(), held.end(), '\0', '\n');
    std::replace(held.begin(), held.end(), ':', '\n');
    EXPECT_THAT(held, HasSubstr("\nGLIBC_TUNABLES=glibc.malloc."));
    for (const std::string& setting : c.running) {
      EXPECT_THAT(held, HasSubstr(setting + "\n"));
    }
    tree.Run().Signal(SIGINT);
    EXPECT_EQ(tree.Run().Wait(30000), 0) << tree.Run().Stderr();
  }
}

}  // namespace
}  // namespace ludora::testing
