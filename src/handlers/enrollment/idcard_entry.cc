// The entry of an ID card in a competition: one statement reads the entry's trade with its
// payment record and enrollment row, and one judgement tells what stands in the way.
#include "handlers/enrollment/idcard_entry.h"

#include <optional>
#include <vector>

namespace ludora {
namespace {

// The entry's trade and its state, read in the lock order of places (entry, then
// payment record, then enrollment rows; STRAIGHT_JOIN keeps the tables in that order).
// Columns: trade, payed, paid, holding, prepay id, app, same group, openid. An unlimited group's
// order holds nothing in `hold_until`; its hold is counted from the order, as the
// order's own expiry is.
constexpr const char* kEntryState =
    "SELECT STRAIGHT_JOIN e.`TradeNo`, l.`payed`, p.`confirmed_by` IS NOT NULL, "
    "CASE WHEN p.`hold_until` IS NOT NULL THEN p.`hold_until` > UTC_TIMESTAMP(6) "
    "WHEN p.`places` = 0 THEN UNIX_TIMESTAMP(p.`ordered_at`) + ? > UNIX_TIMESTAMP() "
    "ELSE 0 END, "
    "p.`prepay_id`, p.`appid`, l.`enrollgroup` = ?, l.`openid` "
    "FROM `idcard_entry` e "
    "LEFT JOIN `payment` p ON p.`TradeNo` = e.`TradeNo` "
    "LEFT JOIN `enrolllist` l ON l.`TradeNo` = e.`TradeNo` "
    "WHERE e.`competitionname` = ? AND e.`idcard` = ? LIMIT 1";

std::vector<std::string> StateParams(const CardClaim& claim) {
  return {std::to_string(claim.hold_s), claim.group, claim.competition, claim.idcard};
}

EarlierEntry Judge(const std::optional<std::vector<DbRow>>& rows, const CardClaim& claim) {
  if (!rows) return {EarlierEntry::kDatabaseFailed};
  if (rows->empty()) return {EarlierEntry::kNone};
  const DbRow& row = rows->front();
  const std::string payed = ColumnText(row, 1);
  // A refunded payment stays confirmed in its record; the money went back all the same.
  if (payed == "lapsed" || payed == "refunded") return {EarlierEntry::kNone};
  if (ColumnText(row, 2) == "1" || payed == "payed") return {EarlierEntry::kRepeat};
  if (ColumnText(row, 3) != "1") return {EarlierEntry::kNone};
  // Held, but its order is still being placed: there are no parameters to hand out yet.
  const std::string prepay_id = ColumnText(row, 4);
  if (prepay_id.empty()) return {EarlierEntry::kRepeat};
  // Another group is another enrollment, and the paysign holds the ordering app's id.
  if (ColumnText(row, 5) != claim.app_id || ColumnText(row, 6) != "1") {
    return {EarlierEntry::kRepeat};
  }
  return {EarlierEntry::kHeldOrder, ColumnText(row, 0), prepay_id, ColumnText(row, 7)};
}

}  // namespace

EarlierEntry LookAtEarlierEntry(PooledSession& session, const CardClaim& claim) {
  return Judge(session.Query(kEntryState, StateParams(claim)), claim);
}

EarlierEntry ClaimCardEntry(PooledSession& session, const CardClaim& claim,
                            const std::string& trade_no) {
  // Inserting, or finding the entry there, locks it exclusively either way: a second
  // enrollment of the card waits here until the first is stored or rolled back. On a
  // cluster the row is in both write sets, and the later commit fails certification.
  const std::optional<unsigned long long> inserted = session.Execute(
      "INSERT INTO `idcard_entry` (`competitionname`, `idcard`, `TradeNo`) VALUES (?, ?, ?) "
      "ON DUPLICATE KEY UPDATE `TradeNo` = `TradeNo`",
      {claim.competition, claim.idcard, trade_no});
  if (!inserted) return {EarlierEntry::kDatabaseFailed};
  if (*inserted == 1ULL) return {EarlierEntry::kNone};

  // A locking read sees the earlier trade as it is now, not as the transaction's
  // snapshot had it.
  const std::optional<std::vector<DbRow>> standing =
      session.Query(std::string(kEntryState) + " LOCK IN SHARE MODE", StateParams(claim));
  if (standing && !standing->empty() && ColumnText(standing->front(), 0) == trade_no) {
    return {EarlierEntry::kThisTrade};
  }
  const EarlierEntry earlier = Judge(standing, claim);
  if (earlier.kind != EarlierEntry::kNone) return earlier;
  const std::optional<unsigned long long> moved = session.Execute(
      "UPDATE `idcard_entry` SET `TradeNo` = ? WHERE `competitionname` = ? AND `idcard` = ?",
      {trade_no, claim.competition, claim.idcard});
  return moved == 1ULL ? EarlierEntry{EarlierEntry::kNone}
                       : EarlierEntry{EarlierEntry::kDatabaseFailed};
}

}  // namespace ludora
