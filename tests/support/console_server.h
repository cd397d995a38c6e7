// The console on a free port of the real server, against the private MariaDB as the
// server account, with a clock the test moves (sessions' idle and absolute ends, the
// login throttle's window) instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/console_listener.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora::testing {

class ConsoleServer {
 public:
  // changes: what the test sets in the configuration before the start (console.hosts,
  // server.trusted_proxies, ...). pages: the console's page table unless given.
  explicit ConsoleServer(const std::function<void(Config&)>& changes = {},
                         std::span<const PageRoute> pages = ConsolePages());
  ~ConsoleServer();

  int Port() const { return console_->Port(); }
  // The protocol port, for what the mini-programs see.
  int ProtocolPort() const { return server_->Port(); }
  DbPool& Databases() { return server_->Databases(); }
  const Config& GetConfig() const { return server_->GetConfig(); }
  TestServer& Server() { return *server_; }

  // Moves the console's clock forward.
  void Advance(std::chrono::seconds by) { offset_ += by.count(); }

 private:
  TempDir dir_;
  std::unique_ptr<TestServer> server_;
  std::atomic<long long> offset_{0};  // seconds added to the system clock
  std::unique_ptr<ConsoleListener> console_;
};

}  // namespace ludora::testing
