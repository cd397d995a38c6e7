// Server start and stop, and the worker's course for one request: log it, run its
// handler, send the reply as far as the socket takes it without waiting; and the
// request's end, logged by whoever holds the connection last.
#include "server/server.h"

#include <sys/socket.h>

#include <cstdio>
#include <exception>
#include <strings.h>
#include <thread>

#include "log/failure_log.h"
#include "metrics/process_metrics.h"
#include "net/listen_socket.h"
#include "server/request_line.h"

namespace ludora {
namespace {

constexpr const char* kWorkerWhere = "服务器:";
constexpr const char* kMainWhere = "主程序：";
constexpr auto kStopPoll = std::chrono::milliseconds(5);

LoopLimits PortLimits(const ServerConfig& config) {
  LoopLimits limits;
  limits.max_connections = config.max_connections;
  limits.at_bound = LoopLimits::AtBound::kShedSilent;
  limits.request_deadline = std::chrono::seconds(config.read_timeout_s);
  limits.max_request_bytes = ClientConnection::kMostRequestBytes;
  return limits;
}

// The file-format date of now, formatted once a second at most. Loop thread only.
const std::string& AcceptDate() {
  static std::time_t cached_second = 0;
  static std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_second = now;
    cached = HttpDate(now, kFileDateFormat);
  }
  return cached;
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
void RunHandler(ClientConnection& connection) {
  if (connection.command == nullptr || connection.command->handler == nullptr) return;
  Request request{connection.target, connection.start_date, connection.client, Reply{}};
  const unsigned long failures_before = FailuresOnThisThread();
  try {
    if (connection.command->handler(request) == Outcome::kGaveUp) {
      connection.close_reason = "gave-up";
    }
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
void Transmit(ServerState& server, ClientConnection* connection) {
  if (!connection->reply.Empty()) {
    connection->reply_deadline = ReplyDeadline(server.config, connection->reply);
    int error_number = 0;
    switch (SendSome(*connection, &error_number)) {
      case SendProgress::kFailed:
        server.log.LogError(kWorkerWhere, "发送数据(Send)", error_number);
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
  if (connection->input_complete) {
    // The client has sent all it will: closing now cannot reset the reply away.
    server.loop.Release(connection);
    return;
  }
  shutdown(connection->socket.Get(), SHUT_WR);
  connection->phase = Connection::Phase::kLingering;
  server.log.WriteHeld(connection->held_entry);
  server.loop.HandBack(connection);
}

// The client's bucket of the limit its word is under has a token left. A request over
// a limit is closed without a reply, as any request the server does not serve.
bool WithinLimits(ServerState& server, ClientConnection& connection) {
  const Command* command = connection.command;
  if (command == nullptr) return true;
  const auto now = WriteLimiter::Clock::now();
  if (command->writes && !server.writes.Allow(connection.client, now)) {
    Metrics().writes_refused.Add();
    return false;
  }
  // A failed login costs a call to WeChat all the same: one client must not be able to
  // make the server hammer WeChat, which would then limit the whole app.
  if (command->logs_in && !server.logins.Allow(connection.client, now)) {
    Metrics().logins_refused.Add();
    return false;
  }
  return true;
}

void ServeRequest(void* state, void* item) {
  auto& server = *static_cast<ServerState*>(state);
  auto* connection = static_cast<ClientConnection*>(item);
  const int live = ++server.live_workers;
  // A request that waits on nothing ends in microseconds, mostly right here: its entry
  // and outcome then cost the log one write instead of two. One that may wait on
  // MariaDB or WeChat is logged at once, so a stall shows which requests are caught.
  const bool waits_on_nothing =
      connection->command == nullptr || connection->command->upstream == Upstream::kNone;
  connection->client_text = connection->client.DottedAddress();
  server.log.LogRequest(connection->number, live, connection->line,
                        {connection->client_text, connection->client.Port()},
                        waits_on_nothing ? &connection->held_entry : nullptr);
  connection->request_logged = true;
  connection->live_workers = live;
  if (WithinLimits(server, *connection)) {
    RunHandler(*connection);
  } else {
    connection->close_reason = "rate-limited";
  }
  Transmit(server, connection);
  --server.live_workers;
}

}  // namespace

Connection* ServerState::Port::NewConnection() {
  auto* connection = new ClientConnection;
  connection->start_date = AcceptDate();
  connection->closes_after_reply = true;
  return connection;
}

ConnectionHandler::Framing ServerState::Port::Frame(Connection& connection, bool input_ended) {
  return server_.reader.Frame(static_cast<ClientConnection&>(connection), input_ended);
}

// On the loop thread: routes the line, so the pool knows what the handler may wait on.
void ServerState::Port::Dispatch(Connection* base) {
  auto* connection = static_cast<ClientConnection*>(base);
  std::optional<RequestLine> parsed = ParseRequestLine(connection->line);
  Upstream upstream = Upstream::kNone;
  if (parsed && strcasecmp(parsed->method.c_str(), "GET") == 0) {
    connection->target = std::move(parsed->target);
    connection->command = server_.routes.Find(connection->target);
    if (connection->command != nullptr) {
      upstream = connection->command->upstream;
      const auto index = connection->command - server_.routes.Commands().data();
      if (index < RequestMetrics::kMaxWords) connection->word_index = static_cast<int>(index);
    }
  }
  if (connection->command != nullptr && connection->command->one_file && StoreIsQuick()) {
    const Clock::time_point started = Clock::now();
    ServeRequest(&server_, connection);
    const Clock::time_point ended = Clock::now();
    slow_replies_ = ended - started > kQuickFileReply ? slow_replies_ + 1 : 0;
    if (slow_replies_ >= kSlowRepliesToPause) {
      slow_replies_ = 0;
      served_here_paused_until_ = ended + kQuickFilePause;
    }
    return;
  }
  // A request completed while the server stops, after its workers: not served.
  if (!server_.workers.Submit(upstream, {ServeRequest, &server_, connection})) {
    server_.loop.Release(connection);
  }
}

bool ServerState::Port::StoreIsQuick() const {
  return Clock::now() >= served_here_paused_until_;
}

void ServerState::Port::SocketFailed(const char* label, int error_number) {
  server_.log.LogError(kWorkerWhere, label, error_number);
}

void ServerState::Port::Ended(Connection& base) {
  const auto& connection = static_cast<const ClientConnection&>(base);
  if (!connection.request_logged) return;
  ServerLog::Outcome outcome;
  outcome.connection_number = connection.number;
  outcome.live_workers = connection.live_workers;
  outcome.client = {connection.client_text, connection.client.Port()};
  outcome.request_line = connection.line;
  outcome.held_entry = connection.held_entry;
  outcome.replied = connection.reply_done && !connection.reply.Empty();
  outcome.reason = connection.close_reason;
  outcome.bytes = static_cast<long long>(connection.bytes_sent) + connection.file_sent;
  const Clock::duration took = Clock::now() - connection.accepted_at;
  outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  server_.log.LogOutcome(outcome);

  RequestMetrics& metrics = Metrics().requests;
  const int outcome_index = connection.met_failure  ? RequestMetrics::kError
                            : outcome.replied       ? RequestMetrics::kReplied
                                                    : RequestMetrics::kClosed;
  metrics.requests[connection.word_index][outcome_index].Add();
  metrics.seconds[connection.word_index].Observe(std::chrono::duration<double>(took).count());
  metrics.bytes_sent.Add(static_cast<uint64_t>(outcome.bytes));
  metrics.per_second.Add(std::time(nullptr));
}

ServerState::ServerState(const ServerConfig& config, const LimitsConfig& limits,
                         const RouteTable& routes, ServerLog& log)
    : config(config),
      routes(routes),
      log(log),
      writes(limits.writes_per_second, limits.write_burst),
      logins(limits.logins_per_second, limits.login_burst),
      workers(config.max_workers, WorkerPool::UpstreamLimit(config.max_workers),
              WorkerPool::WechatLimit(config.max_workers)),
      reader(config, log),
      loop(PortLimits(config), port_handler) {}

ServerState::~ServerState() {
  loop.StopAccepting();
  // Workers may still hand connections back: the loop outlives them.
  workers.Stop();
  loop.Quit();
}

bool StartServer(ServerState& server, std::string* error) {
  const ServerConfig& settings = server.config;
  UniqueFd listener;
  try {
    listener = OpenListener(settings.address, settings.port, settings.backlog, &server.port);
  } catch (const CBlockSocketException& failure) {
    server.log.LogError(kMainWhere, failure.Label(), failure.ErrorNumber());
    *error = "server: " + ListenFailureText(settings.address, settings.port, failure);
    return false;
  }
  if (int error_number = server.workers.Start(); error_number != 0) {
    server.log.LogError(kMainWhere, kThreadLabel, error_number);
    *error = "server: cannot start the worker threads";
    return false;
  }
  if (int error_number = server.loop.Start(std::move(listener)); error_number != 0) {
    server.workers.Stop();
    server.log.LogError(kMainWhere, kThreadLabel, error_number);
    *error = "server: cannot start the event loop";
    return false;
  }
  server.log.Monitor().Add("HTTP服务器开始工作！");
  const std::string shown = settings.address.empty() ? "0.0.0.0" : settings.address;
  server.log.Monitor().Add("     IP地址：" + shown + " 端口：" + std::to_string(server.port));
  return true;
}

void StopServer(ServerState& server) {
  int error_number = 0;
  if (!server.loop.StopAccepting(&error_number)) {
    server.log.LogError(kMainWhere, "关闭套接字(Close)", error_number);
  }
}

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
