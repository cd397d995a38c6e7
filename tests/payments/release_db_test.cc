// Holds that lapse and payments that come late, end to end, under each WeChat Pay API:
// the real server enrolls through a WeChat Pay that pays only when told to and then
// notifies, the release round closes lapsed orders and gives their places back, and
// payments for places that went to someone else are refunded, once (under v2 through the
// client-certificate refund, under v3 through a signed one whose end WeChat Pay
// notifies). Each test limits a competition of its own; the release round sees every
// lapsed hold of the shared tables, so each test checks only its own trades.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_record.h"
#include "log/server_log.h"
#include "metrics/process_metrics.h"
#include "payments/lease.h"
#include "payments/notify_listener.h"
#include "payments/reconciler.h"
#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"
#include "support/temp_dir.h"
#include "support/wechat_fake.h"
#include "support/wechat_fake_suite.h"

namespace ludora {
namespace {

using testing::FakeRequest;
using testing::TestServer;
using testing::UniqueSuffix;

// The notification listener, on a port of its own, and a server whose orders name it.
class HoldsTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    fake_ = std::make_unique<testing::WeChatFake>(
        dir_->Path(), std::vector<std::string>{"--notify", "--hold-payment"},
        testing::FakeV3{true});
  }
  static void TearDownTestSuite() {
    fake_.reset();
    dir_.reset();
  }
  static testing::WeChatFake& Paying() { return *fake_; }

  HoldsTest() : config_(testing::TestConfig(test_dir_.Path())) {
    config_.database = testing::ServerDatabaseConfig();
    Paying().Configure(config_);
    config_.pay.api = GetParam();
    config_.pay.timeout_s = 5;
    config_.limits.writes_per_second = 0;
    config_.limits.logins_per_second = 0;
    config_.pay.notify_listen = "127.0.0.1:0";
    config_.pay.reconcile_interval_s = 0;
    config_.enroll.release_interval_s = 0;  // the tests run the rounds themselves
    listener_pool_ = std::make_unique<DbPool>(config_.database);
    listener_log_ = std::make_unique<ServerLog>(monitor_, config_.log.requests, config_.log.errors);
    listener_pay_ = std::make_unique<PayClient>(config_.pay, config_.tls);
    listener_ = std::make_unique<NotifyListener>(*listener_pay_, config_.wechat,
                                                 config_.server.send_timeout_s, *listener_pool_,
                                                 *listener_log_);
    std::string error;
    EXPECT_TRUE(listener_->Start(&error)) << error;
    config_.pay.notify_host = "127.0.0.1:" + std::to_string(listener_->Port());
    // A run that died in a round leaves the lease held until it expires.
    testing::OpenTestSession("sporters")
        .Execute("UPDATE lease SET expires_at = UTC_TIMESTAMP(6) WHERE name = ?",
                 {kReconcileLease});
  }

  ~HoldsTest() override {
    listener_.reset();
    DbSession session = testing::OpenTestSession("competition");
    for (const std::string& competition : competitions_) {
      session.Execute("DELETE FROM places WHERE competitionname=?", {competition});
    }
  }

  std::string NewCompetition(int places) {
    competitions_.push_back("Race" + UniqueSuffix());
    DbSession session = testing::OpenTestSession("competition");
    EXPECT_TRUE(session.Execute(
        "INSERT INTO places (competitionname, enrollgroup, places) VALUES (?, 'A', ?)",
        {competitions_.back(), std::to_string(places)}));
    return competitions_.back();
  }

  // Enrolls in competition's group A; the trade number, or "" with the tip in tip.
  static std::string Enroll(int port, const std::string& competition, const std::string& code,
                            std::string* tip = nullptr) {
    const std::string target =
        "/protocolenrollin?fee=100&competitionname=" + competition +
        "&enrollname=Li&name2=none&remark=hi&wifehusban=x&biketype=mtb&TShirt=XL&enrollsex=F"
        "&enrolltelephone=13800138000&telephone2=13900139000&idcard=110105194912310" +
        std::to_string(code.size() % 10) + "2X&group=A&laizi=club&code=" + code + "&";
    const std::string body = testing::Split(testing::Get(port, target, 30000).bytes).body;
    const size_t at = body.find("\"TradeNo\":\"");
    if (tip) {
      const size_t t = body.find("\"tip\":\"");
      *tip = t == std::string::npos ? body : body.substr(t + 7, body.find('"', t + 7) - t - 7);
    }
    return at == std::string::npos ? "" : body.substr(at + 11, 32);
  }

