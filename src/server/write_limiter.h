// WriteLimiter: how often one client address may use the words that write to the
// database (position fixes, runs, enrollments, the confirmation word). A token bucket per
// address: writes_per_second tokens come back each second, up to write_burst, and each
// write takes one. A client beyond it is refused; everyone else is unaffected.
//
// Thread-safe. Memory stays bounded by the clients seen recently: a bucket that has
// filled up again is forgotten, since a new one would be the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ludora {

class WriteLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // per_second 0: no limit.
  WriteLimiter(double per_second, double burst);

  // Takes a token for address (host byte order) at now; false when its bucket is empty.
  bool Allow(uint32_t address, Clock::time_point now);

  // Buckets kept now.
  size_t Tracked() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  // Forgets the buckets full again by now. Called with mutex_ held.
  void Sweep(Clock::time_point now);

  const double per_second_;
  const double burst_;
  const Clock::duration refill_time_;  // how long an empty bucket takes to fill
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Bucket> buckets_;  // guarded by mutex_
  Clock::time_point next_sweep_{};                // guarded by mutex_
};

}  // namespace ludora
