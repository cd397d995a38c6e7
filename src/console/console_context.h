// What every console page may use besides its request: the database sessions, the file
// store, the error log, the parts of the configuration pages read, WeChat Pay, and the
// clock. The
// program assembles one at start and hands it to the console's listener.
#pragma once

#include "config/config.h"
#include "console/console_time.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "log/server_log.h"
#include "wechat/pay_client.h"

namespace ludora {

// Borrows everything it names: each must outlive the listener. Shared by the listener's
// threads; the pool, the store, the log and WeChat Pay are safe to use from any of them, the
// configuration parts are read only, and the clock is called from any thread.
struct ConsoleContext {
  DbPool& databases;
  const StoreRoot& store;
  ServerLog& log;  // for failures the operator must hear of; never a secret in it
  const ConsoleConfig& console;
  const PayConfig& pay;
  const WechatConfig& wechat;
  const TlsConfig& tls;
  const EnrollConfig& enroll;
  const PayClient& wechat_pay;  // WeChat Pay, for refunds, under the API of each order
  ConsoleClock clock;  // SystemConsoleClock() but in tests
};

}  // namespace ludora
