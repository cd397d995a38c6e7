// The server: its shared state, start and stop. One worker at a time waits in Accept on
// the listener; as soon as it has a connection it starts the next worker and serves its
// own request. Workers share only what ServerState holds.
#pragma once

#include <atomic>
#include <chrono>

#include "app/config.h"
#include "net/block_socket.h"
#include "server/route_table.h"
#include "server/server_log.h"
#include "server/worker_gate.h"

namespace ludora {

struct ServerState {
  ServerState(const Config& config, const RouteTable& routes, ServerLog& log)
      : config(config), routes(routes), log(log), gate(config.server.max_workers) {}

  const Config& config;
  const RouteTable& routes;
  ServerLog& log;

  CBlockSocket listenSocket;
  std::atomic<bool> isListening{false};
  std::atomic<int> connectionNumber{0};  // connections accepted since the start
  std::atomic<int> liveWorkers{0};       // workers holding an accepted connection
  WorkerGate gate;
};

// Creates, binds and listens on the configured address and port, starts the first
// worker and adds "HTTP服务器开始工作！" and the listening address to the monitor.
// On a socket failure logs the error entry "主程序：", leaves no listener and no worker,
// and returns false.
bool StartServer(ServerState& server);

// Stops accepting at once: the waiting worker leaves Accept and no worker accepts again,
// then the listener is closed (a failing close is logged as "主程序："). Workers still
// serving a connection go on to their end.
void StopServer(ServerState& server);

// Waits at most grace for every worker thread to end. True when none runs any more,
// after which server may be destroyed.
bool WaitForWorkers(ServerState& server, std::chrono::milliseconds grace);

// The port the listener is bound to (the kernel's choice when the configured port is 0).
int ListeningPort(const ServerState& server);

// The label of the error entry for a worker thread that could not be started.
inline constexpr const char* kThreadLabel = "创建线程(CreateThread)";

// Starts a worker thread running ServeConnection. Returns 0, or the error number when no
// thread could be started.
int StartWorker(ServerState& server);

// A worker thread's whole life: wait for a slot, accept one connection, start the next
// worker, read, log and route the request line, let the handler answer, close.
void ServeConnection(ServerState& server);

}  // namespace ludora
