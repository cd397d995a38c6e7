// Each client's writes held to a rate: a burst, then one more per refill interval; other
// clients untouched; an IPv6 client counted by its /64; memory given back once a client
// has been quiet.
#include "server/write_limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "net/socket_address.h"

namespace ludora {
namespace {

using std::chrono::milliseconds;
using Clock = WriteLimiter::Clock;

CSocketAddress Client(uint32_t address) { return CSocketAddress(address, 0); }

TEST(WriteLimiter, ABurstThenTheRateForEachAddressAlone) {
  WriteLimiter limiter(/*per_second=*/2, /*burst=*/3);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow(Client(1), start)) << i;
  EXPECT_FALSE(limiter.Allow(Client(1), start));
  EXPECT_TRUE(limiter.Allow(Client(2), start));  // another client has its own bucket

  EXPECT_FALSE(limiter.Allow(Client(1), start + milliseconds(400)));  // 0.8 of a token back
  EXPECT_TRUE(limiter.Allow(Client(1), start + milliseconds(600)));   // 1.2: one write
  EXPECT_FALSE(limiter.Allow(Client(1), start + milliseconds(600)));
  // A long quiet spell fills the bucket, never beyond the burst.
  const Clock::time_point later = start + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow(Client(1), later)) << i;
  EXPECT_FALSE(limiter.Allow(Client(1), later));
  // A time from before the last write (two threads racing) takes nothing back.
  EXPECT_FALSE(limiter.Allow(Client(1), later - milliseconds(900)));
}

TEST(WriteLimiter, AnIpv6ClientIsItsSlash64AndAnIpv4ClientItsAddress) {
  const struct {
    std::string first;
    std::string second;
    bool shared;
  } cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
      {"8000::1", "::1", false},  // the top bit counts
      {"203.0.113.7", "203.0.113.8", false},
      {"203.0.113.7", "::ffff:203.0.113.7", true},  // the same machine however written
      // An IPv4 address and an IPv6 /64 with the same bits are different clients.
      {"1.2.3.4", "0:0:102:304::1", false},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.5", false},  // mapped addresses are not one /64
  };
  for (const auto& c : cases) {
    WriteLimiter limiter(/*per_second=*/1, /*burst=*/1);
    const Clock::time_point now = Clock::now();
    EXPECT_TRUE(limiter.Allow(CSocketAddress(c.first, 40000), now)) << c.first;
    EXPECT_EQ(limiter.Allow(CSocketAddress(c.second, 40001), now), !c.shared)
        << c.first << " then " << c.second;
  }
}

TEST(WriteLimiter, ZeroPerSecondLimitsNothing) {
  WriteLimiter limiter(0, 1);
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limiter.Allow(Client(7), now));
  EXPECT_EQ(limiter.Tracked(), 0u);
}

TEST(WriteLimiter, QuietClientsAreForgotten) {
  WriteLimiter limiter(10, 10);  // an empty bucket is full again after a second
  const Clock::time_point start = Clock::now();
  for (uint32_t address = 0; address < 5000; ++address) limiter.Allow(Client(address), start);
  EXPECT_EQ(limiter.Tracked(), 5000u);
  limiter.Allow(Client(1), start + std::chrono::seconds(2));
  EXPECT_EQ(limiter.Tracked(), 1u);
}

TEST(WriteLimiter, OneDeviceChangingItsLowBitsKeepsOneBucket) {
  WriteLimiter limiter(10, 10);
  const Clock::time_point start = Clock::now();
  int allowed = 0;
  for (int device = 1; device <= 5000; ++device) {
    const std::string address = "2001:db8:1:2:" + std::to_string(device) + "::1";
    allowed += limiter.Allow(CSocketAddress(address, 0), start) ? 1 : 0;
  }
  EXPECT_EQ(allowed, 10);
  EXPECT_EQ(limiter.Tracked(), 1u);
}

}  // namespace
}  // namespace ludora
