// The server's metrics, exposed in the Prometheus text format: counters and histograms
// in families keyed by their label values, and gauges read when a scrape asks. Families
// are made once at start; recording is cheap and may happen from any thread.
//
// Thread-safe. A Registry owns its families; references to them stay valid for the
// registry's life.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ludora {

using LabelValues = std::vector<std::string>;

class CounterFamily {
 public:
  CounterFamily(std::string name, std::string help, std::vector<std::string> labels);
  void Add(const LabelValues& values, double amount = 1);
  // name{label="value",...} value lines, in label order.
  void Expose(std::string* out) const;
  double Value(const LabelValues& values) const;

 private:
  const std::string name_, help_;
  const std::vector<std::string> labels_;
  mutable std::mutex mutex_;
  std::map<LabelValues, double> values_;
};

class HistogramFamily {
 public:
  // bounds: the upper bounds of the buckets, ascending; +Inf is added.
  HistogramFamily(std::string name, std::string help, std::vector<std::string> labels,
                  std::vector<double> bounds);
  void Observe(const LabelValues& values, double value);
  void Expose(std::string* out) const;

 private:
  struct Series {
    std::vector<uint64_t> buckets;  // not cumulative; made cumulative when exposed
    uint64_t count = 0;
    double sum = 0;
  };
  const std::string name_, help_;
  const std::vector<std::string> labels_;
  const std::vector<double> bounds_;
  mutable std::mutex mutex_;
  std::map<LabelValues, Series> series_;
};

// A gauge read at scrape time, e.g. connections open.
struct GaugeReading {
  std::string name;
  std::string help;
  std::function<double()> read;
};

class Registry {
 public:
  CounterFamily& Counter(std::string name, std::string help, std::vector<std::string> labels);
  HistogramFamily& Histogram(std::string name, std::string help,
                             std::vector<std::string> labels, std::vector<double> bounds);
  void Gauge(GaugeReading gauge);
  // Everything, in the order made, as the Prometheus text format (version 0.0.4).
  std::string Exposition() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CounterFamily>> counters_;
  std::vector<std::unique_ptr<HistogramFamily>> histograms_;
  std::vector<GaugeReading> gauges_;
  std::vector<std::pair<char, size_t>> order_;  // 'c', 'h' or 'g', and the index
};

// A label value or HELP text escaped as the format wants (backslash, quote, line feed).
std::string EscapeLabelValue(const std::string& value);
// A sample value: integers without a fraction, +Inf/-Inf/NaN spelled as the format does.
std::string SampleValue(double value);

}  // namespace ludora
