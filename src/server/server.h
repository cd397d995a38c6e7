// The server: its shared state, start and stop. The event loop accepts connections and
// reads their request lines; each complete line goes to the worker pool, whose thread
// logs it, runs the command's handler and sends the reply, handing whatever would make
// it wait on the client back to the loop. Workers share only what ServerState holds.
#pragma once

#include <atomic>
#include <chrono>

#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "server/event_loop.h"
#include "server/route_table.h"
#include "server/server_log.h"
#include "server/worker_pool.h"
#include "server/write_limiter.h"

namespace ludora {

// Everything the server's threads share. Construct, StartServer, StopServer,
// WaitForWorkers, then destroy: the destructor ends the worker and loop threads.
struct ServerState {
  ServerState(const Config& config, const RouteTable& routes, ServerLog& log, DbPool& databases,
              const StoreRoot& store);
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const Config& config;
  const RouteTable& routes;
  ServerLog& log;
  DbPool& databases;
  const StoreRoot& store;

  std::atomic<int> liveWorkers{0};  // connections whose request a worker is serving
  int port = 0;                     // the port the listener is bound to
  WriteLimiter writes;              // each client's rate on the words that write
  WorkerPool workers;
  EventLoop loop;
};

// The label of the error entry for a thread that could not be started.
inline constexpr const char* kThreadLabel = "创建线程(CreateThread)";

// Creates, binds and listens on the configured address and port, starts the workers and
// the event loop, and adds "HTTP服务器开始工作！" and the listening address to the
// monitor. On a failure logs the error entry "主程序：", leaves no listener, and returns
// false.
bool StartServer(ServerState& server);

// Stops accepting at once: when it returns the listener is closed (a failing close is
// logged as "主程序："). Connections already accepted are served to their end.
void StopServer(ServerState& server);

// Waits at most grace until every accepted connection is closed. True when none is
// open any more.
bool WaitForWorkers(ServerState& server, std::chrono::milliseconds grace);

// The port the listener is bound to (the kernel's choice when the configured port is 0).
int ListeningPort(const ServerState& server);

}  // namespace ludora
