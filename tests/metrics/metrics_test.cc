// The Prometheus text exposition, line by line as the format defines it.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ludora {
namespace {

// Builds one Prometheus text exposition from counters, a histogram and a gauge, and compares it as
// a whole, so order and line ends count too. Family writes the HELP and TYPE lines, so it is
// called before the samples it heads. A Histogram gathers observations, and its reading is written
// out with the same bounds it was made with. The second test checks how single values are spelled.
TEST(MetricsExposition, CountersHistogramsAndGaugesFollowTheTextFormat) {
  static constexpr double kBounds[] = {0.01, 0.1, 1};
  Histogram latency(kBounds);
  latency.Observe(0.004);
  latency.Observe(0.1);  // a bound is inclusive
  // 7 lies above the last bound and shows only in +Inf. Buckets are cumulative, hence 1, 2, 2, 3,
  // and the sum is 0.004 + 0.1 + 7 = 7.104.
  latency.Observe(7);
  Exposition out;
  out.Family("ludora_requests_total", "counter", "Requests by word and outcome.");
  out.Sample("ludora_requests_total", {{"word", "protocolonejpg="}, {"outcome", "replied"}}, 2);
  // A quote, a backslash and a line feed in a label value must be escaped, or they would end the
  // value or the line early.
  out.Sample("ludora_requests_total", {{"word", "say \"hi\"\\\n"}, {"outcome", "closed"}}, 1);
  out.Family("ludora_request_seconds", "histogram", "Time to serve.");
  out.HistogramSamples("ludora_request_seconds", {{"word", "protocolonejpg="}}, kBounds,
                       latency.Read());
  out.Family("ludora_connections_open", "gauge", "Connections open.");
  // With no labels the braces are left out as well.
  out.Sample("ludora_connections_open", {}, 3);

  EXPECT_EQ(out.Text(),
            "# HELP ludora_requests_total Requests by word and outcome.\n"
            "# TYPE ludora_requests_total counter\n"
            "ludora_requests_total{word=\"protocolonejpg=\",outcome=\"replied\"} 2\n"
            "ludora_requests_total{word=\"say \\\"hi\\\"\\\\\\n\",outcome=\"closed\"} 1\n"
            "# HELP ludora_request_seconds Time to serve.\n"
            "# TYPE ludora_request_seconds histogram\n"
            "ludora_request_seconds_bucket{word=\"protocolonejpg=\",le=\"0.01\"} 1\n"
            "ludora_request_seconds_bucket{word=\"protocolonejpg=\",le=\"0.1\"} 2\n"
            "ludora_request_seconds_bucket{word=\"protocolonejpg=\",le=\"1\"} 2\n"
            "ludora_request_seconds_bucket{word=\"protocolonejpg=\",le=\"+Inf\"} 3\n"
            "ludora_request_seconds_sum{word=\"protocolonejpg=\"} 7.104\n"
            "ludora_request_seconds_count{word=\"protocolonejpg=\"} 3\n"
            "# HELP ludora_connections_open Connections open.\n"
            "# TYPE ludora_connections_open gauge\n"
            "ludora_connections_open 3\n");
}

TEST(MetricsExposition, SampleValuesAreSpelledAsTheFormatWants) {
  EXPECT_EQ(SampleValue(0), "0");
  // A large whole number keeps all its digits, with no exponent.
  EXPECT_EQ(SampleValue(1797195814), "1797195814");
  EXPECT_EQ(SampleValue(0.5), "0.5");
  EXPECT_EQ(SampleValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(SampleValue(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(SampleValue(std::nan("")), "NaN");
}

}  // namespace
}  // namespace ludora
