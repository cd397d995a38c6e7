// The statements behind payment records. The record's row is locked (FOR UPDATE) before
// anything is checked, so on one server two confirmations of one trade (a notification
// racing the confirmation word) run one after the other, and the second finds the first's
// work. Row locks do not reach across the nodes of a multi-primary cluster, where both
// may read the record unconfirmed: the record is therefore filled only while it is still
// unconfirmed, and that update's row count decides which confirmation counts. The other
// one changes nothing, or is aborted by the cluster at commit and, run again, finds the
// record confirmed.
#include "payments/payment_record.h"

#include "metrics/process_metrics.h"
#include "payments/fee.h"
#include "payments/places.h"

namespace ludora {
namespace {

constexpr const char* kInsertRecord =
    "INSERT INTO `payment` (`TradeNo`,`appid`,`fee_ordered`,`api`,`card_entry`) "
    "VALUES (?,?,NULLIF(?,''),?,?)";
constexpr const char* kRecordedApi = "SELECT `api` FROM `payment` WHERE `TradeNo`=?";
constexpr const char* kLockRecord =
    "SELECT `appid`,`fee_ordered`,`confirmed_by` FROM `payment` WHERE `TradeNo`=? FOR UPDATE";
constexpr const char* kLockEnrollments =
    "SELECT COUNT(*) FROM `enrolllist` WHERE `TradeNo`=? FOR UPDATE";
constexpr const char* kInsertRecordWithoutFee =
    "INSERT INTO `payment` (`TradeNo`,`appid`,`fee_ordered`) VALUES (?,?,NULL)";
constexpr const char* kMarkPaid = "UPDATE `enrolllist` SET `payed`=? WHERE `TradeNo`=?";
constexpr const char* kFillRecord =
    "UPDATE `payment` SET `fee_paid`=NULLIF(?,''),`transaction_id`=?,`time_end`=?,`confirmed_by`=?,"
    "`confirmed_at`=CURRENT_TIMESTAMP,`hold_until`=NULL,`refund_state`=NULLIF(?,'') "
    "WHERE `TradeNo`=? AND `confirmed_by` IS NULL";

// FindOpenTrade and FindOpenTrades read a trade's number, whether a record exists, its
// app, fee ordered and API, in that order.
constexpr const char* kOneOpenTrade =
    "SELECT e.`TradeNo`, p.`TradeNo` IS NOT NULL, p.`appid`, p.`fee_ordered`, p.`api` "
    "FROM `enrolllist` e LEFT JOIN `payment` p ON p.`TradeNo`=e.`TradeNo` "
    "WHERE (e.`payed` IS NULL OR e.`payed` NOT IN ('payed','refunded')) AND e.`TradeNo`=? "
    "GROUP BY e.`TradeNo`, p.`TradeNo`, p.`appid`, p.`fee_ordered`, p.`api`";

// The open trades of the window in turn; a lapsed one's order was never placed or is
// closed, and a refunded one was paid, so WeChat Pay has nothing to say of either. A trade's note is its record's `asked_at`, or
// for a trade without a record, its row of `reconcile_asked`; a trade never asked about
// has none and comes first.
constexpr const char* kOpenTradesInTurn =
    "SELECT e.`TradeNo`, p.`TradeNo` IS NOT NULL, p.`appid`, p.`fee_ordered`, p.`api`, "
    "IF(p.`TradeNo` IS NULL, a.`asked_at`, p.`asked_at`) AS `asked` "
    "FROM `enrolllist` e LEFT JOIN `payment` p ON p.`TradeNo`=e.`TradeNo` "
    "LEFT JOIN `reconcile_asked` a ON a.`TradeNo`=e.`TradeNo` "
    "WHERE (e.`payed` IS NULL OR e.`payed` NOT IN ('payed','lapsed','refunded')) "
    "AND e.`TradeNo`<>'' "
    "AND e.`id`>=? "
    "GROUP BY e.`TradeNo`, p.`TradeNo`, p.`appid`, p.`fee_ordered`, p.`api`, p.`asked_at`, "
    "a.`asked_at` "
    "ORDER BY `asked` IS NOT NULL, `asked`, MAX(e.`id`), e.`TradeNo` LIMIT ?";

constexpr const char* kNoteRecordAsked =
    "UPDATE `payment` SET `asked_at`=UTC_TIMESTAMP(6) WHERE `TradeNo`=?";
constexpr const char* kNoteUnrecordedAsked =
    "INSERT INTO `reconcile_asked` (`TradeNo`,`asked_at`) VALUES (?,UTC_TIMESTAMP(6)) "
    "ON DUPLICATE KEY UPDATE `asked_at`=VALUES(`asked_at`)";
constexpr const char* kForgetAsked =
    "DELETE FROM `reconcile_asked` WHERE `asked_at` < UTC_TIMESTAMP(6) - INTERVAL ? HOUR";

std::vector<OpenTrade> OpenTrades(const std::vector<DbRow>& rows) {
  std::vector<OpenTrade> trades;
  for (const DbRow& row : rows) {
    OpenTrade trade;
    trade.trade_no = ColumnText(row, 0);
    trade.recorded = ColumnText(row, 1) == "1";
    trade.appid = ColumnText(row, 2);
    trade.fee_ordered = WholeFen(ColumnText(row, 3));
    trade.api = PayApiNamed(ColumnText(row, 4));
    trades.push_back(std::move(trade));
  }
  return trades;
}

PaymentMetrics::Source SourceMetric(PaymentSource source) {
  switch (source) {
    case PaymentSource::kNotify: return PaymentMetrics::kNotification;
    case PaymentSource::kQuery: return PaymentMetrics::kReconciliation;
    case PaymentSource::kWord: break;
  }
  return PaymentMetrics::kConfirmationWord;
}

// Where a trade stands with its ID card's entry, for a payment of it.
enum class CardStanding {
  kNoEntry,      // it claimed no entry, or the entry is gone
  kOwn,          // the entry still names it
  kOtherPaid,    // the entry went to another trade of the card, which is paid
  kOtherUnpaid,  // the entry went to another trade of the card, not paid (yet)
};

// Locks the entry that trade_no's enrollment claimed, if it claimed one, in the lock order
// of places (after the group's row, before the payment record), and says where the trade
// stands. The claim is read unlocked: it is written once, with the record.
std::optional<CardStanding> LockCardEntry(PooledSession& session, const std::string& trade_no,
                                          std::string* card_competition,
                                          std::string* card_idcard) {
  const std::optional<std::vector<DbRow>> claim = session.Query(
      "SELECT l.`competitionname`, l.`idcard` FROM `payment` p "
      "JOIN `enrolllist` l ON l.`TradeNo` = p.`TradeNo` "
      "WHERE p.`TradeNo` = ? AND p.`card_entry` = 1 LIMIT 1",
      {trade_no});
  if (!claim) return std::nullopt;
  if (claim->empty()) return CardStanding::kNoEntry;
  *card_competition = ColumnText(claim->front(), 0);
  *card_idcard = ColumnText(claim->front(), 1);
  const std::optional<std::vector<DbRow>> entry = session.Query(
      "SELECT `TradeNo` FROM `idcard_entry` WHERE `competitionname` = ? AND `idcard` = ? "
      "FOR UPDATE",
      {*card_competition, *card_idcard});
  if (!entry) return std::nullopt;
  if (entry->empty()) return CardStanding::kNoEntry;
  if (ColumnText(entry->front(), 0) == trade_no) return CardStanding::kOwn;
  // A locking read: a confirmation of the other trade that committed while this one
  // waited must be seen, not the snapshot this transaction began with.
  // An entry that names an enrollment from before payment records has no record to say;
  // a refunded one no longer holds the entry.
  const std::string other = ColumnText(entry->front(), 0);
  const std::optional<std::vector<DbRow>> record = session.Query(
      "SELECT 1 FROM `payment` WHERE `TradeNo` = ? AND `confirmed_by` IS NOT NULL "
      "AND `refund_state` IS NULL LOCK IN SHARE MODE",
      {other});
  if (!record) return std::nullopt;
  if (!record->empty()) return CardStanding::kOtherPaid;
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT 1 FROM `enrolllist` WHERE `TradeNo` = ? AND `payed` = 'payed' LIMIT 1 "
      "LOCK IN SHARE MODE",
      {other});
  if (!rows) return std::nullopt;
  return rows->empty() ? CardStanding::kOtherUnpaid : CardStanding::kOtherPaid;
}

// One run of ConfirmPayment's transaction.
ConfirmResult ConfirmOnce(PooledSession& session, const PaidOrder& paid, PaymentSource source) {
  const std::optional<int64_t> fee_paid = WholeFen(paid.total_fee);
  DbTransaction transaction(session);
  if (!transaction.Began()) return ConfirmResult::kDatabaseFailed;
  if (!LockPlacesOfTrade(session, paid.out_trade_no)) return ConfirmResult::kDatabaseFailed;
  std::string card_competition;
  std::string card_idcard;
  const std::optional<CardStanding> card =
      LockCardEntry(session, paid.out_trade_no, &card_competition, &card_idcard);
  if (!card) return ConfirmResult::kDatabaseFailed;

  const std::optional<std::vector<DbRow>> record = session.Query(kLockRecord, {paid.out_trade_no});
  if (!record) return ConfirmResult::kDatabaseFailed;
  if (!record->empty()) {
    const DbRow& row = record->front();
    if (row.size() > 2 && row[2]) return ConfirmResult::kAlreadyConfirmed;
    if (ColumnText(row, 0) != paid.appid) return ConfirmResult::kWrongApp;
    const std::optional<int64_t> ordered = WholeFen(ColumnText(row, 1));
    if (!ordered || !fee_paid || *ordered != *fee_paid) return ConfirmResult::kWrongFee;
  } else {
    // No record: an enrollment from before records existed, or no enrollment at all.
    const std::optional<std::vector<DbRow>> count =
        session.Query(kLockEnrollments, {paid.out_trade_no});
    if (!count || count->empty()) return ConfirmResult::kDatabaseFailed;
    if (ColumnText(count->front(), 0) == "0") return ConfirmResult::kUnknownTrade;
    if (session.Execute(kInsertRecordWithoutFee, {paid.out_trade_no, paid.appid}) != 1ULL) {
      return ConfirmResult::kDatabaseFailed;
    }
  }

  bool gone = false;
  if (*card == CardStanding::kOtherPaid) {
    // The card has paid for its entry once already: this payment goes back, and the
    // places its lapsed hold may still keep go back with it.
    if (!GiveBackPlaces(session, paid.out_trade_no)) return ConfirmResult::kDatabaseFailed;
    gone = true;
  } else {
    const std::optional<PaidPlaces> places = CountPaidPlaces(session, paid.out_trade_no);
    if (!places) return ConfirmResult::kDatabaseFailed;
    gone = places->kind == PaidPlaces::kGone;
    // Paid first, it is the card's entry again; the other trade, paid later, goes back.
    // The entry is written even when it names this trade already: on a cluster the lock
    // above is only the node's own, and a confirmation of the card's other trade, or an
    // enrollment moving the entry, on another node must meet this one in certification
    // instead of both committing.
    if (!gone && (*card == CardStanding::kOwn || *card == CardStanding::kOtherUnpaid) &&
        session.Execute("UPDATE `idcard_entry` SET `TradeNo` = ?, "
                        "`confirmations` = `confirmations` + 1 "
                        "WHERE `competitionname` = ? AND `idcard` = ?",
                        {paid.out_trade_no, card_competition, card_idcard}) != 1ULL) {
      return ConfirmResult::kDatabaseFailed;
    }
  }
  const std::optional<unsigned long long> filled =
      session.Execute(kFillRecord, {fee_paid ? std::to_string(*fee_paid) : std::string(),
                                    paid.transaction_id, paid.time_end,
                                    PaymentSourceName(source), gone ? "due" : "",
                                    paid.out_trade_no});
  if (!filled) return ConfirmResult::kDatabaseFailed;
  // Confirmed meanwhile through another node: the transaction rolls back untouched.
  if (*filled == 0) return ConfirmResult::kAlreadyConfirmed;
  if (!session.Execute(kMarkPaid, {gone ? "refunded" : "payed", paid.out_trade_no}) ||
      !transaction.Commit()) {
    return ConfirmResult::kDatabaseFailed;
  }
  if (gone) {
    Metrics().places.refunds[PlaceMetrics::kDue].Add();
    return ConfirmResult::kRefundDue;
  }
  Metrics().payments.confirmed[SourceMetric(source)].Add();
  return ConfirmResult::kConfirmed;
}

}  // namespace

