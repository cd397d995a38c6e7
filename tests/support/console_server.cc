// The console for tests.
#include "support/console_server.h"

#include <gtest/gtest.h>

#include "support/test_database.h"

namespace ludora::testing {

// The defaults are set before changes runs, so a test can override each of them. The server starts
// first because the console is built from its databases, store and configuration; port 0 lets the
// system pick a free port.
ConsoleServer::ConsoleServer(const std::function<void(Config&)>& changes,
                             std::span<const PageRoute> pages) {
  Config config = TestConfig(dir_.Path());
  config.database = ServerDatabaseConfig();
  config.console.listen = "127.0.0.1:0";
  config.console.secure_cookies = false;
  if (changes) changes(config);
  server_ = std::make_unique<TestServer>(config);
  const Config& running = server_->GetConfig();
  // The clock reads offset_ at each call, so Advance also affects a console already running.
  const ConsoleContext context{
      server_->Databases(),
      server_->Store(),
      server_->State().log,
      running.console,
      running.pay,
      running.wechat,
      running.tls,
      running.enroll,
      server_->WechatPay(),
      [this] { return std::chrono::system_clock::now() + std::chrono::seconds(offset_.load()); }};
  console_ = std::make_unique<ConsoleListener>(running.server, context, pages);
  std::string error;
  EXPECT_TRUE(console_->Start(&error)) << error;
}

// Stops the console while the server and the clock's offset it uses still exist.
ConsoleServer::~ConsoleServer() { console_->Stop(); }

}  // namespace ludora::testing
