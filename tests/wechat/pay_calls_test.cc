// WeChat Pay's close, order state, refund and refund query as the server calls them,
// against the local WeChat services over real TLS, with payments held until the pay
// step: each answer the calls tell apart, answers with a forged signature or about
// another app refused, a refund that never leaves without a configured certificate and
// is turned away by WeChat Pay with a foreign one, and a refund sent twice (by the
// transfer, or by its caller) refunded once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "metrics/process_metrics.h"
#include "support/held_payments_suite.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/wechat_fake.h"
#include "wechat/close_order.h"
#include "wechat/order_query.h"
#include "wechat/pay_call.h"
#include "wechat/pay_transport.h"
#include "wechat/refund_query.h"
#include "wechat/refund_request.h"

namespace ludora::testing {
namespace {

// Drives close, order state, refund and refund query through the real client code, one call after
// another, and checks both what the caller is told and what the fake ended up holding. A test
// first places a trade, and pays it where the case needs that, since a refund is accepted for a
// paid trade only. The requests the fake has recorded outlive a single call, so checks pick theirs
// out by a number from Token. Tests that need other settings change a copy of config_.
class PayCallsTest : public HeldPaymentsSuite {
 protected:
  // The body runs once config_ is constructed, although that member is declared last, so Configure
  // fills a complete object. Each test has its own fixture, and so its own configuration.
  PayCallsTest() { Fake().Configure(config_); }

  // The app the helpers work under. Tests pass the app_3 id instead where a call has to come from
  // an app that does not own the trade.
  const std::string& App() const { return config_.wechat.app_in.id; }