const char* PaymentSourceName(PaymentSource source) {
  switch (source) {
    case PaymentSource::kNotify: return "notify";
    case PaymentSource::kQuery: return "query";
    case PaymentSource::kWord: return "word";
  }
  return "";
}

const char* ConfirmResultText(ConfirmResult result) {
  switch (result) {
    case ConfirmResult::kConfirmed: return "confirmed";
    case ConfirmResult::kAlreadyConfirmed: return "already confirmed";
    case ConfirmResult::kUnknownTrade: return "unknown trade";
    case ConfirmResult::kWrongApp: return "ordered under another app";
    case ConfirmResult::kWrongFee: return "fee paid differs from the fee ordered";
    case ConfirmResult::kRefundDue:
      return "paid after its places or its card's entry went to others: refund due";
    case ConfirmResult::kDatabaseFailed: return "database failed";
  }
  return "";
}

bool InsertPaymentRecord(PooledSession& session, const std::string& trade_no,
                         const std::string& appid, const std::string& fee_ordered, PayApi api,
                         bool claimed_card_entry) {
  const std::optional<int64_t> fen = WholeFen(fee_ordered);
  return session.Execute(kInsertRecord, {trade_no, appid, fen ? std::to_string(*fen) : "",
                                         PayApiName(api), claimed_card_entry ? "1" : "0"}) ==
         1ULL;
}

