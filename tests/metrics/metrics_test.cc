// The metric primitives and the Prometheus text exposition, line by line as the format
// defines it.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace ludora {
namespace {

TEST(MetricsExposition, FamiliesFollowTheTextFormat) {
  static constexpr double kBounds[] = {0.01, 0.1, 1};
  Histogram latency(kBounds);
  latency.Observe(0.004);
  latency.Observe(0.1);  // a bound is inclusive
  latency.Observe(7);

  Exposition out;
  out.Family("ludora_requests_total", "counter", "Requests by word\\outcome.\nSecond line.");
  out.Sample("ludora_requests_total", {{"word", "protocolonejpg="}, {"outcome", "replied"}}, 2);
  out.Sample("ludora_requests_total", {{"word", "say \"hi\"\\\n"}, {"outcome", "closed"}}, 1);
  out.Family("ludora_request_duration_seconds", "histogram", "Time to serve.");
  out.HistogramSamples("ludora_request_duration_seconds", {{"word", "protocolonejpg="}},
                       latency.Bounds(), latency.Read());
  out.Family("ludora_connections_open", "gauge", "Connections open.");
  out.Sample("ludora_connections_open", {}, 3);

  EXPECT_EQ(out.Text(),
            "# HELP ludora_requests_total Requests by word\\\\outcome.\\nSecond line.\n"
            "# TYPE ludora_requests_total counter\n"
            "ludora_requests_total{word=\"protocolonejpg=\",outcome=\"replied\"} 2\n"
            "ludora_requests_total{word=\"say \\\"hi\\\"\\\\\\n\",outcome=\"closed\"} 1\n"
            "# HELP ludora_request_duration_seconds Time to serve.\n"
            "# TYPE ludora_request_duration_seconds histogram\n"
            "ludora_request_duration_seconds_bucket{word=\"protocolonejpg=\",le=\"0.01\"} 1\n"
            "ludora_request_duration_seconds_bucket{word=\"protocolonejpg=\",le=\"0.1\"} 2\n"
            "ludora_request_duration_seconds_bucket{word=\"protocolonejpg=\",le=\"1\"} 2\n"
            "ludora_request_duration_seconds_bucket{word=\"protocolonejpg=\",le=\"+Inf\"} 3\n"
            "ludora_request_duration_seconds_sum{word=\"protocolonejpg=\"} 7.104\n"
            "ludora_request_duration_seconds_count{word=\"protocolonejpg=\"} 3\n"
            "# HELP ludora_connections_open Connections open.\n"
            "# TYPE ludora_connections_open gauge\n"
            "ludora_connections_open 3\n");
}

TEST(MetricsExposition, SampleValuesAreSpelledAsTheFormatWants) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1797195814, "1797195814"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},  // no rounding that reads back as another value
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(SampleValue(c.value), c.text) << c.text;
}

TEST(Histogram, QuantilesInterpolateWithinTheirBucket) {
  static constexpr double kBounds[] = {0.01, 0.1, 1};
  Histogram empty(kBounds);
  EXPECT_EQ(Quantile(empty.Read(), kBounds, 0.5), 0);

  Histogram h(kBounds);
  for (int i = 0; i < 50; ++i) h.Observe(0.005);  // first bucket
  for (int i = 0; i < 50; ++i) h.Observe(0.05);   // second bucket
  const Histogram::Snapshot snapshot = h.Read();
  const struct {
    double q;
    double expected;
  } cases[] = {
      {0.5, 0.01},           // the top of the first bucket
      {0.25, 0.005},         // halfway through the first
      {0.75, 0.055},         // halfway through the second
      {0.99, 0.01 + 0.09 * 0.98},
  };
  for (const auto& c : cases) EXPECT_NEAR(Quantile(snapshot, kBounds, c.q), c.expected, 1e-9) << c.q;

  Histogram slow(kBounds);
  slow.Observe(30);  // beyond every bound: the highest finite bound is all one can say
  EXPECT_EQ(Quantile(slow.Read(), kBounds, 0.99), 1);
}

TEST(SecondCounts, KeepTenMinutesAndForgetOlderSeconds) {
  SecondCounts counts;
  const int64_t now = 1'800'000'000;
  counts.Add(now);
  counts.Add(now);
  counts.Add(now - 1);
  counts.Add(now - SecondCounts::kSeconds);  // just out of the window
  std::vector<uint64_t> last = counts.Last(now);
  ASSERT_EQ(last.size(), static_cast<size_t>(SecondCounts::kSeconds));
  EXPECT_EQ(last.back(), 2u);
  EXPECT_EQ(last[last.size() - 2], 1u);
  EXPECT_EQ(last.front(), 0u);

  // Ten minutes on, the same slots hold the new seconds, not the old counts.
  counts.Add(now + SecondCounts::kSeconds);
  last = counts.Last(now + SecondCounts::kSeconds);
  EXPECT_EQ(last.back(), 1u);
  EXPECT_EQ(last[last.size() - 2], 0u);
}

// Recording from many threads at once loses nothing.
TEST(Metrics, RecordingFromManyThreadsLosesNothing) {
  Counter counter;
  Histogram histogram;
  SecondCounts seconds;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        histogram.Observe(0.002);
        seconds.Add(42);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Value(), uint64_t{kThreads} * kEach);
  const Histogram::Snapshot snapshot = histogram.Read();
  EXPECT_EQ(snapshot.count, uint64_t{kThreads} * kEach);
  EXPECT_NEAR(snapshot.sum, 0.002 * kThreads * kEach, 1e-6);
  EXPECT_EQ(seconds.Last(42).back(), uint64_t{kThreads} * kEach);
}

}  // namespace
}  // namespace ludora
