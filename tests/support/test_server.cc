// In-process test server.
#include "support/test_server.h"

#include <chrono>

#include "app/config.h"
#include "data/db_session.h"
#include "handlers/command_table.h"
#include "wechat/curl_global.h"

namespace ludora::testing {

// Runs the real server inside the test process and records what its monitor is shown. TestServer
// builds the log, pool, store and pay client from its own configuration, prepares the libraries
// and then starts the server; its destructor stops it and waits for the workers. CapturingMonitor
// locks around each access, so a test can read while the server writes.
void CapturingMonitor::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.clear();
  history_.push_back("<clear>");
}

void CapturingMonitor::Add(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.push_back(line);
  history_.push_back(line);
}

std::vector<std::string> CapturingMonitor::Lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // A copy made under the lock, so the caller can walk it while lines are still being added.
  return lines_;
}

std::vector<std::string> CapturingMonitor::History() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return history_;
}

Config TestConfig(const std::string& dir) {
  Config config = DefaultConfig(dir);
  config.server.address = "127.0.0.1";
  // The system picks a free port, which Port() reports, so parallel tests do not collide.
  config.server.port = 0;
  config.server.read_timeout_s = 2;
  config.server.shutdown_grace_s = 10;
  config.log.requests = dir + "/log/loglog.txt";
  config.log.errors = dir + "/log/loglogerr.txt";
  config.log.monitor = "none";
  config.admin.listen = "";  // tests start their own, on a free port
  // Nothing listens on port 1: tests that need a database set their own, and no test
  // ever reaches a database of the machine's.
  config.database.port = 1;
  return config;
}

RouteTable OnlyRoutes(std::initializer_list<std::pair<std::string_view, Handler>> handlers) {
  std::vector<Command> commands;
  for (const CommandRow& row : CommandTable()) {
    Command only{row.word, nullptr, row.upstream, row.writes, row.logs_in, row.one_file};
    for (const auto& [word, handler] : handlers) {
      // If a word is given twice the last handler wins; a word not in the command table is
      // ignored.
      if (word == row.word) only.handler = handler;
    }
    commands.push_back(only);
  }
  return RouteTable(commands);
}

// Members are set up in the header's order, config_ first. The others read config_ because the
// parameter has been moved from by then.
TestServer::TestServer(Config config, std::optional<RouteTable> routes)
    : config_(std::move(config)),
      log_(feed_, config_.log.requests, config_.log.errors, config_.log.mask_personal,
           config_.log.format == "json"),
      databases_(config_.database),
      store_(config_.store),
      wechat_pay_(config_.pay, config_.tls),
      handlers_{databases_,    store_,         log_,        config_.wechat, config_.pay,
                config_.tls,   config_.limits, config_.enroll, wechat_pay_},
      routes_(routes ? std::move(*routes) : CommandRoutes(handlers_)) {
  // As main() does, before any thread can use the libraries.
  InitWechatTransport();
  InitDatabaseLibrary();
  wechat_pay_.Start();
  state_ = std::make_unique<ServerState>(config_.server, config_.limits, routes_, log_);
  // A failed start does not throw: started_ stays false and start_error_ says why.
  started_ = StartServer(*state_, &start_error_);
}

TestServer::~TestServer() {
  Stop();
  // Must come before the members are destroyed, as workers may still be using the log and the
  // pool.
  WaitForWorkers(*state_, std::chrono::seconds(60));
}

void TestServer::Stop() {
  // Lets a test stop the server itself and the destructor call this again.
  if (stopped_) return;
  stopped_ = true;
  StopServer(*state_);
}

int TestServer::Port() const { return ListeningPort(*state_); }

}  // namespace ludora::testing
