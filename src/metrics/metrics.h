// Metric primitives and the Prometheus text exposition (version 0.0.4).
//
// Counters, histograms and per-second counts are lock-free: recording costs a few relaxed
// atomic additions, cheap enough for every request. Reading them while they change is
// safe; each value read is one the metric had, though a histogram's buckets may be a few
// observations apart from its count. Thread-safe throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludora {

class Counter {
 public:
  void Add(uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// Upper bounds in seconds, from a millisecond to ten seconds: request and WeChat times.
inline constexpr double kSecondsBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                            0.1,   0.25,   0.5,   1,    2.5,   5,    10};

// Observations counted in fixed buckets.
class Histogram {
 public:
  // bounds: the buckets' upper bounds, ascending and finite (+Inf is implied); the array
  // must outlive the histogram. A bound is inclusive.
  explicit Histogram(std::span<const double> bounds = kSecondsBounds);
  void Observe(double value);

  struct Snapshot {
    std::vector<uint64_t> counts;  // per bucket, not cumulative; the last is +Inf's
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Read() const;
  std::span<const double> Bounds() const { return bounds_; }

 private:
  std::span<const double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<double> sum_{0};
};

// The value below which the share q (0 to 1) of the observations falls, interpolated
// within its bucket as Prometheus's histogram_quantile does: the highest finite bound
// when it falls beyond it, 0 with no observations.
double Quantile(const Histogram::Snapshot& snapshot, std::span<const double> bounds, double q);

// Events per second over the last ten minutes, for a rate chart.
class SecondCounts {
 public:
  static constexpr int kSeconds = 600;
  // One event in the given second (Unix time).
  void Add(int64_t second);
  // The counts of the kSeconds seconds that end with now, oldest first.
  std::vector<uint64_t> Last(int64_t now) const;

 private:
  // Each slot holds its second (high 32 bits) and that second's count (low 32 bits), so
  // that a slot moves on to a new second and counts in one atomic step.
  std::atomic<uint64_t> slots_[kSeconds] = {};
};

// Label names and values of one sample, in order.
using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A scrape in the Prometheus text format, built family by family.
class Exposition {
 public:
  // A family's "# HELP" and "# TYPE" lines; its samples follow.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, double value);
  // A histogram family's samples for one label set: the cumulative _bucket lines ending
  // with le="+Inf", then _sum and _count.
  void HistogramSamples(std::string_view name, Labels labels, std::span<const double> bounds,
                        const Histogram::Snapshot& snapshot);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A label value escaped as the format wants: backslash, double quote and line feed.
std::string EscapeLabelValue(std::string_view value);
// A sample value: integers without a fraction, otherwise the shortest text that reads
// back as the same double; +Inf, -Inf and NaN spelled as the format does.
std::string SampleValue(double value);

}  // namespace ludora
