// Token buckets per client (IPv4 address or IPv6 /64), swept of full ones once per refill
// time.
#include "server/write_limiter.h"

#include <algorithm>
#include <functional>

namespace ludora {

// Allow finds the client's bucket through KeyOf, credits the time since its last use and takes one
// token, or refuses. One mutex guards the buckets and the sweep time; Sweep relies on Allow
// already holding it.
size_t WriteLimiter::KeyHash::operator()(const Key& key) const {
  return std::hash<uint64_t>()(key.bits) ^ (key.ipv6 ? 0x9E3779B97F4A7C15u : 0u);
}

WriteLimiter::Key WriteLimiter::KeyOf(const CSocketAddress& client) {
  if (!client.IsIpv6()) return Key{client.Ipv4(), false};
  const in6_addr address = client.Ipv6();
  uint64_t network = 0;
  for (int i = 0; i < 8; ++i) network = (network << 8) | address.s6_addr[i];
  return Key{network, true};
}

// A burst below 1 is raised to 1, since a bucket that never holds a whole token would refuse every
// call. Rate 0.5 with burst 5 refills in 10 seconds.
WriteLimiter::WriteLimiter(double per_second, double burst)
    : per_second_(per_second),
      burst_(std::max(1.0, burst)),
      refill_time_(per_second > 0 ? std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(burst_ / per_second))
                                  : Clock::duration::zero()) {}

bool WriteLimiter::Allow(const CSocketAddress& client, Clock::time_point now) {
  if (per_second_ <= 0) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  if (now >= next_sweep_) Sweep(now);
  auto [found, made] = buckets_.try_emplace(KeyOf(client), Bucket{burst_, now});
  Bucket& bucket = found->second;
  if (!made) {
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    // A caller may bring a now older than last; it earns nothing, and last never moves back, so no
    // interval is credited twice.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * per_second_);
    bucket.last = std::max(bucket.last, now);
  }
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

size_t WriteLimiter::Tracked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return buckets_.size();
}

void WriteLimiter::Sweep(Clock::time_point now) {
  // A bucket unused for refill_time_ would be full again, so a fresh one replaces it without loss.
  std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.last >= refill_time_; });
  next_sweep_ = now + std::max(refill_time_, Clock::duration(std::chrono::seconds(1)));
}

}  // namespace ludora
