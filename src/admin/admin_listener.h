// The admin listener (admin.listen): what an operator watches, apart from the protocol
// port, on a side listener of the program's own (server/http_listener.h).
//   GET /healthz   200 "ok" when the server takes connections, a database session can be
//                  had and the file store can be read; else 503 naming what failed.
//   GET /metrics   the process's metrics in the Prometheus text format.
//   GET /, /status.json, /events   the status page (admin/status_page.h), with its live
//                  monitor (admin/feed_watchers.h), whose watchers hold no thread.
// It answers only requests that name it by the listen address, localhost or a name of
// admin.allowed_hosts (or that name no host at all), so that a page of another site the
// operator opens cannot read it through DNS rebinding.
//
// AdminListener owns its listener, threads and watchers. Start and Stop are called from
// one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/feed_watchers.h"
#include "admin/live_feed.h"
#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"
#include "payments/places.h"
#include "server/http_listener.h"
#include "server/route_table.h"
#include "server/server.h"

namespace ludora {

class AdminListener {
 public:
  // The connections it holds open at once; at the bound, the one that has waited longest
  // for its request gives way, so a health check always gets in.
  static constexpr int kMostConnections = 256;

  // Everything given by reference must outlive the listener. fee_check: pay.fee_check's
  // mode, which the status page shows. feed: the monitor's lines for the status page;
  // null shows none.
  AdminListener(const AdminConfig& config, std::string fee_check, const RouteTable& routes,
                ServerState& server, DbPool& databases, const StoreRoot& store, LiveFeed* feed);
  ~AdminListener();  // Stop
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  // Binds config.listen (port 0: a free one) and serves; false with *error when it cannot.
  bool Start(std::string* error);
  void Stop();
  int Port() const;

  // "" when healthy, else what failed ("listener", "database", "store"), comma-separated.
  std::string Unhealthy() const;
  // The limited groups, for the page and the scrape; nothing when no session is free or
  // the database failed.
  std::optional<std::vector<GroupPlaces>> ReadPlaces() const;

 private:
  HttpReply Answer(const HttpRequest& request);
  HttpReply Events(const HttpRequest& request);
  bool HostAllowed(std::string_view host) const;

  const AdminConfig& config_;
  const std::string fee_check_;
  const RouteTable& routes_;
  ServerState& server_;
  DbPool& databases_;
  const StoreRoot& store_;
  LiveFeed* const feed_;
  std::vector<std::string> hosts_;  // the Host names answered, lower case
  std::unique_ptr<FeedWatchers> watchers_;
  std::unique_ptr<HttpListener> http_;
};

}  // namespace ludora
