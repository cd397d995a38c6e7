// The organiser's refund: the transaction that marks the trade and frees its places, then
// the first ask of WeChat Pay. The transaction locks as every transaction on places does
// (the group's row, then the payment record, then the enrollment rows), so it waits for,
// or is waited for by, a confirmation, a release or another refund of the same trade, and
// the one that comes second finds the first's work: a second refund finds the refund
// state set and changes nothing.
#include "payments/enrollment_refund.h"

#include <optional>
#include <vector>

#include "base/text_encoding.h"
#include "metrics/process_metrics.h"
#include "payments/fee.h"
#include "payments/places.h"
#include "payments/refunds.h"

namespace ludora {
namespace {

constexpr const char* kLockRecord =
    "SELECT `appid`, `fee_paid`, `confirmed_by`, `refund_state`, `api` FROM `payment` "
    "WHERE `TradeNo` = ? FOR UPDATE";
// The trade's rows: how many, how many of them are in the competition, how many paid.
constexpr const char* kLockRows =
    "SELECT COUNT(*), IFNULL(SUM(`competitionname` = ?), 0), IFNULL(SUM(`payed` = 'payed'), 0) "
    "FROM `enrolllist` WHERE `TradeNo` = ? FOR UPDATE";
// Only a paid record without a refund is marked: on a cluster, where a second node may
// have read the record before the first one's refund reached it, the row count says
// which refund counts.
constexpr const char* kMarkRecord =
    "UPDATE `payment` SET `refund_state` = 'due', `refund_reason` = ?, `refund_by` = ?, "
    "`refund_asked_at` = CURRENT_TIMESTAMP "
    "WHERE `TradeNo` = ? AND `refund_state` IS NULL AND `confirmed_by` IS NOT NULL";
constexpr const char* kMarkRows =
    "UPDATE `enrolllist` SET `payed` = 'refunded' WHERE `TradeNo` = ? AND `payed` = 'payed'";

size_t Characters(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
  return count;
}

bool ReasonFits(const std::string& reason) {
  return reason.find_first_not_of(" \t\r\n") != std::string::npos && IsValidUtf8(reason) &&
         Characters(reason) <= kRefundReasonMaxCharacters;
}

// Whether refunds can be asked for under api: v2's need the merchant's client
// certificate, v3's the API's keys.
bool CanRefund(const PayClient& pay, PayApi api) {
  if (!pay.Unavailable(api).empty()) return false;
  return api == PayApi::kV3 ||
         (!pay.Pay().client_cert_file.empty() && !pay.Pay().client_key_file.empty());
}

// One run of the marking transaction; on kPending, refund holds what to ask WeChat Pay.
RefundAskOutcome MarkOnce(const PayClient& pay, PooledSession& session, const RefundAsk& ask,
                          PendingRefund* refund) {
  const RefundAskOutcome failed{RefundAskResult::kDatabaseFailed, ""};
  DbTransaction transaction(session);
  if (!transaction.Began() || !LockPlacesOfTrade(session, ask.trade_no)) return failed;
  const std::optional<std::vector<DbRow>> record = session.Query(kLockRecord, {ask.trade_no});
  const std::optional<std::vector<DbRow>> rows =
      record ? session.Query(kLockRows, {ask.competition, ask.trade_no}) : std::nullopt;
  if (!rows || rows->empty()) return failed;
  if (ColumnText(rows->front(), 0) == "0" || ColumnText(rows->front(), 1) == "0") {
    return {RefundAskResult::kUnknown, ""};
  }
  const bool rows_paid = ColumnText(rows->front(), 2) != "0";
  if (record->empty()) {
    return {rows_paid ? RefundAskResult::kNoRecord : RefundAskResult::kNotPaid, ""};
  }
  const DbRow& paid = record->front();
  if (paid.size() > 3 && paid[3]) return {RefundAskResult::kAlreadyRefunded, *paid[3]};
  if (paid.size() < 3 || !paid[2] || !rows_paid) return {RefundAskResult::kNotPaid, ""};
  const std::optional<int64_t> fee_paid = WholeFen(ColumnText(paid, 1));
  if (!fee_paid || *fee_paid <= 0) return {RefundAskResult::kNoRecord, ""};
  // Marked without a way to ask, it would be refunded to no one.
  const PayApi api = PayApiNamed(ColumnText(paid, 4));
  if (!CanRefund(pay, api)) return {RefundAskResult::kNoCertificate, ""};

  if (!GiveBackPaidPlaces(session, ask.trade_no)) return failed;
  const std::optional<unsigned long long> marked =
      session.Execute(kMarkRecord, {ask.reason, ask.asked_by, ask.trade_no});
  if (!marked) return failed;
  if (*marked == 0) return {RefundAskResult::kAlreadyRefunded, "due"};
  if (!session.Execute(kMarkRows, {ask.trade_no}) || !transaction.Commit()) return failed;
  *refund = PendingRefund{ask.trade_no, ColumnText(paid, 0), *fee_paid, "due", api};
  return {RefundAskResult::kPending, "due"};
}

}  // namespace

const char* RefundAskResultText(RefundAskResult result) {
  switch (result) {
    case RefundAskResult::kAccepted: return "refunded: WeChat Pay took the refund";
    case RefundAskResult::kPending:
      return "refunded: WeChat Pay did not take the refund yet, it is asked again";
    case RefundAskResult::kAlreadyRefunded: return "a refund was asked for before";
    case RefundAskResult::kNotPaid: return "not paid: nothing to refund";
    case RefundAskResult::kUnknown: return "no such enrollment in this competition";
    case RefundAskResult::kNoRecord:
      return "no payment record says what was paid: refund it in the merchant platform";
    case RefundAskResult::kBadReason: return "a reason of 1 to 255 characters is needed";
    case RefundAskResult::kNoCertificate:
      return "no client certificate is configured (pay.client_cert_file): refunds cannot be made";
    case RefundAskResult::kDatabaseFailed: return "database failed";
  }
  return "";
}

std::optional<RefundAskResult> CheckRefundAsk(const PayClient& pay, const RefundAsk& ask) {
  if (!ReasonFits(ask.reason)) return RefundAskResult::kBadReason;
  // Neither API could ask for it; which one an order needs, its record says.
  if (!CanRefund(pay, PayApi::kV2) && !CanRefund(pay, PayApi::kV3)) {
    return RefundAskResult::kNoCertificate;
  }
  return std::nullopt;
}

RefundAskOutcome RefundEnrollment(const PayClient& pay, PooledSession& session,
                                  const RefundAsk& ask, ServerLog& log) {
  if (const std::optional<RefundAskResult> refused = CheckRefundAsk(pay, ask)) {
    return {*refused, ""};
  }
  PendingRefund refund;
  const RefundAskOutcome marked =
      RetryOnConflict(session, [&] { return MarkOnce(pay, session, ask, &refund); }, kHotRowRuns);
  if (marked.result != RefundAskResult::kPending) return marked;
  Metrics().places.refunds[PlaceMetrics::kDue].Add();
  log.LogNote("refund: " + ask.trade_no + " asked for in the console by " + ask.asked_by);
  if (AdvanceRefund(pay, session, refund, log) == RefundStep::kAccepted) {
    return {RefundAskResult::kAccepted, "accepted"};
  }
  return {RefundAskResult::kPending, "failed"};
}

}  // namespace ludora