std::optional<PayApi> RecordedApi(PooledSession& session, const std::string& trade_no) {
  const std::optional<std::vector<DbRow>> rows = session.Query(kRecordedApi, {trade_no});
  if (!rows || rows->empty()) return std::nullopt;
  return PayApiNamed(ColumnText(rows->front(), 0));
}

ConfirmResult ConfirmPayment(PooledSession& session, const PaidOrder& paid,
                             PaymentSource source) {
  return RetryOnConflict(session, [&] { return ConfirmOnce(session, paid, source); },
                         kHotRowRuns);
}

std::vector<std::string> AppsToAsk(const WechatConfig& wechat, const OpenTrade& trade) {
  if (trade.recorded) return {trade.appid};
  std::vector<std::string> apps;
  for (const MiniProgramApp* app : {&wechat.app_in, &wechat.app_3, &wechat.app_zz}) {
    if (!app->id.empty()) apps.push_back(app->id);
  }
  return apps;
}

std::optional<std::vector<OpenTrade>> FindOpenTrade(PooledSession& session,
                                                    const std::string& trade_no) {
  const std::optional<std::vector<DbRow>> rows =
      session.Query(kOneOpenTrade, {trade_no});
  if (!rows) return std::nullopt;
  return OpenTrades(*rows);
}

std::optional<std::vector<OpenTrade>> FindOpenTrades(PooledSession& session,
                                                     const std::string& oldest_id, int limit) {
  const std::optional<std::vector<DbRow>> rows =
      session.Query(kOpenTradesInTurn, {oldest_id, std::to_string(limit)});
  if (!rows) return std::nullopt;
  return OpenTrades(*rows);
}

bool NoteAsked(PooledSession& session, const OpenTrade& trade) {
  return session
      .Execute(trade.recorded ? kNoteRecordAsked : kNoteUnrecordedAsked, {trade.trade_no})
      .has_value();
}

bool ForgetAskedBefore(PooledSession& session, int hours) {
  return session.Execute(kForgetAsked, {std::to_string(hours)}).has_value();
}

}  // namespace ludora
