// The /metrics scrape. Every family is always present, with every label set it can have,
// so that a rate over an idle word reads 0 instead of nothing.
#include "admin/metrics_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "metrics/process_metrics.h"

namespace ludora {
namespace {

// Both bounds are checked before the table is indexed, and an index past either gives the empty
// label. RequestFamilies relies on this for kNoWord, which has to fall outside the words that get
// a name.
std::string_view WordName(const RouteTable& routes, int index) {
  const auto commands = routes.Commands();
  if (index < static_cast<int>(commands.size()) && index < RequestMetrics::kMaxWords) {
    return commands[index].word;
  }
  return "";
}

void RequestFamilies(Exposition& out, const RouteTable& routes, const RequestMetrics& metrics) {
  // Commands past kMaxWords have no slot in the loops below, so they get no samples of their own
  // under their name.
  const int words = static_cast<int>(
      std::min<size_t>(routes.Commands().size(), RequestMetrics::kMaxWords));
  // The words in table order, then "" for lines that name none.
  std::vector<int> indexes;
  for (int i = 0; i < words; ++i) indexes.push_back(i);
  indexes.push_back(RequestMetrics::kNoWord);

  out.Family("ludora_requests_total", "counter",
             "Protocol requests ended, by command word (\"\" for none) and outcome.");
  for (int index : indexes) {
    for (int outcome = 0; outcome < RequestMetrics::kOutcomes; ++outcome) {
      // Samples are doubles, as the text format has them: a count stays exact up to 2 to the power
      // 53. Outcomes that never happened are written as 0, so the series exists from the first
      // scrape on.
      out.Sample("ludora_requests_total",
                 {{"word", WordName(routes, index)},
                  {"outcome", RequestMetrics::kOutcomeNames[outcome]}},
                 static_cast<double>(metrics.requests[index][outcome].Value()));
    }
  }
  // The words are walked a second time because the text format wants the samples of one family in
  // a single group, under its own header. Merging the two loops would interleave the families.
  out.Family("ludora_request_duration_seconds", "histogram",
             "Time from accept to the end of the request, by command word.");
  for (int index : indexes) {
    // The bounds and the reading must come from the same histogram, since the counts are matched
    // to the bounds by position.
    out.HistogramSamples("ludora_request_duration_seconds", {{"word", WordName(routes, index)}},
                         metrics.seconds[index].Bounds(), metrics.seconds[index].Read());
  }
  out.Family("ludora_sent_bytes_total", "counter", "Reply bytes sent, headers included.");
  out.Sample("ludora_sent_bytes_total", {}, static_cast<double>(metrics.bytes_sent.Value()));
}

void WechatFamilies(Exposition& out, const WechatMetrics& metrics) {
  out.Family("ludora_wechat_calls_total", "counter",
             "Calls to WeChat by service (login, pay) and result (ok, refused, unreachable).");
  // Each pair of service and result is written, whether or not such a call was ever made. The name
  // arrays are indexed by the same numbers as the counters, so their orders must agree.
  for (int service = 0; service < WechatMetrics::kServices; ++service) {
    for (int result = 0; result < WechatMetrics::kResults; ++result) {
      out.Sample("ludora_wechat_calls_total",
                 {{"service", WechatMetrics::kServiceNames[service]},
                  {"result", WechatMetrics::kResultNames[result]}},
                 static_cast<double>(metrics.calls[service][result].Value()));
    }
  }
  out.Family("ludora_wechat_call_duration_seconds", "histogram",
             "Time of a call to WeChat, by service.");
  for (int service = 0; service < WechatMetrics::kServices; ++service) {
    out.HistogramSamples("ludora_wechat_call_duration_seconds",
                         {{"service", WechatMetrics::kServiceNames[service]}},
                         metrics.seconds[service].Bounds(), metrics.seconds[service].Read());
  }
}

// A family with a single sample and no labels, for a value that may go down as well as up.
void Gauge(Exposition& out, std::string_view name, std::string_view help, double value) {
  out.Family(name, "gauge", help);
  out.Sample(name, {}, value);
}

// Like Gauge, but value must not fall while the process runs: Prometheus takes a drop in a counter
// for a restart and adds the new value on top when it works out a rate.
void CounterOf(Exposition& out, std::string_view name, std::string_view help, double value) {
  out.Family(name, "counter", help);
  out.Sample(name, {}, value);
}

// taken counts paid and held places together. A group of 20 places with 15 taken and 12 paid gives
// paid 12, held 3 and free 5. With no groups the family has its header and no samples.
void PlaceFamilies(Exposition& out, const PlaceMetrics& metrics,
                   const std::vector<GroupPlaces>& places) {
  out.Family("ludora_places", "gauge",
             "Places of each limited group, by state: paid, held (unpaid, within their hold) "
             "and free.");
  for (const GroupPlaces& group : places) {
    // The clamps keep both figures from going negative. With 10 places, 12 taken and 11 paid, held
    // is 1 and free is 0 rather than -2, so the three states then add up to 12, more than the
    // group's places.
    const long long held = std::max(group.taken - group.paid, 0LL);
    const long long free = std::max(group.places - group.taken, 0LL);
    // The braced list needs one type for its three pairs, so group.paid has to stay a long long
    // like held and free.
    for (const auto& [state, value] :
         {std::pair{"paid", group.paid}, std::pair{"held", held}, std::pair{"free", free}}) {
      out.Sample("ludora_places",
                 {{"competition", group.competition}, {"group", group.group}, {"state", state}},
                 static_cast<double>(value));
    }
  }
  out.Family("ludora_order_closes_total", "counter",
             "Orders of lapsed holds closed at WeChat Pay, by result (closed, paid, failed).");
  for (int result = 0; result < PlaceMetrics::kCloses; ++result) {
    out.Sample("ludora_order_closes_total", {{"result", PlaceMetrics::kCloseNames[result]}},
               static_cast<double>(metrics.closes[result].Value()));
  }
  CounterOf(out, "ludora_places_released_total", "Lapsed holds whose places were given back.",
            static_cast<double>(metrics.released.Value()));
  out.Family("ludora_refunds_total", "counter",
             "Refunds of payments that came after their places went to others, by step.");
  for (int result = 0; result < PlaceMetrics::kRefunds; ++result) {
    out.Sample("ludora_refunds_total", {{"result", PlaceMetrics::kRefundNames[result]}},
               static_cast<double>(metrics.refunds[result].Value()));
  }
}

}  // namespace

// Each figure is read on its own, with no lock around the whole, so a request ending during the
// scrape may show in one family and not in another. The text must not be used to check that
// families add up exactly.
std::string MetricsText(const RouteTable& routes, const ServerState& server,
                        const DbPool& databases, const std::vector<GroupPlaces>& places) {
  const ProcessMetrics& metrics = Metrics();
  Exposition out;
  RequestFamilies(out, routes, metrics.requests);
  Gauge(out, "ludora_connections_open", "Client connections open on the protocol port.",
        server.loop.OpenConnections());
  Gauge(out, "ludora_workers_busy", "Workers serving a request.", server.live_workers.load());
  Gauge(out, "ludora_workers", "Workers in the pool (server.max_workers).",
        server.config.max_workers);

  // Taken once, so that the pool's samples below come from one reading.
  const DbPoolCounts pool = databases.Counts();
  Gauge(out, "ludora_db_sessions_in_use", "Database sessions lent to requests.", pool.in_use);
  Gauge(out, "ludora_db_sessions_idle", "Database sessions kept open, unused.", pool.idle);
  Gauge(out, "ludora_db_pool_size", "Database sessions at most (database.pool_size).", pool.size);
  CounterOf(out, "ludora_db_waits_total", "Requests that had to wait for a database session.",
            static_cast<double>(pool.waits));
  CounterOf(out, "ludora_db_wait_timeouts_total",
            "Requests that gave up waiting for a database session.",
            static_cast<double>(pool.timeouts));
  CounterOf(out, "ludora_db_errors_total", "Failed database connections and statements.",
            static_cast<double>(pool.errors));
  CounterOf(out, "ludora_db_transaction_retries_total",
            "Transactions run again after a write conflict.", static_cast<double>(pool.retries));

  WechatFamilies(out, metrics.wechat);
  CounterOf(out, "ludora_enrollments_stored_total", "Enrollments stored.",
            static_cast<double>(metrics.enrollments_stored.Value()));
  out.Family("ludora_enrollments_refused_total", "counter",
             "Enrollments answered without an order, by why.");
  for (int reason = 0; reason < ProcessMetrics::kRefusedReasons; ++reason) {
    out.Sample("ludora_enrollments_refused_total",
               {{"reason", ProcessMetrics::kRefusedReasonNames[reason]}},
               static_cast<double>(metrics.enrollments_refused[reason].Value()));
  }
  CounterOf(out, "ludora_writes_refused_total",
            "Writes closed unanswered because their client went over limits.writes_per_second.",
            static_cast<double>(metrics.writes_refused.Value()));
  CounterOf(out, "ludora_logins_refused_total",
            "Login requests closed unanswered because their client went over "
            "limits.logins_per_second.",
            static_cast<double>(metrics.logins_refused.Value()));
  out.Family("ludora_payments_confirmed_total", "counter",
             "Payments confirmed, by where the confirmation came from.");
  for (int source = 0; source < PaymentMetrics::kSources; ++source) {
    out.Sample("ludora_payments_confirmed_total",
               {{"source", PaymentMetrics::kSourceNames[source]}},
               static_cast<double>(metrics.payments.confirmed[source].Value()));
  }
  // The groups were read by the caller; nothing here queries the database, so a scrape still gives
  // the other families when that reading failed.
  PlaceFamilies(out, metrics.places, places);

  out.Family("ludora_log_entries_held_total", "counter",
             "Error-log entries held back as repeats of their kind, by kind of failure.");
  for (int kind = 0; kind < ServerLog::kHeldKinds; ++kind) {
    // The loop number is cast straight to the enum, so kHeldKindNames must list the names in the
    // order of the enum's values.
    const auto held = server.log.HeldEntries(static_cast<ServerLog::HeldKind>(kind));
    out.Sample("ludora_log_entries_held_total", {{"kind", ServerLog::kHeldKindNames[kind]}},
               static_cast<double>(held));
  }

  // The start time is exported rather than an uptime: it stays the same between scrapes, a change
  // marks a restart, and a reader gets the uptime by subtracting it from the current time.
  Gauge(out, "ludora_process_start_time_seconds", "When the process started, in Unix time.",
        static_cast<double>(metrics.start_time));
  out.Family("ludora_build_info", "gauge", "The running version.");
  // The value is a constant 1; the information is in the label, which queries can join to other
  // series.
  out.Sample("ludora_build_info", {{"version", LUDORA_VERSION}}, 1);
  return out.Text();
}

}  // namespace ludora
