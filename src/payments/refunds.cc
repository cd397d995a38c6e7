// The refund steps and their states in `payment`.`refund_state`.
#include "payments/refunds.h"

#include "metrics/process_metrics.h"
#include "wechat/refund_query.h"
#include "wechat/refund_request.h"

namespace ludora {
namespace {

constexpr const char* kLabel = "支付错误";
constexpr const char* kWhere = "退款：";

// True means the statement ran, not that a record matched. An empty refund_id becomes NULL in
// NULLIF, and IFNULL then falls back to the stored value, so a caller with no ID to give leaves
// the saved one in place.
bool SetState(PooledSession& session, const std::string& trade_no, const char* state,
              const std::string& refund_id = "") {
  return session
      .Execute("UPDATE `payment` SET `refund_state` = ?, "
               "`refund_id` = IFNULL(NULLIF(?, ''), `refund_id`) WHERE `TradeNo` = ?",
               {state, refund_id, trade_no})
      .has_value();
}

// Hands its argument back so that it can wrap the call that made the step. kWaiting adds to no
// counter: the refund has not moved, and counting it would add one for every round it stays in
// progress.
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

// Sends the request under the number derived from the trade, so asking again after a lost answer
// or a failed write repeats the same refund and does not start a second one. fee_paid is passed
// twice because the whole payment goes back.
RefundStep Ask(const PayClient& pay, PooledSession& session, const PendingRefund& refund,
               ServerLog& log) {
  const RefundResult result = pay.RequestRefund(
      refund.api, {refund.appid, refund.trade_no, RefundNumber(refund.trade_no), refund.fee_paid,
                   refund.fee_paid});
  if (result.outcome == RefundResult::kAccepted) {
    if (!SetState(session, refund.trade_no, "accepted", result.refund_id)) {
      return RefundStep::kFailed;  // asked for again next round: the same number, no harm
    }
    log.LogNote("refund: " + refund.trade_no + " accepted, " + std::to_string(refund.fee_paid) +
                " fen");
    return RefundStep::kAccepted;
  }
  // A refusal is named by its error code, with the detail standing in when there is none: code
  // NOTENOUGH reads "refused (NOTENOUGH)". Other failures have only the detail.
  const std::string why = result.outcome == RefundResult::kRefused
                              ? "refused (" + (result.err_code.empty() ? result.detail
                                                                       : result.err_code) + ")"
                              : "failed (" + result.detail + ")";
  log.LogFailure(kLabel, kWhere,
                 why + ", out_trade_no " + refund.trade_no + "; asked again next round");
  // 'failed' is no end state: FindPendingRefunds picks it up again. The result of this write can
  // be ignored, since a record left at 'due' or 'failed' leads back to Ask either way.
  SetState(session, refund.trade_no, "failed");
  return RefundStep::kFailed;
}

// The record's state of a refund that ended so.
const char* EndState(RefundState::Status end) {
  // Whatever is neither success nor change comes out as "closed", so only a status that ends a
  // refund may be passed in.
  return end == RefundState::kSuccess ? "refunded"
         : end == RefundState::kChange ? "change"
                                        : "closed";
}

// Says how a refund ended (SUCCESS, or a state the merchant must pay back from by hand),
// once its record says so.
RefundStep Ended(const std::string& trade_no, RefundState::Status end,
                 const std::string& status_text, ServerLog& log) {
  if (end == RefundState::kSuccess) {
    log.LogNote("refund: " + trade_no + " refunded");
    return RefundStep::kRefunded;
  }
  // By now the record holds 'change' or 'closed', which FindPendingRefunds does not select. No
  // later round takes this refund up, so this entry is what tells someone to act.
  log.LogFailure(kLabel, kWhere,
                 "out_trade_no " + trade_no + ": refund " + status_text +
                     "; pay it back through the merchant platform");
  return RefundStep::kManual;
}

RefundStep Follow(const PayClient& pay, PooledSession& session, const PendingRefund& refund,
                  ServerLog& log) {
  const RefundState state =
      pay.QueryRefund(refund.api, refund.appid, RefundNumber(refund.trade_no));
  switch (state.status) {
    case RefundState::kSuccess:
    case RefundState::kChange:
    case RefundState::kClosed:
      // Stored before it is reported: when the write fails, the record stays 'accepted' and the
      // next round queries again, with no end logged that the database does not hold.
      if (!SetState(session, refund.trade_no, EndState(state.status))) return RefundStep::kFailed;
      return Ended(refund.trade_no, state.status, state.refund_status, log);
    // The record stays 'accepted', so the next round queries it again.
    case RefundState::kProcessing: return RefundStep::kWaiting;
    case RefundState::kNotFound:
      // WeChat Pay has no record of it after all: it is asked for again.
      SetState(session, refund.trade_no, "due");
      return RefundStep::kFailed;
    case RefundState::kFailed: break;
  }
  // A failed query says nothing about the refund itself, so the state stays 'accepted' and the
  // next round repeats the query, not the request.
  log.LogFailure(kLabel, kWhere,
                 "query failed (" + state.problem + "), out_trade_no " + refund.trade_no);
  return RefundStep::kFailed;
}

}  // namespace

// Computed from the trade number alone, so it needs no column of its own and comes out the same on
// each attempt: trade "A17" gives "RA17". ApplyRefundNotice matches notices against it, so a
// changed format would turn away notices for refunds already asked for.
std::string RefundNumber(const std::string& trade_no) { return "R" + trade_no; }

// Payments confirmed earliest come first. Nothing means the database failed; an empty list means
// no refund is pending.
std::optional<std::vector<PendingRefund>> FindPendingRefunds(PooledSession& session, int limit) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `TradeNo`, `appid`, `fee_paid`, `refund_state`, `api` FROM `payment` "
      "WHERE `refund_state` IN ('due', 'failed', 'accepted') ORDER BY `confirmed_at` LIMIT ?",
      {std::to_string(limit)});
  if (!rows) return std::nullopt;
  std::vector<PendingRefund> refunds;
  for (const DbRow& row : *rows) {
    PendingRefund refund{ColumnText(row, 0), ColumnText(row, 1), 0, ColumnText(row, 3),
                         PayApiNamed(ColumnText(row, 4))};
    // stoll throws on text that starts with no number or is out of range; caught inside the loop,
    // it drops that one record and the rest still go ahead.
    try {
      refund.fee_paid = std::stoll(ColumnText(row, 2));
    } catch (const std::exception&) {
      continue;  // no fee known: nothing can be asked for (ConfirmPayment refuses such)
    }
    refunds.push_back(std::move(refund));
  }
  return refunds;
}

