// From a row of the list to its trade's refund.
#include "console/organiser_refund.h"

#include <optional>
#include <vector>

namespace ludora {

bool RefundsCanBeMade(const PayClient& pay) {
  // A reason that fits, so that only what does not depend on the ask is checked.
  return CheckRefundAsk(pay, {"", "", "reason", ""}) != RefundAskResult::kNoCertificate;
}

RefundAskOutcome RefundEnrollmentRow(const PayClient& pay, PooledSession& session,
                                     const RowRefund& ask, const AuditWriter& audit,
                                     ServerLog& log) {
  RefundAsk refund{ask.competition, "", ask.reason, ask.asked_by};
  if (const std::optional<RefundAskResult> refused = CheckRefundAsk(pay, refund)) {
    return {*refused, ""};
  }
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `TradeNo` FROM `enrolllist` WHERE `rowid` = ? AND `competitionname` = ?",
      {std::to_string(ask.row), ask.competition});
  if (!rows) return {RefundAskResult::kDatabaseFailed, ""};
  if (rows->empty()) return {RefundAskResult::kUnknown, ""};
  refund.trade_no = ColumnText(rows->front(), 0);
  if (refund.trade_no.empty()) return {RefundAskResult::kNotPaid, ""};
  if (!audit({"refund", ask.competition, std::to_string(ask.row), ask.reason})) {
    return {RefundAskResult::kDatabaseFailed, ""};
  }
  return RefundEnrollment(pay, session, refund, log);
}

}  // namespace ludora
