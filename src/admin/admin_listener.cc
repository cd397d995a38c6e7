// The admin endpoints. The gauges (connections, workers, database pool) are read at each
// request, so a scrape shows the state of that moment.
#include "admin/admin_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>

#include <cerrno>
#include <chrono>

#include "admin/metrics_text.h"
#include "admin/status_page.h"
#include "net/listen_socket.h"
#include "base/unique_fd.h"

namespace ludora {
namespace {

// Scrapes, health checks and page loads are short, and nothing here waits on a client.
constexpr int kAdminThreads = 4;
// A whole request, from accept: browsers and scrapers send theirs at once.
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr int kProbeTimeoutMs = 1000;
// The most a page or a scrape waits for a database session to read the places with.
constexpr int kPlacesWaitMs = 100;

// The protocol port takes a connection. The probe connects and closes at once; the loop
// sees a client that sent nothing, which leaves no request entry, and is told the probe's
// port so that its close leaves no error entry either: a balancer checks every second or
// so, for ever.
bool AcceptsConnections(ServerState& server) {
  const int port = ListeningPort(server);
  if (port <= 0) return false;
  const std::string& address = server.config.address;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty() || address == "0.0.0.0" ||
      inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const auto connected = [&server, &probe] {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      server.reader.ExpectProbeFrom(ntohs(local.sin_port));
    }
    return true;
  };
  if (connect(probe.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return connected();
  }
  if (errno != EINPROGRESS) return false;
  pollfd wait{probe.Get(), POLLOUT, 0};
  if (poll(&wait, 1, kProbeTimeoutMs) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(probe.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
         connected();
}

HttpReply Text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8") {
  HttpReply reply;
  reply.answer.status = status;
  reply.answer.body = std::move(body);
  reply.answer.content_type = std::move(content_type);
  return reply;
}

HttpReply NoStore(std::string body, std::string content_type) {
  HttpReply reply = Text(200, std::move(body), std::move(content_type));
  reply.answer.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace

AdminListener::AdminListener(const AdminConfig& config, std::string fee_check,
                             const RouteTable& routes, ServerState& server, DbPool& databases,
                             const StoreRoot& store, LiveFeed* feed)
    : config_(config),
      fee_check_(std::move(fee_check)),
      routes_(routes),
      server_(server),
      databases_(databases),
      store_(store),
      feed_(feed) {}

AdminListener::~AdminListener() { Stop(); }

std::string AdminListener::Unhealthy() const {
  std::string failed;
  const auto add = [&failed](const char* part) {
    failed += (failed.empty() ? "" : ",") + std::string(part);
  };
  if (!AcceptsConnections(server_)) add("listener");
  if (!databases_.Answers()) add("database");
  if (!store_.Available()) add("store");
  return failed;
}

std::optional<std::vector<GroupPlaces>> AdminListener::ReadPlaces() const {
  // Only a session free at once: a page or a scrape shows the pool's other figures
  // without the places rather than wait behind a rush for them.
  const DbPoolCounts counts = databases_.Counts();
  if (counts.idle == 0 && counts.in_use >= counts.size) return std::nullopt;
  std::optional<PooledSession> session =
      databases_.Acquire("sporters", std::chrono::milliseconds(kPlacesWaitMs));
  if (!session) return std::nullopt;
  return ListPlaces(*session);
}

bool AdminListener::HostAllowed(std::string_view host) const {
  for (const std::string& name : hosts_) {
    if (name.size() == host.size() && strncasecmp(name.data(), host.data(), host.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool AdminListener::Start(std::string* error) {
  std::string address;
  int port = 0;
  if (!SplitListenAddress(config_.listen, &address, &port)) {
    *error = "admin.listen: no port in \"" + config_.listen + "\"";
    return false;
  }
  hosts_ = {"localhost", address.empty() ? "0.0.0.0" : address};
  for (size_t start = 0; !config_.allowed_hosts.empty() && start <= config_.allowed_hosts.size();) {
    const size_t comma = std::min(config_.allowed_hosts.find(',', start), config_.allowed_hosts.size());
    hosts_.push_back(config_.allowed_hosts.substr(start, comma - start));
    start = comma + 1;
  }
  if (feed_ != nullptr) {
    watchers_ = std::make_unique<FeedWatchers>(*feed_);
    if (!watchers_->Start()) {
      *error = "admin.listen: cannot start the live monitor's thread";
      return false;
    }
  }
  HttpListenerSettings settings;
  settings.name = "admin.listen";
  settings.listen = config_.listen;
  settings.limits.max_connections = kMostConnections;
  settings.limits.at_bound = LoopLimits::AtBound::kShedOldestReading;
  settings.limits.request_deadline = kRequestDeadline;
  settings.http.max_body = 0;  // nothing here takes a body
  settings.threads = kAdminThreads;
  settings.host_allowed = [this](std::string_view host) { return HostAllowed(host); };
  settings.log = &server_.log;
  settings.where = "管理页：";
  settings.log_client_failures = false;
  http_ = std::make_unique<HttpListener>(
      std::move(settings),
      [this](const HttpRequest& request, const CSocketAddress&) { return Answer(request); });
  if (!http_->Start(error)) {
    http_.reset();
    if (watchers_) watchers_->Stop();
    return false;
  }
  return true;
}

void AdminListener::Stop() {
  if (http_) http_->Stop();
  if (watchers_) watchers_->Stop();
}

int AdminListener::Port() const { return http_ ? http_->Port() : 0; }

HttpReply AdminListener::Answer(const HttpRequest& request) {
  if (request.method != "GET") {
    HttpReply reply = Text(405, "only GET\n");
    reply.answer.headers.emplace_back("Allow", "GET");
    return reply;
  }
  const bool wants_places =
      request.path == "/metrics" || request.path == "/" || request.path == "/status.json";
  const std::optional<std::vector<GroupPlaces>> places =
      wants_places ? ReadPlaces() : std::nullopt;
  const StatusSources sources{&routes_, &server_, &databases_, feed_, fee_check_,
                              places ? &*places : nullptr};
  if (request.path == "/healthz") {
    const std::string failed = Unhealthy();
    return Text(failed.empty() ? 200 : 503,
                failed.empty() ? "ok\n" : "unhealthy: " + failed + "\n");
  }
  if (request.path == "/metrics") {
    return Text(200, MetricsText(routes_, server_, databases_, places.value_or(std::vector<GroupPlaces>{})),
                "text/plain; version=0.0.4; charset=utf-8");
  }
  if (request.path == "/") return NoStore(StatusPageHtml(sources), "text/html; charset=utf-8");
  if (request.path == "/status.json") return NoStore(StatusPageJson(sources), "application/json");
  if (request.path == "/events" && feed_ != nullptr) return Events(request);
  return Text(404, "not found\n");
}

HttpReply AdminListener::Events(const HttpRequest& request) {
  std::optional<FeedWatchers::Place> place = watchers_->Reserve();
  if (!place) {
    HttpReply reply = Text(503, "too many live monitors open\n");
    reply.answer.headers.emplace_back("Retry-After", "10");
    return reply;
  }
  const uint64_t after =
      EventStreamStart(request.Header("Last-Event-ID"), request.Param("after"), *feed_);
  // No length: the stream lasts until either side closes it. A proxy in front must pass
  // each event on at once, not gather a buffer of them.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "X-Accel-Buffering: no\r\nConnection: close\r\n\r\nretry: 2000\n\n";
  HttpReply reply;
  auto shared_place = std::make_shared<std::optional<FeedWatchers::Place>>(std::move(place));
  reply.take_over = [this, shared_place, head = std::move(head), after](UniqueFd socket) mutable {
    watchers_->Adopt(std::move(**shared_place), std::move(socket), std::move(head), after);
  };
  return reply;
}

}  // namespace ludora
