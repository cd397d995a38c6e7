// The metrics every part of the server records into: one set per process, made on first
// use. Recording is thread-safe; the families live as long as the process.
#pragma once

#include <string>

#include "metrics/metrics.h"

namespace ludora {

struct ServerMetrics {
  Registry registry;
  // word: the command word, or "" for a request that names none; outcome: "replied",
  // "closed" (no reply) or "error" (the reply could not be sent).
  CounterFamily& requests = registry.Counter(
      "ludora_requests_total", "Requests by command word and outcome.", {"word", "outcome"});
  HistogramFamily& request_seconds = registry.Histogram(
      "ludora_request_seconds", "Time from accept to the end of the request, by command word.",
      {"word"}, {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10});
  CounterFamily& bytes_sent =
      registry.Counter("ludora_bytes_sent_total", "Reply bytes sent.", {});
};

ServerMetrics& ProcessMetrics();

}  // namespace ludora
