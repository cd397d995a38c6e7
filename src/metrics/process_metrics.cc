// The process's one set of metrics.
#include "metrics/process_metrics.h"

#include <ctime>

namespace ludora {

ProcessMetrics& Metrics() {
  static ProcessMetrics* const metrics = [] {
    auto* made = new ProcessMetrics();
    made->start_time = std::time(nullptr);
    return made;
  }();
  return *metrics;
}

}  // namespace ludora
