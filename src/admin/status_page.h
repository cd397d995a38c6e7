// The status page of the admin listener: one HTML page served from the binary, with no
// outside script, style or font, that works as a server-rendered snapshot and, with its
// small script, follows the server live.
//   GET /             the page: uptime and version, totals, the fee check's mode, a chart
//                     of requests per second over the last ten minutes, the command words
//                     with count, error share, p50 and p99, the database pool and the
//                     WeChat services, and the latest monitor lines (LiveFeed::kKept).
//   GET /status.json  the same figures, for the page's script to refresh itself.
//   GET /events       the monitor's lines as they come (admin/feed_watchers.h).
// Plain functions of what they read; thread-safe as their sources are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/live_feed.h"
#include "data/db_pool.h"
#include "payments/places.h"
#include "server/route_table.h"
#include "server/server.h"

namespace ludora {

// What the page reads; every pointer must outlive the listener. feed may be null.
struct StatusSources {
  const RouteTable* routes;
  const ServerState* server;
  const DbPool* databases;
  LiveFeed* feed;
  std::string_view fee_check;  // pay.fee_check's mode, shown because "off" takes any fee
  // The limited groups as just read from the database; null when they could not be read.
  const std::vector<GroupPlaces>* places = nullptr;
};

std::string StatusPageHtml(const StatusSources& sources);
std::string StatusPageJson(const StatusSources& sources);

// Where a live monitor's stream starts: after Last-Event-ID when the browser resumes,
// else after the page's "after" parameter, else with every line kept. A number from
// before a restart (beyond the newest line) starts with every line kept too.
uint64_t EventStreamStart(std::string_view last_event_id, std::string_view after,
                          const LiveFeed& feed);

}  // namespace ludora
