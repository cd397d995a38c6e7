// The admin listener (admin.listen): what an operator watches, apart from the protocol
// port, on cpp-httplib.
//   GET /healthz   200 "ok" when the server takes connections, a database session can be
//                  had and the file store can be read; else 503 naming what failed.
//   GET /metrics   the process's metrics in the Prometheus text format.
//   GET /          the status page (admin/status_page.h), with its live monitor.
//
// AdminListener owns its HTTP server and its threads. Start and Stop are called from one
// thread; requests are served on the listener's own threads.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "admin/live_feed.h"
#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "server/route_table.h"
#include "server/server.h"

namespace httplib {
class Server;
}

namespace ludora {

class AdminListener {
 public:
  // Everything given must outlive the listener. feed: the monitor's lines for the status
  // page; null shows none.
  AdminListener(const AdminConfig& config, const RouteTable& routes, ServerState& server,
                DbPool& databases, const StoreRoot& store, LiveFeed* feed);
  ~AdminListener();  // Stop
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  // Binds config.listen (port 0: a free one) and serves; false with *error when it cannot.
  bool Start(std::string* error);
  void Stop();
  int Port() const { return port_; }

  // "" when healthy, else what failed ("listener", "database", "store"), comma-separated.
  std::string Unhealthy() const;

 private:
  const AdminConfig& config_;
  const RouteTable& routes_;
  ServerState& server_;
  DbPool& databases_;
  const StoreRoot& store_;
  LiveFeed* const feed_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace ludora
