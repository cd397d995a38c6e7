// Server start and stop, and the worker's course for one request: log it, run its
// handler, send the reply as far as the socket takes it without waiting.
#include "server/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <exception>
#include <strings.h>
#include <thread>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "server/request_line.h"

namespace ludora {
namespace {

constexpr const char* kWorkerWhere = "服务器:";
constexpr const char* kMainWhere = "主程序：";
constexpr auto kStopPoll = std::chrono::milliseconds(5);

CSocketAddress ListenerAddress(const ServerConfig& settings) {
  auto port = static_cast<uint16_t>(settings.port);
  if (settings.address.empty()) return CSocketAddress(INADDR_ANY, port);
  return CSocketAddress(settings.address, port);
}

// The reply's whole deadline: the send time-out plus its size at the slowest rate a
// reader may take it.
Clock::time_point ReplyDeadline(const ServerConfig& settings, const Reply& reply) {
  const long long seconds =
      settings.send_timeout_s + reply.Size() / std::max(1, settings.min_send_rate);
  return Clock::now() + std::chrono::seconds(seconds);
}

// Runs the command's handler, if the line names one, and leaves its reply in the
// connection.
void RunHandler(ServerState& server, Connection& connection) {
  if (connection.command == nullptr || connection.command->handler == nullptr) return;
  Request request{connection.target, server.config, connection.start_date, server.databases,
                  server.store, server.log, Reply{}};
  const unsigned long failures_before = FailuresOnThisThread();
  try {
    connection.command->handler(request);
  } catch (const std::exception& failure) {
    // Handlers should not throw; if one does, this request is lost but the server is not.
    std::fprintf(stderr, "ludora: request failed: %s\n", failure.what());
    connection.met_failure = true;
    return;
  }
  connection.met_failure = FailuresOnThisThread() != failures_before;
  connection.reply = std::move(request.reply);
}

// Sends what the socket takes now; the loop finishes the rest and the lingering close.
void Transmit(ServerState& server, Connection* connection) {
  if (!connection->reply.Empty()) {
    connection->reply_deadline = ReplyDeadline(server.config.server, connection->reply);
    int error_number = 0;
    switch (SendSome(*connection, &error_number)) {
      case SendProgress::kFailed:
        server.log.LogError(kWorkerWhere, CBlockSocketException("发送数据(Send)", error_number));
        connection->close_reason = "send-failed";
        server.loop.Release(connection);
        return;
      case SendProgress::kBlocked:
        connection->phase = Connection::Phase::kSending;
        server.log.WriteHeld(connection->held_entry);
        server.loop.HandBack(connection);
        return;
      case SendProgress::kDone:
        connection->reply_done = true;
        break;
    }
  }
  if (connection->header_complete) {
    // The client has sent all it will: closing now cannot reset the reply away.
    server.loop.Release(connection);
    return;
  }
  shutdown(connection->socket.Get(), SHUT_WR);
  connection->phase = Connection::Phase::kLingering;
  server.log.WriteHeld(connection->held_entry);
  server.loop.HandBack(connection);
}

void ServeRequest(void* state, void* item) {
  auto& server = *static_cast<ServerState*>(state);
  auto* connection = static_cast<Connection*>(item);
  const int live = ++server.liveWorkers;
  // A request that waits on nothing ends in microseconds, mostly right here: its entry
  // and outcome then cost the log one write instead of two. One that may wait on
  // MariaDB or WeChat is logged at once, so a stall shows which requests are caught.
  const bool waits_on_nothing =
      connection->command == nullptr || connection->command->upstream == Upstream::kNone;
  server.log.LogRequest(connection->number, live, connection->line, connection->client,
                        waits_on_nothing ? &connection->held_entry : nullptr);
  connection->request_logged = true;
  connection->live_workers = live;
  if (connection->command != nullptr && connection->command->writes &&
      !server.writes.Allow(connection->client, WriteLimiter::Clock::now())) {
    // Closed without a reply, as for any request the server does not serve.
    connection->close_reason = "rate-limited";
    Metrics().writes_refused.Add();
  } else {
    RunHandler(server, *connection);
  }
  Transmit(server, connection);
  --server.liveWorkers;
}

// On the loop thread: routes the line, so the pool knows what the handler may wait on.
void Dispatch(ServerState& server, Connection* connection) {
  std::optional<RequestLine> parsed = ParseRequestLine(connection->line);
  Upstream upstream = Upstream::kNone;
  if (parsed && strcasecmp(parsed->method.c_str(), "GET") == 0) {
    connection->target = std::move(parsed->target);
    connection->command = server.routes.Find(connection->target);
    if (connection->command != nullptr) {
      upstream = connection->command->upstream;
      const auto index = connection->command - server.routes.Commands().data();
      if (index < RequestMetrics::kMaxWords) connection->word_index = static_cast<int>(index);
    }
  }
  server.workers.Submit(upstream, {ServeRequest, &server, connection});
}

}  // namespace

ServerState::ServerState(const Config& config, const RouteTable& routes, ServerLog& log,
                         DbPool& databases, const StoreRoot& store)
    : config(config),
      routes(routes),
      log(log),
      databases(databases),
      store(store),
      writes(config.limits.writes_per_second, config.limits.write_burst),
      workers(config.server.max_workers, WorkerPool::UpstreamLimit(config.server.max_workers),
              WorkerPool::WechatLimit(config.server.max_workers)),
      loop(config.server, log, [this](Connection* connection) { Dispatch(*this, connection); }) {}

ServerState::~ServerState() {
  loop.StopAccepting();
  // Workers may still hand connections back: the loop outlives them.
  workers.Stop();
  loop.Quit();
}

bool StartServer(ServerState& server) {
  CBlockSocket listener;
  try {
    listener.Create(SOCK_STREAM);
    listener.Bind(ListenerAddress(server.config.server));
    listener.Listen(server.config.server.backlog);
  } catch (const CBlockSocketException& failure) {
    listener.CloseQuietly();
    server.log.LogError(kMainWhere, failure);
    return false;
  }
  CSocketAddress bound = listener.LocalAddress();
  server.port = bound.Port();

  if (int error_number = server.workers.Start(); error_number != 0) {
    server.log.LogError(kMainWhere, CBlockSocketException(kThreadLabel, error_number));
    return false;
  }
  if (int error_number = server.loop.Start(UniqueFd(listener.Release())); error_number != 0) {
    server.workers.Stop();
    server.log.LogError(kMainWhere, CBlockSocketException(kThreadLabel, error_number));
    return false;
  }
  server.log.Monitor().Add("HTTP服务器开始工作！");
  server.log.Monitor().Add("     IP地址：" + bound.DottedAddress() +
                           " 端口：" + std::to_string(bound.Port()));
  return true;
}

void StopServer(ServerState& server) { server.loop.StopAccepting(); }

bool WaitForWorkers(ServerState& server, std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  while (server.loop.OpenConnections() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStopPoll);
  }
  return true;
}

int ListeningPort(const ServerState& server) { return server.port; }

}  // namespace ludora
