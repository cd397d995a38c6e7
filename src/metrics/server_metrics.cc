// The process's metrics.
#include "metrics/server_metrics.h"

namespace ludora {

ServerMetrics& ProcessMetrics() {
  // Never destroyed: threads may record while the process ends.
  static ServerMetrics* metrics = new ServerMetrics();
  return *metrics;
}

}  // namespace ludora
