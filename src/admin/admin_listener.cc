// The admin endpoints on cpp-httplib. The gauges (connections, workers, database pool)
// are read at each request, so a scrape shows the state of that moment.
#include "admin/admin_listener.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "admin/metrics_text.h"
#include "admin/status_page.h"
#include "net/unique_fd.h"

namespace ludora {
namespace {

// Scrapes, health checks and page loads are short; live monitors hold a thread each for
// as long as they watch, and StatusPage keeps them to fewer than this.
constexpr size_t kAdminThreads = 16;
constexpr int kAdminTimeoutS = 10;
constexpr int kProbeTimeoutMs = 1000;

// The protocol port takes a connection. The probe connects and closes at once; the loop
// sees a client that sent nothing, which leaves no request entry, and is told the probe's
// port so that its close leaves no error entry either: a balancer checks every second or
// so, for ever.
bool AcceptsConnections(ServerState& server) {
  const int port = ListeningPort(server);
  if (port <= 0) return false;
  const std::string& address = server.config.server.address;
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
      server.loop.ExpectProbeFrom(ntohs(local.sin_port));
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

}  // namespace

AdminListener::AdminListener(const AdminConfig& config, const RouteTable& routes,
                             ServerState& server, DbPool& databases, const StoreRoot& store,
                             LiveFeed* feed)
    : config_(config),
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
  if (!databases_.Acquire("")) add("database");
  if (!store_.Available()) add("store");
  return failed;
}

bool AdminListener::Start(std::string* error) {
  const std::string& listen = config_.listen;
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    *error = "admin.listen: no port in \"" + listen + "\"";
    return false;
  }
  const std::string host = listen.substr(0, colon);
  const int port = std::atoi(listen.c_str() + colon + 1);
  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] { return new httplib::ThreadPool(kAdminThreads); };
  http_->set_read_timeout(kAdminTimeoutS, 0);
  http_->set_write_timeout(kAdminTimeoutS, 0);
  http_->set_keep_alive_timeout(kAdminTimeoutS);
  http_->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    const std::string failed = Unhealthy();
    response.status = failed.empty() ? 200 : 503;
    response.set_content(failed.empty() ? "ok\n" : "unhealthy: " + failed + "\n", "text/plain");
  });
  http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(MetricsText(routes_, server_, databases_),
                         "text/plain; version=0.0.4; charset=utf-8");
  });
  ServeStatusPage(*http_, StatusSources{&routes_, &server_, &databases_, feed_});
  if (port == 0) {
    port_ = http_->bind_to_any_port(host);
  } else {
    port_ = http_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ <= 0) {
    *error = "admin.listen: cannot listen on " + listen;
    http_.reset();
    return false;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // A stop before the server runs would be lost, and Stop would then wait for ever.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void AdminListener::Stop() {
  if (!http_) return;
  // Live monitors wait on the feed; they must let go before the pool can end.
  if (feed_ != nullptr) feed_->Stop();
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

}  // namespace ludora
