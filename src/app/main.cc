// ludora: the program. Loads the configuration, makes the libraries ready, starts the
// server, the payment-notification listener, the reconciliation, the admin listener and
// the organisers' console, serves until SIGINT or SIGTERM (SIGHUP reopens the logs), then
// stops accepting and gives the requests in flight time to finish. `ludora user` keeps
// the console's accounts instead (app/user_command.h).
#include <malloc.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/console_monitor.h"
#include "app/log_check.h"
#include "admin/admin_listener.h"
#include "app/signals.h"
#include "app/user_command.h"
#include "console/console_listener.h"
#include "data/db_pool.h"
#include "data/db_session.h"
#include "data/store_root.h"
#include "handlers/command_table.h"
#include "payments/notify_listener.h"
#include "payments/places.h"
#include "payments/reconciler.h"
#include "server/route_table.h"
#include "server/server.h"
#include "wechat/curl_global.h"
#include "wechat/pay_client.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotListening = 1;
constexpr int kExitUsage = 2;

// Where a package puts the configuration; without --config the program looks only there,
// never in the working folder, so a server started from the wrong folder does not quietly
// pick up somebody else's file.
constexpr const char* kPackagedConfig = "/etc/ludora/ludora.toml";

constexpr const char* kUsage =
    "usage: ludora [--config FILE]       run the server (FILE required unless\n"
    "                                    /etc/ludora/ludora.toml exists)\n"
    "       ludora --check-config FILE   validate FILE and print it with secrets masked\n"
    "       ludora user add|passwd|remove|list ...   the console's accounts (ludora user\n"
    "                                    --help)\n"
    "       ludora --version | --help\n";

struct Arguments {
  enum class Mode { kRun, kCheck, kVersion, kHelp } mode = Mode::kRun;
  std::string config_path;  // "" until given
};

// Fills *arguments; on a bad command line returns false with *error naming what is wrong.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--config" || word == "--check-config") {
      if (i + 1 >= argc) {
        *error = word + " wants a FILE";
        return false;
      }
      arguments->mode = word == "--config" ? Arguments::Mode::kRun : Arguments::Mode::kCheck;
      arguments->config_path = argv[++i];
    } else if (word == "--version") {
      arguments->mode = Arguments::Mode::kVersion;
    } else if (word == "--help" || word == "-h") {
      arguments->mode = Arguments::Mode::kHelp;
    } else if (word.starts_with("-")) {
      *error = "unknown option " + word;
      return false;
    } else {
      *error = "unexpected argument " + word + " (a configuration file goes after --config)";
      return false;
    }
  }
  if (arguments->mode == Arguments::Mode::kRun && arguments->config_path.empty()) {
    if (access(kPackagedConfig, F_OK) != 0) {
      *error = std::string("no configuration: give --config FILE (") + kPackagedConfig +
               " does not exist)";
      return false;
    }
    arguments->config_path = kPackagedConfig;
  }
  return true;
}

// Descriptors beside the listeners' connections: the listeners themselves, the loops'
// own, logs, the store, and WeChat connections.
constexpr rlim_t kSpareDescriptors = 256;

// Each listener gets its own share of the descriptors, bounded by its own cap on
// connections, so that one listener's clients can never take what another needs: idle
// clients of the payment listener once used every descriptor of the process, and the
// protocol port and the health check then failed. Raises the open-file limit so that
// every share fits; when it cannot be raised so far, the protocol port's share is cut to
// what is left, and that is reported.
void ShareDescriptors(ludora::Config& config) {
  rlim_t side = static_cast<rlim_t>(config.database.pool_size) + kSpareDescriptors;
  if (!config.pay.notify_listen.empty()) {
    side += static_cast<rlim_t>(config.pay.notify_max_connections);
  }
  if (!config.admin.listen.empty()) {
    side += ludora::AdminListener::kMostConnections + ludora::FeedWatchers::kMostWatchers;
  }
  if (!config.console.listen.empty()) side += ludora::ConsoleListener::kMostConnections;
  const rlim_t wanted = static_cast<rlim_t>(config.server.max_connections) + side;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  rlimit raised{wanted, std::max(limit.rlim_max, wanted)};
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  raised = {std::min(wanted, limit.rlim_max), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  getrlimit(RLIMIT_NOFILE, &limit);
  // The other shares are small and fixed; the protocol port keeps at least a few.
  constexpr rlim_t kFewest = 16;
  const rlim_t left = limit.rlim_cur > side + kFewest ? limit.rlim_cur - side : kFewest;
  std::fprintf(stderr,
               "ludora: the open-file limit is %llu, below the %llu that server.max_connections "
               "and the other listeners need; the protocol port takes at most %llu "
               "connections, more wait in the backlog\n",
               static_cast<unsigned long long>(limit.rlim_cur),
               static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(left));
  config.server.max_connections = static_cast<int>(left);
}

// glibc gives threads up to eight malloc arenas per core. With hundreds of workers each
// arena keeps the memory its threads freed, and the kept WeChat connections' TLS buffers
// land in ever more of them: RSS crept up by some 17 MB an hour under steady load while
// the live heap stayed near 4 MB. One arena per core keeps it flat.
void LimitMallocArenas() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, std::max(2, cores));
}

