// Organisers' refunds of paid enrollments, end to end: the real server enrolls and the
// WeChat fake pays and notifies; the refund marks the trade, frees its place and asks the
// fake's client-certificate refund, once however often and from however many consoles it
// is asked; and a refund racing a release round or a late payment in the same group
// leaves the group's counts equal to what its trades hold.
#include "payments/enrollment_refund.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/organiser_refund.h"
#include "handlers/enrollment/enrollment_record.h"
#include "payments/holds_fixture.h"

namespace ludora {
namespace {

class OrganiserRefundTest : public HoldsFixture {
 protected:
  // The release rounds of later suites see every refund still under way, and their fake
  // knows none of this one's: the refunds a test leaves under way are closed here.
  ~OrganiserRefundTest() override {
    DbSession session = testing::OpenTestSession("sporters");
    for (const std::string& competition : competitions_) {
      session.Execute(
          "UPDATE payment p JOIN enrolllist e ON e.TradeNo = p.TradeNo "
          "SET p.refund_state = 'refunded' "
          "WHERE e.competitionname = ? AND p.refund_state IN ('due', 'failed', 'accepted')",
          {competition});
    }
  }

  std::string Competition(int places) {
    competitions_.push_back(NewCompetition(places));
    return competitions_.back();
  }

  // A paid enrollment of competition, its notification through; its trade number.
  std::string PaidEnrollment(TestServer& server, const std::string& competition,
                             const std::string& code = Code()) {
    const std::string trade_no = Enroll(server.Port(), competition, code);
    EXPECT_FALSE(trade_no.empty());
    EXPECT_TRUE(Pay(trade_no));
    EXPECT_TRUE(WaitFor([&] { return State(trade_no) == "payed/notify/-"; })) << State(trade_no);
    return trade_no;
  }

  static RefundAskOutcome Refund(TestServer& server, const std::string& competition,
                                 const std::string& trade_no,
                                 const std::string& reason = "赛事取消 cancelled") {
    std::optional<PooledSession> session = server.Databases().Acquire("sporters");
    if (!session) return {};
    return RefundEnrollment(server.WechatPay(), *session,
                            {competition, trade_no, reason, "organiser1"},
                            server.State().log);
  }

  // "reason/by/asked" of trade_no's record, "-" for each NULL.
  static std::string RefundNote(const std::string& trade_no) {
    DbSession session = testing::OpenTestSession("sporters");
    const auto rows = session.Query(
        "SELECT IFNULL(refund_reason, '-'), IFNULL(refund_by, '-'), "
        "IF(refund_asked_at IS NULL, '-', 'asked') FROM payment WHERE TradeNo = ?",
        {trade_no});
    if (!rows || rows->empty()) return "<none>";
    return ColumnText(rows->front(), 0) + "/" + ColumnText(rows->front(), 1) + "/" +
           ColumnText(rows->front(), 2);
  }

  // "taken/paid" that competition's group A should count, from its trades: the places of
  // its paid trades and of its unpaid ones still held.
  static std::string HeldByTrades(const std::string& competition) {
    DbSession session = testing::OpenTestSession("sporters");
    const auto rows = session.Query(
        "SELECT IFNULL(SUM(IF(e.payed = 'payed' OR (p.confirmed_by IS NULL AND "
        "p.hold_until IS NOT NULL AND e.payed NOT IN ('lapsed', 'refunded')), p.places, 0)), 0),"
        " IFNULL(SUM(IF(e.payed = 'payed', p.places, 0)), 0) "
        "FROM enrolllist e JOIN payment p ON p.TradeNo = e.TradeNo "
        "WHERE e.competitionname = ? AND e.enrollgroup = 'A'",
        {competition});
    if (!rows || rows->empty()) return "<none>";
    return ColumnText(rows->front(), 0) + "/" + ColumnText(rows->front(), 1);
  }