  // Places an unpaid order of 100 fen for trade_no under app_in, as the enrollment does.
  ::testing::AssertionResult Place(const std::string& trade_no) {
    // The fee of 100 fen is what Refund states as the total of the trade, so the two have to
    // change together.
    const PayAnswer answer = CallPay(config_.pay, config_.tls, "/pay/unifiedorder",
                                     {{"appid", App()},
                                      {"body", "enroll"},
                                      {"notify_url", "http://localhost/wxpay/pay.php"},
                                      {"openid", "oCalls"},
                                      {"out_trade_no", trade_no},
                                      {"spbill_create_ip", "127.0.0.1"},
                                      {"total_fee", "100"},
                                      {"trade_type", "JSAPI"}},
                                     Resend::kNever);
    // A trade number holding FORGE is answered with a wrong signature, placed all the same.
    if (answer.kind == PayAnswer::kAnswered || trade_no.find("FORGE") != std::string::npos) {
      // For a FORGE trade this holds whatever the answer was, so success says nothing about the
      // order there; the later steps of the test have to show that it exists.
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << trade_no << " not placed: " << answer.problem;
  }

  ::testing::AssertionResult PlaceAndPay(const std::string& trade_no) {
    ::testing::AssertionResult placed = Place(trade_no);
    // A failed placement is returned as it is, so the pay step is not tried and the message names
    // the step that went wrong.
    return placed ? PayStep(trade_no) : placed;
  }

  // Refunds the whole fee unless told otherwise. A null config means the fixture's own; another
  // one replaces the payment and TLS settings, while the app id still comes from config_.
  RefundResult Refund(const std::string& trade_no, const std::string& refund_no,
                      int64_t refund_fee = 100, const Config* config = nullptr) {
    const Config& with = config != nullptr ? *config : config_;
    // The fixed 100 is the total of the trade and refund_fee the part to give back: a call with 60
    // asks for 60 out of 100.
    return RequestRefund(with.pay, with.tls, {App(), trade_no, refund_no, 100, refund_fee});
  }

  // The refund requests the fake received for refund_no.
  static int RefundRequests(const std::string& refund_no) {
    // Counts requests and not refunds, so a resent request counts twice even when one refund came
    // of it. It reads all the fake has recorded, which is why a refund number must not be shared
    // between tests.
    int seen = 0;
    for (const FakeRequest& request : Fake().Requests()) {
      const auto field = request.fields.find("out_refund_no");
      // The path keeps out other calls that name the same refund number. The test against end()
      // has to stand before the field is read, as a request may lack it.
      seen += request.path == "/secapi/pay/refund" && field != request.fields.end() &&
              field->second == refund_no;
    }
    return seen;
  }

  // How many refunds WeChat Pay holds for trade_no, by its refund query by trade.
  std::string RefundCount(const std::string& trade_no) {
    const PayAnswer answer =
        CallPay(config_.pay, config_.tls, "/pay/refundquery",
                {{"appid", App()}, {"out_trade_no", trade_no}}, Resend::kNever);
    // The count covers all refund numbers of the trade. A query that fails for whatever reason
    // also gives "0", so only a count above zero proves that WeChat Pay answered.
    return answer.Field("result_code") == "SUCCESS" ? answer.Field("refund_count") : "0";
  }

  Config config_;
};

// Closing has three results for the caller: closed, already paid, or failed with a problem to
// report. A trade that is unknown, belongs to another app or gets an unbelievable answer counts as
// failed and not as closed.
TEST_F(PayCallsTest, CloseTellsClosedFromPaidFromUnknown) {
  const std::string open = Token("TOPEN");
  const std::string paid = Token("TSETTLED");
  const std::string forged = Token("TFORGE");
  const std::string elsewhere = Token("TELSEWHERE");
  ASSERT_TRUE(Place(open));
  ASSERT_TRUE(PlaceAndPay(paid));
  ASSERT_TRUE(Place(forged));
  ASSERT_TRUE(Place(elsewhere));
  Config unreachable = config_;
  // Only the address differs from the working configuration, so the failure comes from the
  // connection and not from the app or the keys.
  unreachable.pay.api_base = "https://127.0.0.1:1";
  // The rows run in order and share trades: the second closes what the first has closed already,
  // and has to get the same result.
  const struct {
    std::string what, trade_no, app;
    const Config* config;
    OrderClose::Result result;
  } cases[] = {
      {"an unpaid order", open, App(), &config_, OrderClose::kClosed},
      {"the same order again (ORDERCLOSED)", open, App(), &config_, OrderClose::kClosed},
      {"a paid order", paid, App(), &config_, OrderClose::kPaid},
      {"a trade never placed", Token("TNEVER"), App(), &config_, OrderClose::kFailed},
      {"an order placed under another app", elsewhere, config_.wechat.app_3.id, &config_,
       OrderClose::kFailed},
      {"an answer with a forged signature", forged, App(), &config_, OrderClose::kFailed},
      {"no WeChat Pay", Token("TGONE"), App(), &unreachable, OrderClose::kFailed},
  };
  for (const auto& c : cases) {
    const OrderClose close = CloseOrder(c.config->pay, c.config->tls, c.app, c.trade_no);
    EXPECT_EQ(close.result, c.result) << c.what << ": " << close.problem;
    // A problem is given exactly when the close failed. For kPaid both sides are true, as the text
    // is empty and the result is not kFailed; for kFailed both are false.
    EXPECT_EQ(close.problem.empty(), c.result != OrderClose::kFailed) << c.what;
  }
  // The result of a close is only what the client made of the answer; this query and the pay step
  // below show that the order is really closed at the fake.
  EXPECT_EQ(QueryOrderState(config_.pay, config_.tls, App(), open).state, OrderState::kClosed);
  EXPECT_FALSE(PayStep(open));
  // The unpaid order placed under app_in is still open there.
  EXPECT_EQ(QueryOrderState(config_.pay, config_.tls, App(), elsewhere).state,
            OrderState::kNotPaid);
}

// A close of a paid order is a useful result for the caller, kPaid, yet it counts as a refused
// call, because WeChat Pay turned the close down.
TEST_F(PayCallsTest, ClosesAreCountedAsPayCalls) {
  const std::string paid = Token("TCOUNTED");
  ASSERT_TRUE(PlaceAndPay(paid));
  // Same stem as the paid trade, so the test relies on Token giving a new number at each call.
  const std::string open = Token("TCOUNTED");
  ASSERT_TRUE(Place(open));
  Counter* calls = Metrics().wechat.calls[WechatMetrics::kPay];
  // Read after the trades are placed and paid, so that only the two closes below enter the
  // differences.
  const uint64_t ok = calls[WechatMetrics::kOk].Value();
  const uint64_t refused = calls[WechatMetrics::kRefused].Value();
  ASSERT_EQ(CloseOrder(config_.pay, config_.tls, App(), open).result, OrderClose::kClosed);
  ASSERT_EQ(CloseOrder(config_.pay, config_.tls, App(), paid).result, OrderClose::kPaid);
  EXPECT_EQ(calls[WechatMetrics::kOk].Value() - ok, 1u);
  EXPECT_EQ(calls[WechatMetrics::kRefused].Value() - refused, 1u);
}

// Each state is brought about by real calls first, then read back twice: by the detailed state
// query and by the older query that knows only paid or not.
TEST_F(PayCallsTest, OrderStateSaysWhereATradeStands) {
  const std::string unpaid = Token("TPENDING");
  const std::string paid = Token("TSETTLED");
  const std::string closed = Token("TCLOSED");
  const std::string refunded = Token("TREFUNDED");
  const std::string forged = Token("TFORGE");
  ASSERT_TRUE(Place(unpaid));
  ASSERT_TRUE(PlaceAndPay(paid));
  ASSERT_TRUE(Place(closed));
  ASSERT_EQ(CloseOrder(config_.pay, config_.tls, App(), closed).result, OrderClose::kClosed);
  ASSERT_TRUE(PlaceAndPay(refunded));
  // The full fee is given back, and the trade then counts as kOther and no longer as paid,
  // although it was paid once.
  ASSERT_EQ(Refund(refunded, "R" + refunded).outcome, RefundResult::kAccepted);
  ASSERT_TRUE(PlaceAndPay(forged));
  // The trade state is empty where there is no answer to rely on: for a trade not found and for a
  // forged one, even though the forged trade was paid. The paid trade appears twice, and under
  // app_3 it is not found.
  const struct {
    std::string trade_no, app;
    OrderState::State state;
    std::string trade_state;
  } cases[] = {
      {unpaid, App(), OrderState::kNotPaid, "NOTPAY"},
      {paid, App(), OrderState::kPaid, "SUCCESS"},
      {closed, App(), OrderState::kClosed, "CLOSED"},
      {refunded, App(), OrderState::kOther, "REFUND"},
      {Token("TNEVER"), App(), OrderState::kNotFound, ""},
      {paid, config_.wechat.app_3.id, OrderState::kNotFound, ""},
      {forged, App(), OrderState::kFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trade_no + " under " + c.app);
    const OrderState state = QueryOrderState(config_.pay, config_.tls, c.app, c.trade_no);
    EXPECT_EQ(state.state, c.state) << state.problem;
    EXPECT_EQ(state.trade_state, c.trade_state);
    EXPECT_EQ(state.paid.has_value(), c.state == OrderState::kPaid);
    // The order query of old says "paid" for the paid trade only.
    EXPECT_EQ(QueryPaidOrder(config_.pay, config_.tls, c.app, c.trade_no).has_value(),
              c.state == OrderState::kPaid);
  }
  const OrderState state = QueryOrderState(config_.pay, config_.tls, App(), paid);
  // Has to stop the test here when there is no payment, since the lines below read through the
  // optional.
  ASSERT_TRUE(state.paid);
  EXPECT_EQ(state.paid->out_trade_no, paid);
  EXPECT_EQ(state.paid->appid, App());
  EXPECT_EQ(state.paid->total_fee, "100");
  // The whole text must match: 42 and 26 more digits, 28 in all. The time below has 14 digits in
  // the same way.
  EXPECT_TRUE(std::regex_match(state.paid->transaction_id, std::regex("42[0-9]{26}")));
  EXPECT_TRUE(std::regex_match(state.paid->time_end, std::regex("20[0-9]{12}")));
}

TEST_F(PayCallsTest, RefundTellsAcceptedFromRefusedFromFailed) {
  const std::string paid = Token("TSETTLED");
  const std::string unpaid = Token("TPENDING");
  const std::string failing = Token("TREFUNDFAIL2");
  const std::string forged = Token("TFORGE");
  ASSERT_TRUE(PlaceAndPay(paid));
  ASSERT_TRUE(Place(unpaid));
  ASSERT_TRUE(PlaceAndPay(failing));
  ASSERT_TRUE(PlaceAndPay(forged));
  // Order matters here. After 60 of 100 are refunded, 40 are left, so 41 is refused and 40 goes
  // through under the same number R2, which the refusal did not use up. The failing trade is
  // refused twice with SYSTEMERROR before the third request under its number is accepted.
  const struct {
    std::string what, trade_no, refund_no;
    int64_t refund_fee;
    RefundResult::Outcome outcome;
    std::string err_code;
  } cases[] = {
      {"part of a paid fee", paid, "R1" + paid, 60, RefundResult::kAccepted, ""},
      {"more than is left of it", paid, "R2" + paid, 41, RefundResult::kRefused, "ERROR"},
      {"the rest of it", paid, "R2" + paid, 40, RefundResult::kAccepted, ""},
      {"an unpaid trade", unpaid, "R" + unpaid, 100, RefundResult::kRefused, "ERROR"},
      {"a trade never placed", Token("TNEVER"), Token("RNEVER"), 100, RefundResult::kRefused,
       "ORDERNOTEXIST"},
      {"a failure at WeChat Pay", failing, "R" + failing, 100, RefundResult::kRefused,
       "SYSTEMERROR"},
      {"the same failure again", failing, "R" + failing, 100, RefundResult::kRefused,
       "SYSTEMERROR"},
      {"then the retry", failing, "R" + failing, 100, RefundResult::kAccepted, ""},
      {"an answer with a forged signature", forged, "R" + forged, 100, RefundResult::kFailed,
       ""},
  };
  for (const auto& c : cases) {
    const RefundResult result = Refund(c.trade_no, c.refund_no, c.refund_fee);
    // Set after the call because the trace shows its detail; it covers the checks that follow in
    // this round.
    SCOPED_TRACE(c.what + ": " + result.detail);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.err_code, c.err_code);
    if (c.outcome == RefundResult::kAccepted) {
      EXPECT_TRUE(std::regex_match(result.refund_id, std::regex("50[0-9]{27}")));
    } else {
      EXPECT_FALSE(result.detail.empty());
    }
  }
  // The refunds of 60 and 40 count, the refused 41 does not.
  EXPECT_EQ(RefundCount(paid), "2");
}

// Asked again under the same refund number, WeChat Pay answers the refund it made: the
// caller's retry after a lost answer refunds nothing more, and neither does the
// transfer's own resend when a kept connection breaks under the request after the fake
// has acted on it.
TEST_F(PayCallsTest, ARefundSentTwiceIsMadeOnce) {
  const std::string trade_no = Token("TTWICE");
  ASSERT_TRUE(PlaceAndPay(trade_no));
  const std::string refund_no = "R" + trade_no;
  const RefundResult first = Refund(trade_no, refund_no);
  ASSERT_EQ(first.outcome, RefundResult::kAccepted) << first.detail;
  const RefundResult again = Refund(trade_no, refund_no);
  ASSERT_EQ(again.outcome, RefundResult::kAccepted) << again.detail;
  EXPECT_EQ(again.refund_id, first.refund_id);
  // Both requests did reach the fake, so the single refund below comes from the shared refund
  // number and not from a call that was held back.
  EXPECT_EQ(RefundRequests(refund_no), 2);
  EXPECT_EQ(RefundCount(trade_no), "1");

  // A refund leaves a kept connection with the certificate: the next one goes on it, and
  // is cut there after the fake made the refund.
  const std::string cut_trade = Token("TCUT");
  ASSERT_TRUE(PlaceAndPay(cut_trade));
  // Repeats a refund that exists already, so it makes nothing new and serves only to leave the
  // connection open. It has to come after the placing and paying, right before the request that is
  // to be cut.
  ASSERT_EQ(Refund(trade_no, refund_no).outcome, RefundResult::kAccepted);
  const std::string cut_refund = Token("RHANGUP");
  // Taken after the warming call, so a handshake of that call is not counted. The one handshake
  // expected below is the replacement for the cut connection; a refund that had to open its own
  // first would add another.
  const long handshakes = Fake().TlsStats().handshakes;
  const RefundResult resent = Refund(cut_trade, cut_refund);
  EXPECT_EQ(resent.outcome, RefundResult::kAccepted) << resent.detail;
  EXPECT_EQ(RefundRequests(cut_refund), 2);
  EXPECT_EQ(Fake().TlsStats().handshakes - handshakes, 1);
  EXPECT_EQ(RefundCount(cut_trade), "1");
}

// The three attempts name the same paid trade, and each has its own refund number so that its
// requests can be counted apart.
TEST_F(PayCallsTest, ARefundWithoutTheMerchantCertificate) {
  const std::string trade_no = Token("TNOCERT");
  ASSERT_TRUE(PlaceAndPay(trade_no));

  // None configured: nothing leaves.
  Config none = config_;
  none.pay.client_cert_file = "";
  none.pay.client_key_file = "";
  const std::string unsent = Token("RUNSENT");
  const RefundResult not_sent = Refund(trade_no, unsent, 100, &none);
  EXPECT_EQ(not_sent.outcome, RefundResult::kFailed);
  // The detail has to name the missing setting, so that whoever reads it knows what to configure.
  EXPECT_NE(not_sent.detail.find("pay.client_cert_file"), std::string::npos) << not_sent.detail;
  EXPECT_EQ(RefundRequests(unsent), 0);

  // One WeChat Pay's CA never signed: turned away unread.
  TempDir other;
  const TestCertificate other_ca = MakeTestCa(other.Path(), "other-ca");
  const TestCertificate stranger =
      MakeLeafCertificate(other.Path(), "stranger", other_ca, {}, 30, true);
  // The CA that verifies the server stays the same, so only the client's certificate can be the
  // reason for the refusal.
  Config foreign = config_;
  foreign.pay.client_cert_file = stranger.cert_file;
  foreign.pay.client_key_file = stranger.key_file;
  const std::string turned_away = Token("RFOREIGN");
  const RefundResult refused = Refund(trade_no, turned_away, 100, &foreign);
  EXPECT_EQ(refused.outcome, RefundResult::kRefused);
  // The refusal carries no error code of WeChat Pay, so a caller that looks at err_code alone
  // would miss the reason; it is in the detail.
  EXPECT_EQ(refused.err_code, "");
  EXPECT_NE(refused.detail.find("client certificate required"), std::string::npos)
      << refused.detail;
  // One request shows that it did get to the fake, unlike the unsent one, and that the refusal did
  // not make the transfer send it again.
  EXPECT_EQ(RefundRequests(turned_away), 1);

  // With the merchant's, after both.
  EXPECT_EQ(Refund(trade_no, Token("RMERCHANT")).outcome, RefundResult::kAccepted);
  // Of the three attempts only the last made a refund, and the foreign certificate did not spoil
  // the merchant's next call.
  EXPECT_EQ(RefundCount(trade_no), "1");
}

TEST_F(PayCallsTest, RefundQueryFollowsARefundToItsEnd) {
  const struct {
    std::string stem;
    RefundState::Status end;
    std::string refund_status;
  } cases[] = {
      {"TDONE", RefundState::kSuccess, "SUCCESS"},
      {"TREFUNDCHANGE", RefundState::kChange, "CHANGE"},
      {"TREFUNDCLOSE", RefundState::kClosed, "REFUNDCLOSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string trade_no = Token(c.stem);
    ASSERT_TRUE(PlaceAndPay(trade_no));
    const std::string refund_no = "R" + trade_no;
    // Refunds 70 of 100, so that the fee in the query's answer can be told from the total of the
    // trade.
    ASSERT_EQ(Refund(trade_no, refund_no, 70).outcome, RefundResult::kAccepted);
    // The fake reports a refund as processing at the first query and gives its end at the next, so
    // these two queries must stay in this order with none before them.
    const RefundState first = QueryRefund(config_.pay, config_.tls, App(), refund_no);
    EXPECT_EQ(first.status, RefundState::kProcessing) << first.problem;
    EXPECT_EQ(first.refund_status, "PROCESSING");
    EXPECT_EQ(first.refund_fee, "70");
    const RefundState later = QueryRefund(config_.pay, config_.tls, App(), refund_no);
    EXPECT_EQ(later.status, c.end) << later.problem;
    EXPECT_EQ(later.refund_status, c.refund_status);
    // Only a refund that succeeded has a time of success: for CHANGE and REFUNDCLOSE the text has
    // to be empty.
    EXPECT_EQ(later.success_time.empty(), c.end != RefundState::kSuccess) << later.success_time;
  }

  const std::string forged = Token("TFORGE");
  ASSERT_TRUE(PlaceAndPay(forged));
  ASSERT_EQ(Refund(forged, "R" + forged).outcome, RefundResult::kFailed);  // made, unbelieved
  // An accepted refund, so that not finding it under app_3 is due to the app and not to a missing
  // refund.
  const std::string known = Token("TKNOWN");
  ASSERT_TRUE(PlaceAndPay(known));
  ASSERT_EQ(Refund(known, "R" + known).outcome, RefundResult::kAccepted);
  const struct {
    std::string what, app, refund_no;
    RefundState::Status status;
  } unknown[] = {
      {"a refund never made", App(), Token("RNEVER"), RefundState::kNotFound},
      {"a refund of another app's trade", config_.wechat.app_3.id, "R" + known,
       RefundState::kNotFound},
      {"an answer with a forged signature", App(), "R" + forged, RefundState::kFailed},
  };
  // A forged answer gives kFailed and not kNotFound: the refund may well exist, and a caller must
  // not take it for one never made. In each of these cases the refund status stays empty.
  for (const auto& c : unknown) {
    const RefundState state = QueryRefund(config_.pay, config_.tls, c.app, c.refund_no);
    EXPECT_EQ(state.status, c.status) << c.what << ": " << state.problem;
    EXPECT_EQ(state.refund_status, "") << c.what;
  }
}

}  // namespace
}  // namespace ludora::testing
