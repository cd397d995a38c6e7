// The /metrics scrape: the process's metrics (metrics/process_metrics.h) and the gauges
// of the moment (connections, workers, the database pool), in the Prometheus text format.
#pragma once

#include <string>
#include <vector>

#include "data/db_pool.h"
#include "payments/places.h"
#include "server/route_table.h"
#include "server/server.h"

namespace ludora {

// Reads everything at the time of the call. routes names the command words behind the
// request metrics' indexes; places are the limited groups as just read from the database
// (none when they could not be read). Safe to call from any thread while the server runs.
std::string MetricsText(const RouteTable& routes, const ServerState& server,
                        const DbPool& databases, const std::vector<GroupPlaces>& places = {});

}  // namespace ludora
