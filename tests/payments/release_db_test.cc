// Holds that lapse and payments that come late, end to end, under each WeChat Pay API:
// the real server enrolls through a WeChat Pay that pays only when told to and then
// notifies, the release round closes lapsed orders and gives their places back, and
// payments for places that went to someone else are refunded, once (under v2 through the
// client-certificate refund, under v3 through a signed one whose end WeChat Pay
// notifies). Each test limits a competition of its own; the release round sees every
// lapsed hold of the shared tables, so each test checks only its own trades.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "handlers/enrollment/enrollment_record.h"
#include "metrics/process_metrics.h"
#include "payments/holds_fixture.h"

namespace ludora {
namespace {

// The fixture under the API the test is instantiated for.
class HoldsTest : public HoldsFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  HoldsTest() : HoldsFixture(GetParam()) {}
};


// A lapsed hold's order is closed, and its place goes to the next participant; the closed
// order can no longer be paid.
TEST_P(HoldsTest, ALapsedHoldIsClosedAndItsPlaceGoesToTheNext) {
  const std::string competition = NewCompetition(1);
  TestServer server(config_);
  const std::string first = Enroll(server.Port(), competition, Code());
  ASSERT_FALSE(first.empty());
  std::string tip;
  EXPECT_EQ(Enroll(server.Port(), competition, Code(), &tip), "");
  EXPECT_EQ(tip, "errorfull");

  const ReleaseRound untouched = Release(server);
  EXPECT_EQ(Closes(first), 0u) << "a running hold is left alone";
  EXPECT_EQ(untouched.skipped, "");

  Lapse(first);
  Release(server);
  EXPECT_EQ(Closes(first), 1u);
  EXPECT_EQ(State(first), "lapsed/-/-");
  EXPECT_EQ(Counted(competition), "0/0");
  EXPECT_FALSE(Pay(first, true)) << "a closed order cannot be paid";

  const std::string next = Enroll(server.Port(), competition, Code());
  EXPECT_FALSE(next.empty());
  EXPECT_EQ(Counted(competition), "1/0");

  // Released once: a later round neither closes it again nor gives back twice.
  Release(server);
  EXPECT_EQ(Closes(first), 1u);
  EXPECT_EQ(Counted(competition), "1/0");
}

// Paid just before the close, its notification lost: the close answers ORDERPAID and the
// payment is confirmed, keeping its place.
TEST_P(HoldsTest, AnOrderPaidAtTheCloseIsConfirmed) {
  const std::string competition = NewCompetition(1);
  TestServer server(config_);
  const std::string trade_no = Enroll(server.Port(), competition, Code());
  ASSERT_FALSE(trade_no.empty());
  httplib::SSLClient client("127.0.0.1", Paying().Port());
  client.set_ca_cert_path(Paying().CaFile().c_str());
  client.enable_server_certificate_verification(true);
  ASSERT_TRUE(client.Get(("/sandbox/pay?notify=0&out_trade_no=" + trade_no).c_str()));
  Lapse(trade_no);

  const ReleaseRound round = Release(server);
  EXPECT_GE(round.paid, 1);
  EXPECT_EQ(State(trade_no), "payed/query/-");
  EXPECT_EQ(Counted(competition), "1/1");
}

// A payment for a hold already given back: with the place still free it takes it again;
// with the place gone to another, it is refunded in full, once, however often WeChat Pay
// notifies, and a refund WeChat Pay fails is asked for again until it is accepted, then
// followed until the money is back.
TEST_P(HoldsTest, ALatePaymentTakesAFreePlaceOrIsRefundedOnce) {
  const Counter& due = Metrics().places.refunds[PlaceMetrics::kDue];
  const struct {
    const char* what;
    bool place_taken_meanwhile;
    const char* code_marker;  // steers the fake's refunds
    int failed_refund_rounds;
    const char* state;   // of the late trade once notified
    const char* counted; // taken/paid of the group then
  } cases[] = {
      {"the place is still free", false, "", 0, "payed/notify/-", "1/1"},
      {"the place went to another", true, "", 0, "refunded/notify/due", "1/0"},
      {"the first refund fails", true, "REFUNDFAIL1", 1, "refunded/notify/due", "1/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string competition = NewCompetition(1);
    TestServer server(config_);
    const std::string late = Enroll(server.Port(), competition, c.code_marker + Code());
    ASSERT_FALSE(late.empty());
    // Given back without a close (an order whose answer was lost looks the same).
    DbPool pool(config_.database);
    ASSERT_TRUE(GiveBackEnrollment(pool, late));
    if (c.place_taken_meanwhile) {
      ASSERT_FALSE(Enroll(server.Port(), competition, Code()).empty());
    }
    const uint64_t due_before = due.Value();

    ASSERT_TRUE(Pay(late, true));
    EXPECT_TRUE(WaitFor([&] { return State(late) == c.state; })) << State(late);
    EXPECT_EQ(Counted(competition), c.counted);
    if (!c.place_taken_meanwhile) continue;
    // Counted just after the commit that the state shows.
    EXPECT_TRUE(WaitFor([&] { return due.Value() - due_before == 1; })) << due.Value() - due_before;

    // WeChat Pay notifies again: nothing changes, nothing more is due.
    ASSERT_TRUE(Pay(late, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(State(late), c.state);
    EXPECT_EQ(due.Value() - due_before, 1u);

    for (int i = 0; i < c.failed_refund_rounds; ++i) {
      EXPECT_EQ(Release(server).refunds_failed, 1);
      EXPECT_EQ(State(late), "refunded/notify/failed");
    }
    Release(server);  // asked for and accepted
    if (V3()) {
      // Its end is notified: no query is needed.
      EXPECT_TRUE(WaitFor([&] { return State(late) == "refunded/notify/refunded"; }))
          << State(late);
    } else {
      EXPECT_EQ(State(late), "refunded/notify/accepted");
      Release(server);  // PROCESSING
      Release(server);  // SUCCESS
      EXPECT_EQ(State(late), "refunded/notify/refunded");
    }
    Release(server);
    EXPECT_EQ(Refunds(late), static_cast<size_t>(c.failed_refund_rounds) + 1);
    EXPECT_EQ(Counted(competition), c.counted);
  }
}

// Payments and the release round at the same moment, over many holds: each trade ends
// paid with its place, or given back unpaid, never both, and the group counts exactly its
// paid trades.
TEST_P(HoldsTest, PaymentsRacingTheReleaseRoundLoseNoPlaceAndPayNoneTwice) {
  constexpr int kTrades = 16;
  const std::string competition = NewCompetition(kTrades);
  config_.server.max_workers = 32;
  TestServer server(config_);
  std::vector<std::string> trades;
  for (int i = 0; i < kTrades; ++i) {
    trades.push_back(Enroll(server.Port(), competition, Code()));
    ASSERT_FALSE(trades.back().empty());
    Lapse(trades.back());
  }

  std::vector<int> paid(kTrades, 0);
  std::thread payer([&] {
    for (int i = 0; i < kTrades; i += 2) paid[i] = Pay(trades[i], true) ? 1 : 0;
  });
  Release(server);
  payer.join();
  Release(server);  // whatever the first round found paid at its close and kept

  int paid_trades = 0;
  for (int i = 0; i < kTrades; ++i) {
    SCOPED_TRACE(trades[i]);
    if (paid[i]) {
      ++paid_trades;
      EXPECT_TRUE(WaitFor([&] { return State(trades[i]).starts_with("payed/"); }))
          << State(trades[i]);
    } else {
      EXPECT_TRUE(WaitFor([&] { return State(trades[i]) == "lapsed/-/-"; })) << State(trades[i]);
    }
  }
  EXPECT_EQ(Counted(competition), std::to_string(paid_trades) + "/" + std::to_string(paid_trades));
}

INSTANTIATE_TEST_SUITE_P(PayApi, HoldsTest, testing::PayApis(), testing::PayApiTestName);

}  // namespace
}  // namespace ludora
