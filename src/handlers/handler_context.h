// What every command's handler may use besides its request: the database sessions, the
// file store, the error log and the parts of the configuration that handlers read. The
// program assembles one at start and binds it into the command table
// (command_table.h), so the server that routes a request never sees any of it.
#pragma once

#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "log/server_log.h"
#include "wechat/pay_client.h"

namespace ludora {

// Borrows everything it names: each must outlive every handler call. Shared by all
// worker threads; the pool, the store and the log are safe to use from any of them,
// and the configuration parts are read only.
struct HandlerContext {
  DbPool& databases;
  const StoreRoot& store;
  ServerLog& log;  // for failures the operator must hear of; never a secret in it
  const WechatConfig& wechat;
  const PayConfig& pay;
  const TlsConfig& tls;
  const LimitsConfig& limits;
  const EnrollConfig& enroll;
  const PayClient& wechat_pay;  // WeChat Pay under the API of each order
};

}  // namespace ludora
