// The server: its shared state, start and stop. The event loop accepts connections and
// reads their requests (request_reading.h says how); each complete line goes to the
// worker pool, whose thread logs it, runs the command's handler and sends the reply,
// handing whatever would make it wait on the client back to the loop. A line whose
// command replies with one store file is served on the loop's thread itself while the
// store answers at once. The request's end
// (its outcome line and metrics) is logged by whoever holds the connection last. Workers
// share only what ServerState holds.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "config/config.h"
#include "log/server_log.h"
#include "server/event_loop.h"
#include "server/request_reading.h"
#include "server/route_table.h"
#include "server/worker_pool.h"
#include "server/write_limiter.h"

namespace ludora {

// Everything the server's threads share. Construct, StartServer, StopServer,
// WaitForWorkers, then destroy: the destructor ends the worker and loop threads.
struct ServerState {
  // Everything given must outlive the state. limits: the per-client rates of the words
  // that write and of those that log in.
  ServerState(const ServerConfig& config, const LimitsConfig& limits, const RouteTable& routes,
              ServerLog& log);
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const ServerConfig& config;
  const RouteTable& routes;
  ServerLog& log;

  std::atomic<int> live_workers{0};  // connections whose request a worker is serving
  int port = 0;                     // the port the listener is bound to
  WriteLimiter writes;              // each client's rate on the words that write
  WriteLimiter logins;              // each client's rate on the words that log in at WeChat
  WorkerPool workers;
  RequestReader reader;

  // The loop's view of the protocol port: the reader frames, the pool serves, the log
  // hears of the end.
  class Port final : public ConnectionHandler {
   public:
    explicit Port(ServerState& server) : server_(server) {}
    Connection* NewConnection() override;
    Framing Frame(Connection& connection, bool input_ended) override;
    void Dispatch(Connection* connection) override;
    void SocketFailed(const char* label, int error_number) override;
    void Ended(Connection& connection) override;

   private:
    // A one-file reply is sent from the loop's thread, which saves a thread switch and
    // about a tenth of such a request's cost. A store that has gone slow (a cold disk,
    // a network mount) would hold up every client of the port there, so
    // kSlowRepliesToPause such replies in a row that each took longer than
    // kQuickFileReply send them all to the workers for kQuickFilePause, after which the
    // loop tries again. One slow reply alone may be the thread losing its processor to
    // another on a busy machine.
    static constexpr Clock::duration kQuickFileReply = std::chrono::milliseconds(5);
    static constexpr int kSlowRepliesToPause = 3;
    static constexpr Clock::duration kQuickFilePause = std::chrono::seconds(10);
    bool StoreIsQuick() const;

    ServerState& server_;
    // The loop's thread only.
    int slow_replies_ = 0;
    Clock::time_point served_here_paused_until_{};
  };
  Port port_handler{*this};
  EventLoop loop;
};

// The label of the error entry for a thread that could not be started.
inline constexpr const char* kThreadLabel = "创建线程(CreateThread)";

// Creates, binds and listens on the configured address and port (alone: a port another
// program listens on is a failure), starts the workers and the event loop, and adds
// "HTTP服务器开始工作！" and the listening address to the monitor. On a failure logs the
// error entry "主程序：", leaves no listener, and returns false with *error saying in
// plain words what failed (which address and port is taken, for one).
bool StartServer(ServerState& server, std::string* error);

// Stops accepting at once: when it returns the listener is closed (a failing close is
// logged as "主程序："). Connections already accepted are served to their end.
void StopServer(ServerState& server);

// Waits at most grace until every accepted connection is closed. True when none is
// open any more.
bool WaitForWorkers(ServerState& server, std::chrono::milliseconds grace);

// The port the listener is bound to (the kernel's choice when the configured port is 0).
int ListeningPort(const ServerState& server);

}  // namespace ludora
