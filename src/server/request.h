// What a handler gets and what it tells the server when it is done.
#pragma once

#include <string>

#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "server/reply.h"
#include "log/server_log.h"

namespace ludora {

// One request being served: the target out of the request line, the configuration, the
// date the request was taken up (some replies carry it), the shared database pool,
// file store and logs, and the reply the handler fills. The server sends the reply after the
// handler returns, so a handler never waits on the client. A Request belongs to the one
// worker thread running its handler.
struct Request {
  std::string target;
  const Config& config;
  std::string workerStartDate;  // file-format date of when the request was taken up
  DbPool& databases;
  const StoreRoot& store;
  ServerLog& log;  // for failures the operator must hear of; never a secret in it
  Reply reply;
};

// kReplied: the handler has put its reply in request.reply (or chose to send none after
// finishing its work); kGaveUp: the handler ended early without a reply (a missing
// parameter, an unreachable database). Either way the connection is closed after what
// the reply holds has been sent.
enum class Outcome { kReplied, kGaveUp };

// A handler serves one command word. Nothing may escape it.
using Handler = Outcome (*)(Request& request);

}  // namespace ludora
