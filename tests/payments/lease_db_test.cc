// Leases against the private MariaDB, each test on a scratch database of its own: of
// several servers racing for a lease exactly one takes it, whether its row exists yet or
// not; a held lease is refused to others and renewed for its holder; an expired or
// released lease is taken by the next; and a missing table is a database failure.
#include "payments/lease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_database.h"

namespace ludora {
namespace {

using std::chrono::seconds;
using testing::ScratchDatabase;

constexpr const char* kName = "reconcile";

class LeaseTest : public ::testing::Test {
 protected:
  LeaseTest() : pool_(PoolConfig()) {}

  static DatabaseConfig PoolConfig() {
    DatabaseConfig config = testing::TestDatabaseConfig();
    config.pool_size = 8;
    return config;
  }

  LeaseTake Take(const std::string& holder, seconds length = seconds(60)) {
    std::optional<PooledSession> session = pool_.Acquire(scratch_.Name());
    if (!session) return LeaseTake::kDatabaseFailed;
    return TakeLease(*session, kName, holder, length);
  }

  bool Release(const std::string& holder) {
    std::optional<PooledSession> session = pool_.Acquire(scratch_.Name());
    return session && ReleaseLease(*session, kName, holder);
  }

  std::string Holder() {
    const std::vector<DbRow> rows =
        scratch_.Query("SELECT holder FROM lease WHERE name = ?", {kName});
    return rows.size() == 1 ? ColumnText(rows[0], 0) : "<no row>";
  }

  ScratchDatabase scratch_;
  DbPool pool_;
};

TEST_F(LeaseTest, OfRacingTakersExactlyOneWins) {
  constexpr int kTakers = 8;
  const struct {
    const char* what;
    const char* before;  // a statement that sets the lease up, or nullptr
  } cases[] = {
      {"its row not made yet", nullptr},
      {"expired", "UPDATE lease SET holder = 'gone', expires_at = UTC_TIMESTAMP(6) - "
                  "INTERVAL 1 SECOND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before != nullptr) scratch_.Execute(c.before);

    std::latch start(kTakers);
    std::vector<std::string> holders(kTakers);
    std::vector<LeaseTake> results(kTakers, LeaseTake::kDatabaseFailed);
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
      holders[i] = NewLeaseHolder();
      takers.emplace_back([&, i] {
        std::optional<PooledSession> session = pool_.Acquire(scratch_.Name());
        start.arrive_and_wait();
        if (session) results[i] = TakeLease(*session, kName, holders[i], seconds(60));
      });
    }
    for (std::thread& taker : takers) taker.join();

    std::vector<std::string> winners;
    for (int i = 0; i < kTakers; ++i) {
      EXPECT_NE(results[i], LeaseTake::kDatabaseFailed) << i;
      if (results[i] == LeaseTake::kTaken) winners.push_back(holders[i]);
    }
    ASSERT_EQ(winners.size(), 1u);
    EXPECT_EQ(Holder(), winners[0]);
    EXPECT_EQ(scratch_.Query("SELECT COUNT(*) FROM lease"), (std::vector<DbRow>{{"1"}}));
  }
  EXPECT_EQ(pool_.Counts().errors, 0u);
}

TEST_F(LeaseTest, AHeldLeaseIsRefusedToOthersUntilReleasedOrExpired) {
  const std::string a = NewLeaseHolder();
  const std::string b = NewLeaseHolder();
  const std::string c = NewLeaseHolder();
  ASSERT_NE(a, b);

  EXPECT_EQ(Take(a), LeaseTake::kTaken);
  EXPECT_EQ(Take(b), LeaseTake::kHeldElsewhere);
  EXPECT_EQ(Take(a), LeaseTake::kTaken) << "its holder renews it";
  EXPECT_EQ(Holder(), a);

  // Only the holder's release ends it.
  EXPECT_TRUE(Release(b));
  EXPECT_EQ(Take(c), LeaseTake::kHeldElsewhere);
  EXPECT_TRUE(Release(a));
  EXPECT_EQ(Take(b), LeaseTake::kTaken) << "released: the next takes it at once";
  EXPECT_EQ(Holder(), b);
  EXPECT_TRUE(Release(a));
  EXPECT_EQ(Take(c), LeaseTake::kHeldElsewhere) << "a former holder's release is no release";

  // A holder that died without releasing keeps it until it expires.
  scratch_.Execute("UPDATE lease SET expires_at = UTC_TIMESTAMP(6) - INTERVAL 1 SECOND");
  EXPECT_EQ(Take(c), LeaseTake::kTaken);
  EXPECT_EQ(Holder(), c);
  // The length asked for is what holds it.
  EXPECT_EQ(scratch_.Query("SELECT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(6), expires_at) "
                           "BETWEEN 50 AND 60 FROM lease"),
            (std::vector<DbRow>{{"1"}}));
}

TEST_F(LeaseTest, AMissingTableIsADatabaseFailure) {
  scratch_.Execute("DROP TABLE lease");
  EXPECT_EQ(Take(NewLeaseHolder()), LeaseTake::kDatabaseFailed);
  EXPECT_FALSE(Release(NewLeaseHolder()));
}

}  // namespace
}  // namespace ludora