// Says what failed to start on stderr, in plain words; the error entry is in the log.
int NotListening(const std::string& error) {
  std::fprintf(stderr, "ludora: %s\n", error.c_str());
  return kExitNotListening;
}

// Limited groups need the release round to give lapsed holds back, and the merchant's
// client certificate to refund a payment for a place that went to someone else: without
// them places stay held for ever, and such payments stay unrefunded.
void WarnOfPlacesWithoutUpkeep(const ludora::Config& config, ludora::DbPool& databases,
                               ludora::ServerLog& log) {
  if (config.enroll.release_interval_s > 0 && !config.pay.client_cert_file.empty()) return;
  std::optional<ludora::PooledSession> session = databases.Acquire("sporters");
  if (!session || !ludora::AnyPlaces(*session).value_or(false)) return;
  if (config.enroll.release_interval_s <= 0) {
    log.LogFailure("配置警告", "主程序：",
                   "groups have limited places, but enroll.release_interval_s is 0: lapsed "
                   "holds are never given back");
  }
  if (config.pay.client_cert_file.empty()) {
    log.LogFailure("配置警告", "主程序：",
                   "groups have limited places, but pay.client_cert_file is not set: a "
                   "payment for a place that went to someone else cannot be refunded");
  }
}

int Serve(const ludora::Config& config, const std::vector<std::string>& warnings) {
  LimitMallocArenas();
  ludora::BlockStopSignals();
  // Both libraries are made ready once, before any thread can use them.
  ludora::InitWechatTransport();
  ludora::InitDatabaseLibrary();

  std::unique_ptr<ludora::MonitorList> monitor;
  if (config.log.monitor == "none") {
    monitor = std::make_unique<ludora::SilentMonitor>();
  } else {
    monitor = std::make_unique<ludora::ConsoleMonitor>(stdout);
  }
  // The status page's live monitor shows the console's lines, when there is a page.
  std::unique_ptr<ludora::LiveFeed> feed;
  if (!config.admin.listen.empty()) feed = std::make_unique<ludora::LiveFeed>(*monitor);
  ludora::MonitorList& shown = feed ? static_cast<ludora::MonitorList&>(*feed) : *monitor;
  ludora::ServerLog log(shown, config.log.requests, config.log.errors,
                        config.log.mask_personal, config.log.format == "json");
  const ludora::ScopedFailureSink failures(&log);
  for (const std::string& warning : warnings) {
    log.LogFailure("配置警告", "主程序：", warning);
  }
  // Once at start, so an operator hears at once of a database that cannot be reached;
  // the server starts all the same and connects when the database is back.
  std::string database_error;
  if (!ludora::DbSession::Open(config.database, "", &database_error)) {
    ludora::ReportFailure(ludora::kDatabaseFailure, "主程序：",
                          "database unreachable at start: " + database_error);
  }
  ludora::DbPool databases(config.database);
  WarnOfPlacesWithoutUpkeep(config, databases, log);
  const ludora::StoreRoot store(config.store);
  // WeChat Pay under both APIs; with v3 on platform certificates, they are fetched from now.
  ludora::PayClient wechat_pay(config.pay, config.tls);
  wechat_pay.Start();
  const ludora::HandlerContext handlers{databases,  store,      log,           config.wechat,
                                        config.pay, config.tls, config.limits, config.enroll,
                                        wechat_pay};
  const ludora::RouteTable routes = ludora::CommandRoutes(handlers);

  ludora::ServerState server(config.server, config.limits, routes, log);
  std::string error;
  if (!ludora::StartServer(server, &error)) return NotListening(error);
  ludora::NotifyListener notifications(wechat_pay, config.wechat, config.server.send_timeout_s,
                                       databases, log);
  if (!config.pay.notify_listen.empty() && !notifications.Start(&error)) {
    // A payment listener that cannot listen loses notifications: no start without it.
    ludora::StopServer(server);
    ludora::WaitForWorkers(server, std::chrono::seconds(config.server.shutdown_grace_s));
    return NotListening(error);
  }
  ludora::Reconciler reconciler(wechat_pay, config.wechat, config.enroll, databases, log);
  reconciler.Start();
  ludora::AdminListener admin(config.admin, config.pay.fee_check, routes, server, databases, store,
                              feed.get());
  // The server serves on without its admin page: watching it is no reason to stop it.
  if (!config.admin.listen.empty() && !admin.Start(&error)) {
    std::fprintf(stderr, "ludora: %s; serving without it\n", error.c_str());
  }
  const ludora::ConsoleContext console_context{
      databases,  store,      log,           config.console, config.pay,
      config.wechat, config.tls, config.enroll, wechat_pay, ludora::SystemConsoleClock()};
  ludora::ConsoleListener console(config.server, console_context);
  // Nor without the console: the mini-programs' participants come first.
  if (!config.console.listen.empty() && !console.Start(&error)) {
    std::fprintf(stderr, "ludora: %s; serving without the console\n", error.c_str());
  }
  // Under systemd (Type=notify) the start counts as done only now, when the listeners
  // take connections; elsewhere NOTIFY_SOCKET is unset and this does nothing.
  sd_notifyf(0, "READY=1\nSTATUS=listening on port %d", ludora::ListeningPort(server));

  ludora::WaitForStopSignal([&log] { log.Reopen(); });
  // The grace counts from the signal: the reconciler may be waiting on WeChat Pay for as
  // long as pay.timeout_s, and the stop must not wait that out before the grace begins.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(config.server.shutdown_grace_s);
  sd_notify(0, "STOPPING=1\nSTATUS=stopping: finishing the requests in flight");
  ludora::StopServer(server);
  reconciler.RequestStop();
  notifications.Stop();
  admin.Stop();
  console.Stop();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const bool served = ludora::WaitForWorkers(server, std::max(left, decltype(left)::zero()));
  if (!served || !reconciler.WaitStopped(deadline)) {
    // Workers or the reconciler still hold the shared state; the process ends under
    // them, as it must.
    if (!served) {
      std::fprintf(stderr,
                   "ludora: %d connections still open after the grace period; exiting\n",
                   server.loop.OpenConnections());
    } else {
      std::fprintf(stderr,
                   "ludora: a payment order query still waits after the grace period; "
                   "exiting\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kExitOk);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (ludora::IsUserCommand(words)) return ludora::RunUserCommand(words, kPackagedConfig);
  Arguments arguments;
  std::string usage_error;
  if (!ParseArguments(argc, argv, &arguments, &usage_error)) {
    std::fprintf(stderr, "ludora: %s\n%s", usage_error.c_str(), kUsage);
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
  std::vector<std::string> warnings;
  if (!ludora::LoadConfig(arguments.config_path, &config, &error, &warnings) ||
      (arguments.mode == Arguments::Mode::kRun && !ludora::CheckLogsWritable(config, &error))) {
    std::fprintf(stderr, "ludora: %s\n", error.c_str());
    return kExitUsage;
  }
  const auto warn = [&warnings] {
    for (const std::string& warning : warnings) {
      std::fprintf(stderr, "ludora: warning: %s\n", warning.c_str());
    }
  };
  if (arguments.mode == Arguments::Mode::kCheck) {
    // On stderr only: a check may run as another user than the service, who cannot
    // write its error log.
    warn();
    std::fputs(ludora::DescribeConfig(config).c_str(), stdout);
    return kExitOk;
  }
  std::fprintf(stderr, "ludora: configuration %s\n", arguments.config_path.c_str());
  warn();
  ShareDescriptors(config);
  return Serve(config, warnings);
}
