// The refund steps and their states in `payment`.`refund_state`.
#include "payments/refunds.h"

#include "metrics/process_metrics.h"
#include "wechat/refund_query.h"
#include "wechat/refund_request.h"

namespace ludora {
namespace {

// Moves late payments' refunds along by reading and rewriting the state kept in each payment
// record. The pending rows are listed first, then each goes through a single step: a row in state
// "accepted" is queried at WeChat Pay, one in any other state is requested. Each step writes its
// outcome back through SetState, so the database carries the progress from round to round and
// nothing is remembered in memory. The outcome is counted in the metrics on its way back to the
// caller.
constexpr const char* kLabel = "支付错误";
constexpr const char* kWhere = "退款：";

// An empty refund_id becomes NULL in NULLIF, and IFNULL then keeps the id already stored, so later
// state changes cannot wipe the id saved on acceptance.
bool SetState(PooledSession& session, const std::string& trade_no, const char* state,
              const std::string& refund_id = "") {
  return session
      .Execute("UPDATE `payment` SET `refund_state` = ?, "
               "`refund_id` = IFNULL(NULLIF(?, ''), `refund_id`) WHERE `TradeNo` = ?",
               {state, refund_id, trade_no})
      .has_value();
}

// Hands the step back unchanged so that AdvanceRefund can wrap its result. Waiting adds to no
// counter, as nothing about the refund has moved.
RefundStep Count(RefundStep step) {
  PlaceMetrics& metrics = Metrics().places;
  switch (step) {
    case RefundStep::kAccepted: metrics.refunds[PlaceMetrics::kAccepted].Add(); break;
    case RefundStep::kRefunded: metrics.refunds[PlaceMetrics::kRefunded].Add(); break;
    case RefundStep::kFailed: metrics.refunds[PlaceMetrics::kRefundFailed].Add(); break;
    case RefundStep::kManual: metrics.refunds[PlaceMetrics::kManual].Add(); break;
    case RefundStep::kWaiting: break;
  }
  return step;
}

RefundStep Ask(const PayConfig& pay, const TlsConfig& tls, PooledSession& session,
               const PendingRefund& refund, ServerLog& log) {
  // The fee paid is passed twice, as the order's total and as the sum to refund, so the refund is
  // always whole.
  const RefundResult result = RequestRefund(
      pay, tls,
      {refund.appid, refund.trade_no, RefundNumber(refund.trade_no), refund.fee_paid,
       refund.fee_paid});
  if (result.outcome == RefundResult::kAccepted) {
    if (!SetState(session, refund.trade_no, "accepted", result.refund_id)) {
      return RefundStep::kFailed;  // asked for again next round: the same number, no harm
    }
    log.LogNote("refund: " + refund.trade_no + " accepted, " + std::to_string(refund.fee_paid) +
                " fen");
    return RefundStep::kAccepted;
  }
  // A refusal is logged by its error code, or by the detail text when WeChat Pay sent no code.
  const std::string why = result.outcome == RefundResult::kRefused
                              ? "refused (" + (result.err_code.empty() ? result.detail
                                                                       : result.err_code) + ")"
                              : "failed (" + result.detail + ")";
  log.LogFailure(kLabel, kWhere,
                 why + ", out_trade_no " + refund.trade_no + "; asked again next round");
  // "failed" is still among the states FindPendingRefunds selects, and AdvanceRefund sends it back
  // here rather than to Follow.
  SetState(session, refund.trade_no, "failed");
  return RefundStep::kFailed;
}

RefundStep Follow(const PayConfig& pay, const TlsConfig& tls, PooledSession& session,
                  const PendingRefund& refund, ServerLog& log) {
  const RefundState state = QueryRefund(pay, tls, refund.appid, RefundNumber(refund.trade_no));
  switch (state.status) {
    case RefundState::kSuccess:
      // If this write fails the row stays "accepted", so the next round queries the refund again
      // and can store the result then.
      if (!SetState(session, refund.trade_no, "refunded")) return RefundStep::kFailed;
      log.LogNote("refund: " + refund.trade_no + " refunded");
      return RefundStep::kRefunded;
    case RefundState::kProcessing: return RefundStep::kWaiting;
    case RefundState::kChange:
    case RefundState::kClosed: {
      const bool change = state.status == RefundState::kChange;
      // Neither "change" nor "closed" is selected by FindPendingRefunds, so storing it ends the
      // automatic steps. The operator is told after the write; if the write fails, the next round
      // comes through here again.
      if (!SetState(session, refund.trade_no, change ? "change" : "closed")) {
        return RefundStep::kFailed;
      }
      log.LogFailure(kLabel, kWhere,
                     "out_trade_no " + refund.trade_no + ": refund " + state.refund_status +
                         "; pay it back through the merchant platform");
      return RefundStep::kManual;
    }
    case RefundState::kNotFound:
      // WeChat Pay has no record of it after all: it is asked for again.
      SetState(session, refund.trade_no, "due");
      return RefundStep::kFailed;
    case RefundState::kFailed: break;
  }
  // The state stays "accepted" here, so the next round repeats the query and does not send a new
  // request.
  log.LogFailure(kLabel, kWhere,
                 "query failed (" + state.problem + "), out_trade_no " + refund.trade_no);
  return RefundStep::kFailed;
}

}  // namespace

// Trade number 123 gives R123. Ask and Follow must both derive the number here, or the query would
// look for a refund that was never requested.
std::string RefundNumber(const std::string& trade_no) { return "R" + trade_no; }

std::optional<std::vector<PendingRefund>> FindPendingRefunds(PooledSession& session, int limit) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `TradeNo`, `appid`, `fee_paid`, `refund_state` FROM `payment` "
      "WHERE `refund_state` IN ('due', 'failed', 'accepted') ORDER BY `confirmed_at` LIMIT ?",
      {std::to_string(limit)});
  if (!rows) return std::nullopt;
  std::vector<PendingRefund> refunds;
  for (const DbRow& row : *rows) {
    PendingRefund refund{ColumnText(row, 0), ColumnText(row, 1), 0, ColumnText(row, 3)};
    try {
      // std::stoll throws on empty or non-numeric text as well as on overflow; the handler leaves
      // out that row and the others are still returned.
      refund.fee_paid = std::stoll(ColumnText(row, 2));
    } catch (const std::exception&) {
      continue;  // no fee known: nothing can be asked for (ConfirmPayment refuses such)
    }
    refunds.push_back(std::move(refund));
  }
  return refunds;
}

RefundStep AdvanceRefund(const PayConfig& pay, const TlsConfig& tls, PooledSession& session,
                         const PendingRefund& refund, ServerLog& log) {
  return Count(refund.state == "accepted" ? Follow(pay, tls, session, refund, log)
                                          : Ask(pay, tls, session, refund, log));
}

}  // namespace ludora
