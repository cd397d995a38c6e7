// The Prometheus text exposition. Every line follows the format exactly: HELP and TYPE
// once per family, label values escaped, histogram buckets cumulative with le="+Inf",
// then _sum and _count.
#include "metrics/metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ludora {
namespace {

std::string EscapeHelp(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += "\\\\";
    else if (ch == '\n') out += "\\n";
    else out += ch;
  }
  return out;
}

std::string LabelText(const std::vector<std::string>& names, const LabelValues& values,
                      const std::string& extra = "") {
  std::string text;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    text += (text.empty() ? "" : ",") + names[i] + "=\"" + EscapeLabelValue(values[i]) + "\"";
  }
  if (!extra.empty()) text += (text.empty() ? "" : ",") + extra;
  return text.empty() ? "" : "{" + text + "}";
}

void Header(std::string* out, const std::string& name, const std::string& help,
            const char* type) {
  *out += "# HELP " + name + " " + EscapeHelp(help) + "\n";
  *out += "# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char ch : value) {
    if (ch == '\\') out += "\\\\";
    else if (ch == '"') out += "\\\"";
    else if (ch == '\n') out += "\\n";
    else out += ch;
  }
  return out;
}

std::string SampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  // The shortest form that reads back as the same double.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

CounterFamily::CounterFamily(std::string name, std::string help, std::vector<std::string> labels)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)) {}

void CounterFamily::Add(const LabelValues& values, double amount) {
  std::lock_guard<std::mutex> hold(mutex_);
  values_[values] += amount;
}

double CounterFamily::Value(const LabelValues& values) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = values_.find(values);
  return found == values_.end() ? 0 : found->second;
}

void CounterFamily::Expose(std::string* out) const {
  Header(out, name_, help_, "counter");
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [values, value] : values_) {
    *out += name_ + LabelText(labels_, values) + " " + SampleValue(value) + "\n";
  }
}

HistogramFamily::HistogramFamily(std::string name, std::string help,
                                 std::vector<std::string> labels, std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      labels_(std::move(labels)),
      bounds_(std::move(bounds)) {}

void HistogramFamily::Observe(const LabelValues& values, double value) {
  std::lock_guard<std::mutex> hold(mutex_);
  Series& series = series_[values];
  if (series.buckets.empty()) series.buckets.assign(bounds_.size() + 1, 0);
  size_t bucket = 0;
  while (bucket < bounds_.size() && value > bounds_[bucket]) ++bucket;
  ++series.buckets[bucket];
  ++series.count;
  series.sum += value;
}

void HistogramFamily::Expose(std::string* out) const {
  Header(out, name_, help_, "histogram");
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [values, series] : series_) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= bounds_.size(); ++i) {
      cumulative += series.buckets[i];
      const std::string le = i < bounds_.size() ? SampleValue(bounds_[i]) : "+Inf";
      *out += name_ + "_bucket" + LabelText(labels_, values, "le=\"" + le + "\"") + " " +
              std::to_string(cumulative) + "\n";
    }
    *out += name_ + "_sum" + LabelText(labels_, values) + " " + SampleValue(series.sum) + "\n";
    *out += name_ + "_count" + LabelText(labels_, values) + " " + std::to_string(series.count) +
            "\n";
  }
}

CounterFamily& Registry::Counter(std::string name, std::string help,
                                 std::vector<std::string> labels) {
  std::lock_guard<std::mutex> hold(mutex_);
  counters_.push_back(
      std::make_unique<CounterFamily>(std::move(name), std::move(help), std::move(labels)));
  order_.push_back({'c', counters_.size() - 1});
  return *counters_.back();
}

HistogramFamily& Registry::Histogram(std::string name, std::string help,
                                     std::vector<std::string> labels, std::vector<double> bounds) {
  std::lock_guard<std::mutex> hold(mutex_);
  histograms_.push_back(std::make_unique<HistogramFamily>(
      std::move(name), std::move(help), std::move(labels), std::move(bounds)));
  order_.push_back({'h', histograms_.size() - 1});
  return *histograms_.back();
}

void Registry::Gauge(GaugeReading gauge) {
  std::lock_guard<std::mutex> hold(mutex_);
  gauges_.push_back(std::move(gauge));
  order_.push_back({'g', gauges_.size() - 1});
}

std::string Registry::Exposition() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string out;
  for (const auto& [kind, index] : order_) {
    if (kind == 'c') {
      counters_[index]->Expose(&out);
    } else if (kind == 'h') {
      histograms_[index]->Expose(&out);
    } else {
      const GaugeReading& gauge = gauges_[index];
      Header(&out, gauge.name, gauge.help, "gauge");
      out += gauge.name + " " + SampleValue(gauge.read()) + "\n";
    }
  }
  return out;
}

}  // namespace ludora