 private:
  std::vector<std::string> competitions_;
};

// A refund frees the place at once for the next participant, keeps its reason, is asked
// of WeChat Pay once, and is followed to its end by the release rounds; asked again, it
// changes nothing and asks nothing more.
TEST_F(OrganiserRefundTest, ARefundFreesThePlaceAndIsAskedForOnce) {
  const std::string competition = Competition(1);
  TestServer server(config_);
  const std::string paid = PaidEnrollment(server, competition);
  std::string tip;
  EXPECT_EQ(Enroll(server.Port(), competition, Code(), &tip), "");
  EXPECT_EQ(tip, "errorfull");
  EXPECT_EQ(Counted(competition), "1/1");

  const RefundAskOutcome first = Refund(server, competition, paid);
  EXPECT_EQ(first.result, RefundAskResult::kAccepted) << RefundAskResultText(first.result);
  EXPECT_EQ(first.refund_state, "accepted");
  EXPECT_EQ(State(paid), "refunded/notify/accepted");
  EXPECT_EQ(RefundNote(paid), "赛事取消 cancelled/organiser1/asked");
  EXPECT_EQ(Counted(competition), "0/0");
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);

  const RefundAskOutcome again = Refund(server, competition, paid, "twice");
  EXPECT_EQ(again.result, RefundAskResult::kAlreadyRefunded);
  EXPECT_EQ(again.refund_state, "accepted");
  EXPECT_EQ(RefundNote(paid), "赛事取消 cancelled/organiser1/asked") << "the first reason stays";
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);

  EXPECT_FALSE(Enroll(server.Port(), competition, Code()).empty()) << "the place is free";
  EXPECT_EQ(Counted(competition), "1/0");
  Release(server);  // PROCESSING
  Release(server);  // SUCCESS
  EXPECT_EQ(State(paid), "refunded/notify/refunded");
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 1u);
  EXPECT_EQ(Counted(competition), HeldByTrades(competition));
}

