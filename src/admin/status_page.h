// The status page of the admin listener: one HTML page served from the binary, with no
// outside script, style or font, that works as a server-rendered snapshot and, with its
// small script, follows the server live.
//   GET /             the page: uptime and version, totals, a chart of requests per
//                     second over the last ten minutes, the command words with count,
//                     error share, p50 and p99, the database pool and the WeChat
//                     services, and the latest monitor lines (at most LiveFeed::kKept).
//   GET /status.json  the same figures, for the page's script to refresh itself.
//   GET /events       the monitor's lines as they come, as Server-Sent Events, from after
//                     Last-Event-ID or ?after=N; a few watchers at a time (503 beyond),
//                     404 when there is no feed.
#pragma once

#include "admin/live_feed.h"
#include "data/db_pool.h"
#include "server/route_table.h"
#include "server/server.h"

namespace httplib {
class Server;
}

namespace ludora {

// What the page reads; every pointer must outlive the HTTP server. feed may be null.
struct StatusSources {
  const RouteTable* routes;
  const ServerState* server;
  const DbPool* databases;
  LiveFeed* feed;
};

// Adds the page's three routes to http.
void ServeStatusPage(httplib::Server& http, const StatusSources& sources);

}  // namespace ludora