// One step per call, chosen by the state read in FindPendingRefunds: 'accepted' is queried, while
// 'due' and 'failed' are requested.
RefundStep AdvanceRefund(const PayClient& pay, PooledSession& session,
                         const PendingRefund& refund, ServerLog& log) {
  return Count(refund.state == "accepted" ? Follow(pay, session, refund, log)
                                          : Ask(pay, session, refund, log));
}

const char* RefundNoticeText(RefundNotice notice) {
  switch (notice) {
    case RefundNotice::kApplied: return "applied";
    case RefundNotice::kAlreadyApplied: return "applied before";
    case RefundNotice::kUnknownRefund: return "no such refund asked for";
    case RefundNotice::kWrongAmount: return "amount refunded differs from the fee paid";
    case RefundNotice::kDatabaseFailed: return "database failed";
  }
  return "";
}

RefundNotice ApplyRefundNotice(PooledSession& session, const std::string& trade_no,
                               const std::string& out_refund_no, const std::string& status,
                               const std::string& refund_fee, const std::string& refund_id,
                               ServerLog& log) {
  // ABNORMAL is stored as 'change', the same state a query's kChange leads to, so both routes
  // record one outcome alike.
  const RefundState::Status end = status == "SUCCESS"    ? RefundState::kSuccess
                                  : status == "ABNORMAL" ? RefundState::kChange
                                                         : RefundState::kClosed;
  if (out_refund_no != RefundNumber(trade_no)) return RefundNotice::kUnknownRefund;
  const std::optional<std::vector<DbRow>> record = session.Query(
      "SELECT `refund_state`, `fee_paid` FROM `payment` WHERE `TradeNo` = ?", {trade_no});
  if (!record) return RefundNotice::kDatabaseFailed;
  if (record->empty()) return RefundNotice::kUnknownRefund;
  const std::string state = ColumnText(record->front(), 0);
  // Must come before the pending check below: a repeated notice finds the record in its end state,
  // which that check would report as an unknown refund.
  if (state == EndState(end)) return RefundNotice::kAlreadyApplied;
  if (state != "due" && state != "failed" && state != "accepted") {
    return RefundNotice::kUnknownRefund;
  }
  // Compared as text, digit for digit, with the fee as the database returns it.
  if (refund_fee != ColumnText(record->front(), 1)) return RefundNotice::kWrongAmount;
  // The state is tested again inside the update because the read above locks nothing: a round may
  // have ended the refund since, and then no row changes.
  const std::optional<unsigned long long> changed = session.Execute(
      "UPDATE `payment` SET `refund_state` = ?, `refund_id` = IFNULL(NULLIF(?, ''), `refund_id`) "
      "WHERE `TradeNo` = ? AND `refund_state` IN ('due', 'failed', 'accepted')",
      {EndState(end), refund_id, trade_no});
  if (!changed) return RefundNotice::kDatabaseFailed;
  // The release round's query got there in between, and said how it ended.
  if (*changed == 0) return RefundNotice::kAlreadyApplied;
  // Reached only when this notice changed the record, so a repeated one is neither logged nor
  // counted again.
  Count(Ended(trade_no, end, status, log));
  return RefundNotice::kApplied;
}

}  // namespace ludora
