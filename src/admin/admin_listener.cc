// The admin endpoints on cpp-httplib. The gauges of the process (connections, workers,
// database pool) are read at each scrape, so a scrape shows the state of that moment.
#include "admin/admin_listener.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "metrics/server_metrics.h"
#include "server/server.h"

namespace ludora {
namespace {

constexpr size_t kAdminThreads = 4;

// The gauges of this process, appended after the recorded families.
std::string Gauges(ServerState& server, DbPool& databases) {
  static const double started = static_cast<double>(std::time(nullptr));
  const DbPoolCounts pool = databases.Counts();
  Registry gauges;
  gauges.Gauge({"ludora_connections_open", "Client connections open.",
                [&server] { return static_cast<double>(server.loop.OpenConnections()); }});
  gauges.Gauge({"ludora_workers_busy", "Workers serving a request.",
                [&server] { return static_cast<double>(server.liveWorkers.load()); }});
  gauges.Gauge({"ludora_db_sessions_in_use", "Database sessions lent out.",
                [pool] { return static_cast<double>(pool.in_use); }});
  gauges.Gauge({"ludora_db_sessions_idle", "Database sessions kept idle.",
                [pool] { return static_cast<double>(pool.idle); }});
  gauges.Gauge({"ludora_db_waits", "Requests that had to wait for a database session.",
                [pool] { return static_cast<double>(pool.waits); }});
  gauges.Gauge({"ludora_db_errors", "Failed database connections and statements.",
                [pool] { return static_cast<double>(pool.errors); }});
  gauges.Gauge({"ludora_process_start_time_seconds", "When the process started (Unix time).",
                [] { return started; }});
  return gauges.Exposition() + "# HELP ludora_build_info The running version.\n"
                               "# TYPE ludora_build_info gauge\n"
                               "ludora_build_info{version=\"" LUDORA_VERSION "\"} 1\n";
}

}  // namespace

AdminListener::AdminListener(const Config& config, ServerState& server, DbPool& databases,
                             const StoreRoot& store)
    : config_(config), server_(server), databases_(databases), store_(store) {}

AdminListener::~AdminListener() { Stop(); }

std::string AdminListener::Unhealthy() const {
  std::string failed;
  const auto add = [&failed](const char* part) { failed += (failed.empty() ? "" : ",") + std::string(part); };
  if (ListeningPort(server_) <= 0) add("listener");
  if (!databases_.Acquire("")) add("database");
  if (!store_.Available()) add("store");
  return failed;
}

bool AdminListener::Start(std::string* error) {
  const std::string& listen = config_.admin.listen;
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    *error = "admin.listen: no port in \"" + listen + "\"";
    return false;
  }
  const std::string host = listen.substr(0, colon);
  const int port = std::atoi(listen.c_str() + colon + 1);
  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] { return new httplib::ThreadPool(kAdminThreads); };
  http_->set_read_timeout(config_.server.read_timeout_s, 0);
  http_->set_keep_alive_timeout(config_.server.read_timeout_s);
  http_->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    const std::string failed = Unhealthy();
    response.status = failed.empty() ? 200 : 503;
    response.set_content(failed.empty() ? "ok\n" : "unhealthy: " + failed + "\n", "text/plain");
  });
  http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(ProcessMetrics().registry.Exposition() + Gauges(server_, databases_),
                         "text/plain; version=0.0.4; charset=utf-8");
  });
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
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

}  // namespace ludora
