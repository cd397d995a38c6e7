// Each client's writes held to a rate: a burst, then one more per refill interval; other
// clients untouched; memory given back once a client has been quiet.
#include "server/write_limiter.h"

#include <gtest/gtest.h>

namespace ludora {
namespace {

using std::chrono::milliseconds;
using Clock = WriteLimiter::Clock;

TEST(WriteLimiter, ABurstThenTheRateForEachAddressAlone) {
  WriteLimiter limiter(/*per_second=*/2, /*burst=*/3);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow(1, start)) << i;
  EXPECT_FALSE(limiter.Allow(1, start));
  EXPECT_TRUE(limiter.Allow(2, start));  // another client has its own bucket

  EXPECT_FALSE(limiter.Allow(1, start + milliseconds(400)));  // 0.8 of a token back
  EXPECT_TRUE(limiter.Allow(1, start + milliseconds(600)));   // 1.2: one write
  EXPECT_FALSE(limiter.Allow(1, start + milliseconds(600)));
  // A long quiet spell fills the bucket, never beyond the burst.
  const Clock::time_point later = start + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow(1, later)) << i;
  EXPECT_FALSE(limiter.Allow(1, later));
  // A time from before the last write (two threads racing) takes nothing back.
  EXPECT_FALSE(limiter.Allow(1, later - milliseconds(900)));
}

TEST(WriteLimiter, ZeroPerSecondLimitsNothing) {
  WriteLimiter limiter(0, 1);
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limiter.Allow(7, now));
  EXPECT_EQ(limiter.Tracked(), 0u);
}

TEST(WriteLimiter, QuietClientsAreForgotten) {
  WriteLimiter limiter(10, 10);  // an empty bucket is full again after a second
  const Clock::time_point start = Clock::now();
  for (uint32_t address = 0; address < 5000; ++address) limiter.Allow(address, start);
  EXPECT_EQ(limiter.Tracked(), 5000u);
  limiter.Allow(1, start + std::chrono::seconds(2));
  EXPECT_EQ(limiter.Tracked(), 1u);
}

}  // namespace
}  // namespace ludora