// What cannot be refunded changes nothing and asks WeChat Pay nothing.
TEST_F(OrganiserRefundTest, WhatCannotBeRefundedIsLeftAsItIs) {
  const std::string competition = Competition(3);
  TestServer server(config_);
  const std::string paid = PaidEnrollment(server, competition);
  const std::string held = Enroll(server.Port(), competition, Code());
  ASSERT_FALSE(held.empty());
  Config no_certificate = server.GetConfig();
  no_certificate.pay.client_cert_file.clear();
  const PayClient without_certificate(no_certificate.pay, no_certificate.tls);

  const struct {
    const char* what;
    std::string competition;
    std::string trade_no;
    std::string reason;
    bool certificate;
    RefundAskResult result;
  } cases[] = {
      {"a held enrollment", competition, held, "why", true, RefundAskResult::kNotPaid},
      {"an unknown trade", competition, "T" + UniqueSuffix(), "why", true,
       RefundAskResult::kUnknown},
      {"another competition's trade", "Other" + UniqueSuffix(), paid, "why", true,
       RefundAskResult::kUnknown},
      {"no reason", competition, paid, " \t", true, RefundAskResult::kBadReason},
      {"a reason too long", competition, paid, std::string(256, 'x'), true,
       RefundAskResult::kBadReason},
      {"no client certificate", competition, paid, "why", false,
       RefundAskResult::kNoCertificate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PooledSession> session = server.Databases().Acquire("sporters");
    ASSERT_TRUE(session);
    const RefundAskOutcome outcome = RefundEnrollment(
        c.certificate ? server.WechatPay() : without_certificate, *session,
        {c.competition, c.trade_no, c.reason, "organiser1"}, server.State().log);
    EXPECT_EQ(outcome.result, c.result) << RefundAskResultText(outcome.result);
    EXPECT_EQ(outcome.refund_state, "");
  }
  EXPECT_EQ(State(paid), "payed/notify/-");
  EXPECT_EQ(State(held), "unpayed/-/-");
  EXPECT_EQ(Counted(competition), "2/1");
  EXPECT_EQ(Requests("/secapi/pay/refund", paid) + Requests("/secapi/pay/refund", held), 0u);

  // 255 characters, Chinese ones too, are a reason.
  std::string longest;
  for (size_t i = 0; i < kRefundReasonMaxCharacters; ++i) longest += "退";
  EXPECT_EQ(Refund(server, competition, paid, longest).result, RefundAskResult::kAccepted);
}

// WeChat Pay turning the first ask down still frees the place at once; the next release
// round asks again under the same number, and WeChat Pay takes it then.
TEST_F(OrganiserRefundTest, ARefundWeChatPayTurnsDownIsAskedAgainByTheReleaseRound) {
  const std::string competition = Competition(1);
  TestServer server(config_);
  const std::string paid = PaidEnrollment(server, competition, "REFUNDFAIL1" + Code());

  const RefundAskOutcome outcome = Refund(server, competition, paid);
  EXPECT_EQ(outcome.result, RefundAskResult::kPending) << RefundAskResultText(outcome.result);
  EXPECT_EQ(outcome.refund_state, "failed");
  EXPECT_EQ(State(paid), "refunded/notify/failed");
  EXPECT_EQ(Counted(competition), "0/0");

  Release(server);
  EXPECT_EQ(State(paid), "refunded/notify/accepted");
  EXPECT_EQ(Requests("/secapi/pay/refund", "R" + paid), 2u);
}

// The console's refund of a list row: written to the audit log with its reason first, and
// nothing done when the log does not take it or the row is another competition's.
TEST_F(OrganiserRefundTest, AConsoleRefundOfARowIsAuditedBeforeItIsMade) {
  const std::string competition = Competition(2);
  TestServer server(config_);
  const std::string paid = PaidEnrollment(server, competition);
  const std::string row = ColumnText(
      testing::OpenTestSession("sporters")
          .Query("SELECT rowid FROM enrolllist WHERE TradeNo = ?", {paid})->front(), 0);
  std::vector<AuditEvent> written;
  bool audit_works = false;
  const AuditWriter audit = [&](const AuditEvent& event) {
    if (audit_works) written.push_back(event);
    return audit_works;
  };
  const auto refund = [&](const std::string& in, const std::string& reason) {
    std::optional<PooledSession> session = server.Databases().Acquire("sporters");
    EXPECT_TRUE(session);
    return RefundEnrollmentRow(server.WechatPay(), *session,
                               {in, std::stoull(row), reason, "organiser1"}, audit,
                               server.State().log);
  };

  EXPECT_EQ(refund(competition, "退赛").result, RefundAskResult::kDatabaseFailed);
  EXPECT_EQ(State(paid), "payed/notify/-");
  audit_works = true;
  EXPECT_EQ(refund("Other" + competition, "退赛").result, RefundAskResult::kUnknown);
  EXPECT_EQ(refund(competition, "").result, RefundAskResult::kBadReason);
  EXPECT_TRUE(written.empty());

  EXPECT_EQ(refund(competition, "退赛").result, RefundAskResult::kAccepted);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].action, "refund");
  EXPECT_EQ(written[0].row, row);
  EXPECT_EQ(written[0].detail, "退赛");
  EXPECT_EQ(State(paid), "refunded/notify/accepted");
  EXPECT_EQ(Counted(competition), "0/0");
}

// Two consoles refunding the same enrollments at the same moment: each trade is marked
// once, asked of WeChat Pay once, and its place given back once.
TEST_F(OrganiserRefundTest, TwoRefundsOfOneEnrollmentAtOnceRefundItOnce) {
  constexpr int kTrades = 6;
  const std::string competition = Competition(kTrades);
  config_.database.pool_size = 8;
  TestServer server(config_);
  std::vector<std::string> trades;
  for (int i = 0; i < kTrades; ++i) trades.push_back(PaidEnrollment(server, competition));
  ASSERT_EQ(Counted(competition), std::to_string(kTrades) + "/" + std::to_string(kTrades));

  for (const std::string& trade_no : trades) {
    SCOPED_TRACE(trade_no);
    std::atomic<int> ready{0};
    RefundAskOutcome outcomes[2];
    std::vector<std::thread> consoles;
    for (RefundAskOutcome& outcome : outcomes) {
      consoles.emplace_back([&] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        outcome = Refund(server, competition, trade_no);
      });
    }
    for (std::thread& console : consoles) console.join();
    const int refunded = (outcomes[0].result == RefundAskResult::kAccepted) +
                         (outcomes[1].result == RefundAskResult::kAccepted);
    const int refused = (outcomes[0].result == RefundAskResult::kAlreadyRefunded) +
                        (outcomes[1].result == RefundAskResult::kAlreadyRefunded);
    EXPECT_EQ(refunded, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(Requests("/secapi/pay/refund", "R" + trade_no), 1u);
    EXPECT_EQ(State(trade_no), "refunded/notify/accepted");
  }
  EXPECT_EQ(Counted(competition), "0/0");
}

