// Metric primitives and the Prometheus text exposition. Every line follows the format
// exactly: HELP and TYPE once per family, label values escaped, histogram buckets
// cumulative and ending with le="+Inf", then _sum and _count.
#include "metrics/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ludora {
namespace {

// HELP text escapes backslash and newline; a label value also its closing quote.
std::string Escape(std::string_view text, bool quote) {
  std::string out;
  // One pass over the input, so a backslash added by an escape is never escaped again.
  for (char ch : text) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' && quote) {
      out += "\\\"";
    } else {
      out += ch;
    }
  }
  return out;
}

// Pairs keep their given order and le comes last: one pair a="x" with le 0.5 gives
// {a="x",le="0.5"}. With neither pairs nor le the text is empty, so the sample's name stands
// without braces.
std::string LabelText(Labels labels, std::string_view le = {}) {
  std::string text;
  for (const auto& [name, value] : labels) {
    text += text.empty() ? "{" : ",";
    text += std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
  }
  if (!le.empty()) text += (text.empty() ? "{le=\"" : ",le=\"") + std::string(le) + "\"";
  return text.empty() ? text : text + "}";
}

}  // namespace

// The extra slot past the last bound counts the values above every bound. make_unique zeroes the
// array.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds), counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

void Histogram::Observe(double value) {
  // The first bound not below the value, which makes bounds inclusive: with bounds 1, 2 and 5, the
  // value 2 goes to slot 1, 2.1 to slot 2, and 7 to slot 3, the one for +Inf.
  const size_t bucket =
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  snapshot.counts.resize(bounds_.size() + 1);
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    snapshot.counts[i] = counts_[i].load(std::memory_order_relaxed);
    // Totalled from the very loads stored above, so count always equals the sum of counts in a
    // snapshot; sum is loaded apart and may differ by observations still under way.
    snapshot.count += snapshot.counts[i];
  }
  snapshot.sum = sum_.load(std::memory_order_relaxed);
  return snapshot;
}

// Walks the buckets until the running count reaches the rank, then interpolates. With bounds 1 and
// 2, counts 2, 6, 2 and q 0.5, the rank is 5; the second bucket holds ranks 2 to 8, so the share
// is 3/6 and the result 1.5.
double Quantile(const Histogram::Snapshot& snapshot, std::span<const double> bounds, double q) {
  if (snapshot.count == 0 || bounds.empty()) return 0;
  const double rank = q * static_cast<double>(snapshot.count);
  uint64_t below = 0;
  for (size_t i = 0; i < bounds.size(); ++i) {
    const uint64_t in_bucket = snapshot.counts[i];
    // Skipping empty buckets matters for q = 0: rank 0 would otherwise match an empty first bucket
    // and divide by zero.
    if (in_bucket > 0 && static_cast<double>(below + in_bucket) >= rank) {
      const double lower = i == 0 ? 0 : bounds[i - 1];
      const double share = (rank - static_cast<double>(below)) / static_cast<double>(in_bucket);
      return lower + (bounds[i] - lower) * std::clamp(share, 0.0, 1.0);
    }
    below += in_bucket;
  }
  // The rank lies in the +Inf bucket, which has no upper edge to interpolate towards.
  return bounds.back();
}

void SecondCounts::Add(int64_t second) {
  const auto stamp = static_cast<uint32_t>(second);
  // Seconds 600 apart share a slot (5 and 605 both use slot 5); the stamp tells them apart.
  std::atomic<uint64_t>& slot = slots_[static_cast<uint64_t>(second) % kSeconds];
  uint64_t seen = slot.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    const auto held = static_cast<uint32_t>(seen >> 32);
    // A second older than the one the slot holds has left the window (a clock set back):
    // it must not wipe the newer count.
    if (held != stamp && seen != 0 && static_cast<int32_t>(stamp - held) < 0) return;
    // The same second adds to the low half; a newer one replaces stamp and count together,
    // starting at 1. When another thread changed the slot first, the failed exchange reloads seen
    // and the choice is made again.
    next = held == stamp ? seen + 1 : (uint64_t{stamp} << 32) | 1;
  } while (!slot.compare_exchange_weak(seen, next, std::memory_order_relaxed));
}

std::vector<uint64_t> SecondCounts::Last(int64_t now) const {
  std::vector<uint64_t> counts;
  counts.reserve(kSeconds);
  for (int64_t second = now - kSeconds + 1; second <= now; ++second) {
    const uint64_t slot =
        slots_[static_cast<uint64_t>(second) % kSeconds].load(std::memory_order_relaxed);
    // Slots are not cleared as time passes, so one still stamped with another second means no
    // event was counted for this one.
    const bool current = static_cast<uint32_t>(slot >> 32) == static_cast<uint32_t>(second);
    counts.push_back(current ? (slot & 0xffffffffu) : 0);
  }
  return counts;
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP " + std::string(name) + " " + Escape(help, false) + "\n";
  text_ += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
}

void Exposition::Sample(std::string_view name, Labels labels, double value) {
  text_ += std::string(name) + LabelText(labels) + " " + SampleValue(value) + "\n";
}

void Exposition::HistogramSamples(std::string_view name, Labels labels,
                                  std::span<const double> bounds,
                                  const Histogram::Snapshot& snapshot) {
  const std::string base(name);
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= bounds.size(); ++i) {
    // Counts 2, 1, 4 come out as 2, 3, 7. Buckets the snapshot lacks add nothing.
    cumulative += i < snapshot.counts.size() ? snapshot.counts[i] : 0;
    const std::string le = i < bounds.size() ? SampleValue(bounds[i]) : "+Inf";
    text_ += base + "_bucket" + LabelText(labels, le) + " " +
             SampleValue(static_cast<double>(cumulative)) + "\n";
  }
  text_ += base + "_sum" + LabelText(labels) + " " + SampleValue(snapshot.sum) + "\n";
  // The running total rather than snapshot.count, so that _count matches the +Inf bucket line.
  text_ += base + "_count" + LabelText(labels) + " " +
           SampleValue(static_cast<double>(cumulative)) + "\n";
}

std::string EscapeLabelValue(std::string_view value) { return Escape(value, true); }

std::string SampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Below 1e15 a whole double converts to long long exactly and without overflow.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  // 15 digits keep 0.1 as "0.1", where 17 would print 0.10000000000000001; 17 are used only when
  // 15 do not read back the same, as for 0.1 + 0.2.
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace ludora
