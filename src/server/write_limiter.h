// WriteLimiter: how often one client may do something costly, such as using the words
// that write to the database (position fixes, runs, enrollments, the confirmation word).
// A token bucket per client: per_second tokens come back each second, up to burst, and
// each call takes one. A client beyond it is refused; everyone else is unaffected.
//
// A client is an IPv4 address, or an IPv6 /64: a carrier hands each subscriber a /64 and
// the device picks the low 64 bits as it likes, so a finer key would let one phone take
// as many buckets as it wants.
//
// Thread-safe. Memory stays bounded by the clients seen recently: a bucket that has
// filled up again is forgotten, since a new one would be the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "net/socket_address.h"

namespace ludora {

class WriteLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // per_second 0: no limit.
  WriteLimiter(double per_second, double burst);

  // Takes a token from client's bucket at now (the port plays no part); false when the
  // bucket is empty.
  bool Allow(const CSocketAddress& client, Clock::time_point now);

  // Buckets kept now.
  size_t Tracked() const;

 private:
  // An IPv4 address, or the first 64 bits of an IPv6 one.
  struct Key {
    uint64_t bits;
    bool ipv6;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key KeyOf(const CSocketAddress& client);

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
  std::unordered_map<Key, Bucket, KeyHash> buckets_;  // guarded by mutex_
  Clock::time_point next_sweep_{};                    // guarded by mutex_
};

}  // namespace ludora
