// The release round: lapsed holds closed at WeChat Pay and their places given back, and
// the refunds of late payments moved along. It runs on the reconciler's thread, under the
// reconciliation's lease, so one server of a cluster does it at a time.
#include <optional>
#include <string>
#include <vector>

#include "metrics/process_metrics.h"
#include "payments/lease.h"
#include "payments/payment_record.h"
#include "payments/places.h"
#include "payments/reconciler.h"
#include "payments/refunds.h"

namespace ludora {
namespace {

constexpr const char* kLabel = "支付错误";
constexpr const char* kWhere = "释放名额：";

// Unpaid holds whose time has passed, the longest lapsed first: trade number, app and the
// API that placed the order.
std::optional<std::vector<DbRow>> LapsedHolds(PooledSession& session, int limit) {
  // The caller reads the columns by position (0 trade number, 1 app, 2 API), so their order here
  // must match RunReleaseRound. A row whose hold_until is NULL never satisfies the comparison and
  // is left out.
  return session.Query(
      "SELECT `TradeNo`, `appid`, `api` FROM `payment` WHERE `hold_until` < UTC_TIMESTAMP(6) "
      "AND `confirmed_by` IS NULL ORDER BY `hold_until` LIMIT ?",
      {std::to_string(limit)});
}

}  // namespace

std::string ReleaseRound::Line() const {
  // A skipped round shows its reason in place of the counts, so zeros are not read as a round that
  // found nothing to do.
  if (!skipped.empty()) return "release: skipped, " + skipped;
  return "release: " + std::to_string(lapsed) + " lapsed, " + std::to_string(released) +
         " released, " + std::to_string(paid) + " paid, " + std::to_string(kept) +
         " kept; refunds: " + std::to_string(refunds) + " asked, " +
         std::to_string(refunds_failed) + " failed";
}

bool Reconciler::GiveBack(PooledSession& session, const std::string& trade_no) {
  // Each retry opens a transaction of its own, and the commit is reached only when GiveBackPlaces
  // succeeded.
  return RetryOnConflict(session, [&] {
    DbTransaction transaction(session);
    return transaction.Began() && GiveBackPlaces(session, trade_no) && transaction.Commit();
  }, kHotRowRuns);
}

// Settles one lapsed hold in one of three ways, each counted once in round: paid, released or
// kept. The order is closed at WeChat Pay before the places are given back, since an order still
// open could be paid after its places had gone to someone else.
void Reconciler::Release(PooledSession& session, const std::string& trade_no,
                         const std::string& app_id, PayApi api, ReleaseRound& round) {
  PlaceMetrics& metrics = Metrics().places;
  const OrderClose close = pay_client_.CloseOrder(api, app_id, trade_no);
  bool unpayable = close.result == OrderClose::kClosed;
  std::optional<PaidOrder> paid;
  std::string problem = close.problem;
  // When a stop is requested the query is skipped, so a hold whose close failed is simply kept.
  if (close.result != OrderClose::kClosed && !stop_requested_) {
    // Paid just in time, or a close that failed: the order query says where it stands.
    const OrderState state = pay_client_.QueryOrder(api, app_id, trade_no);
    // A failed query or any other trade state leaves both unpayable and paid unset, which keeps
    // the hold.
    unpayable = state.state == OrderState::kNotPaid || state.state == OrderState::kClosed ||
                state.state == OrderState::kNotFound;
    if (state.state == OrderState::kPaid) paid = state.paid;
    if (state.state == OrderState::kFailed) problem += "; order query: " + state.problem;
    if (state.state == OrderState::kOther) problem += "; trade_state " + state.trade_state;
  }
  if (paid) {
    metrics.closes[PlaceMetrics::kPaid].Add();
    const ConfirmResult result = ConfirmPayment(session, *paid, PaymentSource::kQuery);
    // Already confirmed counts as paid too: the payment is on record, whoever recorded it first.
    if (result == ConfirmResult::kConfirmed || result == ConfirmResult::kAlreadyConfirmed) {
      ++round.paid;
      return;
    }
    ++round.kept;
    log_.LogFailure(kLabel, kWhere,
                    std::string("paid, not confirmed (") + ConfirmResultText(result) +
                        "), out_trade_no " + trade_no);
    return;
  }
  if (unpayable) {
    // Counted before the database is touched, so a hold can count as closed here and still end up
    // kept.
    metrics.closes[PlaceMetrics::kClosed].Add();
    if (GiveBack(session, trade_no)) {
      metrics.released.Add();
      ++round.released;
      return;
    }
    problem = "the database did not take the release";
  } else {
    metrics.closes[PlaceMetrics::kCloseFailed].Add();
  }
  ++round.kept;
  log_.LogFailure(kLabel, kWhere,
                  "kept (" + (problem.empty() ? std::string("no answer") : problem) +
                      "), out_trade_no " + trade_no + "; tried again next round");
}

ReleaseRound Reconciler::RunReleaseRound() {
  ReleaseRound round;
  std::optional<PooledSession> session;
  std::optional<LeaseKeeper> lease_keeper;
  if (!BeginRound(session, lease_keeper, "another server holds the lease", &round.skipped)) {
    log_.LogNote(round.Line());
    return round;
  }
  const std::optional<std::vector<DbRow>> lapsed = LapsedHolds(*session, enroll_.release_batch);
  // Both lists are read before any work starts, so a refund that falls due while the holds are
  // settled waits for the next round. The batch limit applies to each list separately: at 50, a
  // round takes up to 100 items.
  const std::optional<std::vector<PendingRefund>> refunds =
      FindPendingRefunds(*session, enroll_.release_batch);
  if (!lapsed || !refunds) {
    round.skipped = "database failed";
  } else {
    // Counts the holds found, not those reached: if the round stops after 2 of 5, the line says 5
    // lapsed while released, paid and kept add up to 2.
    round.lapsed = static_cast<int>(lapsed->size());
    for (const DbRow& hold : *lapsed) {
      // Checked before every hold, because the calls to WeChat Pay take time and the lease must
      // still be ours when the next one starts.
      if (stop_requested_ || !lease_keeper->Keep()) break;
      Release(*session, ColumnText(hold, 0), ColumnText(hold, 1), PayApiNamed(ColumnText(hold, 2)),
              round);
    }
    for (const PendingRefund& refund : *refunds) {
      if (stop_requested_ || !lease_keeper->Keep()) break;
      // Counts every refund stepped, including accepted ones that are only asked about.
      ++round.refunds;
      if (AdvanceRefund(pay_client_, *session, refund, log_) == RefundStep::kFailed) {
        ++round.refunds_failed;
      }
    }
  }
  // Reached after a database failure or an early stop as well, so the lease is given up on every
  // path that got past BeginRound.
  ReleaseLease(*session, kReconcileLease, holder_);
  log_.LogNote(round.Line());
  return round;
}

}  // namespace ludora