// Refunds in one group while the release round gives back its lapsed holds and late
// payments come in for holds already given back: whichever comes first, the group counts
// exactly what its trades hold, and every trade ends in one state.
TEST_F(OrganiserRefundTest, RefundsRacingTheReleaseRoundAndLatePaymentsKeepTheCountsTrue) {
  constexpr int kPaid = 6;
  constexpr int kLapsing = 6;
  constexpr int kLate = 4;
  const std::string competition = Competition(kPaid + kLapsing);
  config_.server.max_workers = 32;
  config_.database.pool_size = 16;
  TestServer server(config_);
  std::vector<std::string> paid;
  std::vector<std::string> lapsing;
  std::vector<std::string> late;
  for (int i = 0; i < kPaid; ++i) paid.push_back(PaidEnrollment(server, competition));
  for (int i = 0; i < kLapsing; ++i) {
    lapsing.push_back(Enroll(server.Port(), competition, Code()));
    ASSERT_FALSE(lapsing.back().empty());
    Lapse(lapsing.back());
  }
  // Holds given back already; their places were taken by the lapsing ones, so a late
  // payment finds a place only where a refund freed one first.
  DbPool pool(config_.database);
  for (int i = 0; i < kLate; ++i) {
    late.push_back(lapsing[i]);
  }
  for (const std::string& trade_no : late) ASSERT_TRUE(GiveBackEnrollment(pool, trade_no));
  for (int i = 0; i < kLate; ++i) {
    lapsing[i] = Enroll(server.Port(), competition, Code());
    ASSERT_FALSE(lapsing[i].empty());
    Lapse(lapsing[i]);
  }
  ASSERT_EQ(Counted(competition), HeldByTrades(competition));

  std::vector<RefundAskOutcome> refunds(kPaid);
  std::thread console([&] {
    for (int i = 0; i < kPaid; ++i) refunds[i] = Refund(server, competition, paid[i]);
  });
  std::thread payer([&] {
    for (const std::string& trade_no : late) EXPECT_TRUE(Pay(trade_no, true));
  });
  Release(server);
  console.join();
  payer.join();
  for (const std::string& trade_no : late) {
    EXPECT_TRUE(WaitFor([&] { return State(trade_no).find("/notify/") != std::string::npos; }))
        << State(trade_no);
  }
  Release(server);  // whatever the first round found paid at its close, or still to close

  for (int i = 0; i < kPaid; ++i) {
    SCOPED_TRACE(paid[i]);
    EXPECT_TRUE(refunds[i].result == RefundAskResult::kAccepted)
        << RefundAskResultText(refunds[i].result);
    EXPECT_TRUE(State(paid[i]).starts_with("refunded/notify/")) << State(paid[i]);
    // The release round may ask for a refund the console has just marked: under the same
    // number, which WeChat Pay refunds once.
    EXPECT_GE(Requests("/secapi/pay/refund", "R" + paid[i]), 1u);
    EXPECT_EQ(Requests("/secapi/pay/refund", paid[i]), Requests("/secapi/pay/refund", "R" + paid[i]));
  }
  for (const std::string& trade_no : late) {
    SCOPED_TRACE(trade_no);
    const std::string state = State(trade_no);
    // Retaken where a refund had freed a place first, else refunded in its turn.
    EXPECT_TRUE(state == "payed/notify/-" || state.starts_with("refunded/notify/")) << state;
    EXPECT_EQ(Requests("/secapi/pay/refund", trade_no),
              Requests("/secapi/pay/refund", "R" + trade_no));
  }
  for (const std::string& trade_no : lapsing) {
    EXPECT_EQ(State(trade_no), "lapsed/-/-") << trade_no;
  }
  EXPECT_EQ(Counted(competition), HeldByTrades(competition));
}

}  // namespace
}  // namespace ludora