  // The sandbox's pay step; true when the fake paid it.
  static bool Pay(const std::string& trade_no, bool late = false) {
    httplib::SSLClient client("127.0.0.1", Paying().Port());
    client.set_ca_cert_path(Paying().CaFile().c_str());
    client.enable_server_certificate_verification(true);
    const std::string path =
        "/sandbox/pay?out_trade_no=" + trade_no + (late ? "&late=1" : "");
    httplib::Result result = client.Get(path.c_str());
    return result && result->status == 200;
  }

  // The hold of trade_no runs out now, as if its time had passed.
  static void Lapse(const std::string& trade_no) {
    ASSERT_TRUE(testing::OpenTestSession("sporters")
                    .Execute("UPDATE payment SET hold_until = UTC_TIMESTAMP(6) - INTERVAL 1 "
                             "SECOND WHERE TradeNo = ? AND hold_until IS NOT NULL",
                             {trade_no}));
  }

  // "payed/confirmed_by/refund_state" of trade_no.
  static std::string State(const std::string& trade_no) {
    DbSession session = testing::OpenTestSession("sporters");
    const auto rows = session.Query(
        "SELECT (SELECT GROUP_CONCAT(payed) FROM enrolllist WHERE TradeNo = ?), "
        "IFNULL(confirmed_by, '-'), IFNULL(refund_state, '-') FROM payment WHERE TradeNo = ?",
        {trade_no, trade_no});
    if (!rows || rows->empty()) return "<none>";
    const DbRow& row = rows->front();
    return ColumnText(row, 0) + "/" + ColumnText(row, 1) + "/" + ColumnText(row, 2);
  }

  // "taken/paid" of competition's group A.
  static std::string Counted(const std::string& competition) {
    DbSession session = testing::OpenTestSession("competition");
    const auto rows = session.Query(
        "SELECT taken, paid FROM places WHERE competitionname = ? AND enrollgroup = 'A'",
        {competition});
    if (!rows || rows->empty()) return "<none>";
    return ColumnText(rows->front(), 0) + "/" + ColumnText(rows->front(), 1);
  }

  bool V3() const { return GetParam() == "v3"; }

  // The closes and the refunds the fake took naming trade_no (or its refund number).
  size_t Closes(const std::string& trade_no) const {
    return Requests(V3() ? "/v3/pay/transactions/out-trade-no/" + trade_no + "/close"
                         : "/pay/closeorder",
                    trade_no);
  }
  size_t Refunds(const std::string& trade_no) const {
    return Requests(V3() ? "/v3/refund/domestic/refunds" : "/secapi/pay/refund", "R" + trade_no);
  }

  // The requests the fake took at path naming trade_no (or its refund number).
  static size_t Requests(const std::string& path, const std::string& trade_no) {
    size_t count = 0;
    for (const FakeRequest& request : Paying().Requests()) {
      if (request.path != path) continue;
      for (const char* field : {"out_trade_no", "out_refund_no"}) {
        auto it = request.fields.find(field);
        if (it != request.fields.end() && it->second.find(trade_no) != std::string::npos) {
          ++count;
          break;
        }
      }
    }
    return count;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  ReleaseRound Release(TestServer& server) {
    Reconciler rounds(server.WechatPay(), server.GetConfig().wechat, server.GetConfig().enroll,
                      server.Databases(), server.State().log);
    return rounds.RunReleaseRound();
  }

  testing::TempDir test_dir_;
  Config config_;
  testing::CapturingMonitor monitor_;

 private:
  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::unique_ptr<testing::WeChatFake> fake_;
  std::unique_ptr<DbPool> listener_pool_;
  std::unique_ptr<PayClient> listener_pay_;
  std::unique_ptr<ServerLog> listener_log_;
  std::unique_ptr<NotifyListener> listener_;
  std::vector<std::string> competitions_;
};

std::string Code() { return "c" + UniqueSuffix(); }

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
