// ludora: the program. Loads the configuration, starts the server, serves until SIGINT
// or SIGTERM, then stops accepting and gives the workers still serving time to finish.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/config.h"
#include "app/console_monitor.h"
#include "app/log_check.h"
#include "app/signals.h"
#include "handlers/register_handlers.h"
#include "server/route_table.h"
#include "server/server.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotListening = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: ludora [--config FILE]       run the server (default FILE: config/ludora.toml)\n"
    "       ludora --check-config FILE   validate FILE and print it with secrets masked\n"
    "       ludora --version | --help\n";

struct Arguments {
  enum class Mode { kRun, kCheck, kVersion, kHelp } mode = Mode::kRun;
  std::string config_path = "config/ludora.toml";
};

bool ParseArguments(int argc, char** argv, Arguments* arguments) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if ((word == "--config" || word == "--check-config") && i + 1 < argc) {
      arguments->mode = word == "--config" ? Arguments::Mode::kRun : Arguments::Mode::kCheck;
      arguments->config_path = argv[++i];
    } else if (word == "--version") {
      arguments->mode = Arguments::Mode::kVersion;
    } else if (word == "--help" || word == "-h") {
      arguments->mode = Arguments::Mode::kHelp;
    } else {
      return false;
    }
  }
  return true;
}

int Serve(const ludora::Config& config) {
  ludora::BlockStopSignals();
  std::unique_ptr<ludora::MonitorList> monitor;
  if (config.log.monitor == "none") {
    monitor = std::make_unique<ludora::SilentMonitor>();
  } else {
    monitor = std::make_unique<ludora::ConsoleMonitor>(stdout);
  }
  ludora::ServerLog log(*monitor, config.log.requests, config.log.errors);
  ludora::RouteTable routes;
  ludora::RegisterHandlers(routes);

  ludora::ServerState server(config, routes, log);
  if (!ludora::StartServer(server)) return kExitNotListening;

  ludora::WaitForStopSignal();
  ludora::StopServer(server);
  if (!ludora::WaitForWorkers(server, std::chrono::seconds(config.server.shutdown_grace_s))) {
    // Workers still hold the shared state; the process ends under them, as it must.
    std::fprintf(stderr, "ludora: %d workers still busy after the grace period; exiting\n",
                 server.liveWorkers.load());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kExitOk);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, &arguments)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (arguments.mode == Arguments::Mode::kHelp) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (arguments.mode == Arguments::Mode::kVersion) {
    std::printf("ludora %s\n", LUDORA_VERSION);
    return kExitOk;
  }

  ludora::Config config;
  std::string error;
  if (!ludora::LoadConfig(arguments.config_path, &config, &error) ||
      (arguments.mode == Arguments::Mode::kRun && !ludora::CheckLogsWritable(config, &error))) {
    std::fprintf(stderr, "ludora: %s\n", error.c_str());
    return kExitUsage;
  }
  if (arguments.mode == Arguments::Mode::kCheck) {
    std::fputs(ludora::DescribeConfig(config).c_str(), stdout);
    return kExitOk;
  }
  return Serve(config);
}
