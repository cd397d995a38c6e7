// The real server, started inside the test process on a free port, with a monitor that
// records what it is shown (behind a live feed, as the program has it when its admin
// listener runs) and logs in a temporary folder.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/live_feed.h"
#include "app/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "handlers/handler_context.h"
#include "server/route_table.h"
#include "server/server.h"
#include "log/server_log.h"
#include "support/temp_dir.h"
#include "wechat/pay_client.h"

namespace ludora::testing {

// Records every monitor operation. Lines() is what the window would show now; History()
// is every line ever added, with "<clear>" where a clear happened.
class CapturingMonitor : public MonitorList {
 public:
  void Clear() override;
  void Add(const std::string& line) override;
  std::vector<std::string> Lines() const;
  std::vector<std::string> History() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> history_;
};

// A configuration for tests: port 0, a short read time-out, logs under dir, monitor
// "none" (the capturing monitor is used instead), a database port where nothing listens.
Config TestConfig(const std::string& dir);

// The command table's words in their order, served only by the handlers given here;
// every other word is known but has no handler.
RouteTable OnlyRoutes(std::initializer_list<std::pair<std::string_view, Handler>> handlers);

class TestServer {
 public:
  // Starts the server with config and routes (none: the command table, its handlers
  // using this server's database pool, store and log); check Started() when a start
  // may fail.
  explicit TestServer(Config config, std::optional<RouteTable> routes = std::nullopt);
  // Stops the server and waits for its workers.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Started() const { return started_; }
  // Why the start failed, in the words main() prints.
  const std::string& StartError() const { return start_error_; }
  int Port() const;
  CapturingMonitor& Monitor() { return monitor_; }
  // The server's monitor lines as the status page follows them; every line also reaches
  // Monitor().
  LiveFeed& Feed() { return feed_; }
  ServerState& State() { return *state_; }
  DbPool& Databases() { return databases_; }
  const StoreRoot& Store() const { return store_; }
  const Config& GetConfig() const { return config_; }
  // WeChat Pay as the handlers ask it, started as main() starts it.
  const PayClient& WechatPay() const { return wechat_pay_; }
  // Stops accepting, as the stop signal does; the destructor then waits for workers.
  void Stop();

 private:
  Config config_;
  CapturingMonitor monitor_;
  LiveFeed feed_{monitor_};
  ServerLog log_;
  ScopedFailureSink failures_{&log_};  // failures reported while it runs go to its error log
  DbPool databases_;
  StoreRoot store_;
  PayClient wechat_pay_;
  HandlerContext handlers_;
  RouteTable routes_;
  std::unique_ptr<ServerState> state_;
  bool started_ = false;
  std::string start_error_;
  bool stopped_ = false;
};

}  // namespace ludora::testing
