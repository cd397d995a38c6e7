// The reconciliation round. The lease is taken without waiting: a server that finds it
// held skips its round, since the holder is doing that very work. The round releases it
// at its end; should the server die meanwhile, the lease expires of itself.
#include "payments/reconciler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "data/millisecond_stamp.h"
#include "payments/lease.h"
#include "payments/payment_record.h"

namespace ludora {
namespace {

// What a round's database work may take beyond its order queries, at the most.
constexpr std::chrono::seconds kLeaseMargin{60};

}  // namespace

std::string ReconcileRound::Line() const {
  if (!skipped.empty()) return "reconcile: skipped, " + skipped;
  return "reconcile: " + std::to_string(open) + " open, " + std::to_string(asked) + " asked, " +
         std::to_string(paid) + " paid, " + std::to_string(refused) + " refused, " +
         std::to_string(failed) + " failed" +
         (refund_due > 0 ? ", " + std::to_string(refund_due) + " refund due" : "");
}

Reconciler::Reconciler(const PayClient& pay_client, const WechatConfig& wechat,
                       const EnrollConfig& enroll, DbPool& databases, ServerLog& log,
                       std::string database)
    : pay_client_(pay_client),
      pay_(pay_client.Pay()),
      wechat_(wechat),
      enroll_(enroll),
      databases_(databases),
      log_(log),
      database_(std::move(database)),
      holder_(NewLeaseHolder()) {}

std::chrono::seconds Reconciler::LeaseLength() const {
  return 2 * std::chrono::seconds(pay_.timeout_s) + kLeaseMargin;
}

std::chrono::seconds Reconciler::CallRoom() const {
  return std::chrono::seconds(pay_.timeout_s) + kLeaseMargin / 2;
}

Reconciler::~Reconciler() { Stop(); }

void Reconciler::Start() {
  if ((pay_.reconcile_interval_s <= 0 && enroll_.release_interval_s <= 0) ||
      thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = false;
    ended_ = false;
  }
  stop_requested_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void Reconciler::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void Reconciler::RequestStop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  stop_requested_ = true;
  wake_.notify_all();
}

bool Reconciler::WaitStopped(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!ended_cv_.wait_until(hold, deadline, [this] { return ended_; })) return false;
  }
  thread_.join();
  return true;
}

void Reconciler::Loop() {
  using Clock = std::chrono::steady_clock;
  // Each kind of round keeps its own beat; one of interval 0 never comes due.
  struct Beat {
    std::chrono::seconds interval;
    Clock::time_point due;
  };
  const auto start = Clock::now();
  Beat reconcile{std::chrono::seconds(pay_.reconcile_interval_s), {}};
  Beat release{std::chrono::seconds(enroll_.release_interval_s), {}};
  for (Beat* beat : {&reconcile, &release}) {
    beat->due = beat->interval.count() > 0 ? start + beat->interval : Clock::time_point::max();
  }
  std::unique_lock<std::mutex> hold(mutex_);
  while (!wake_.wait_until(hold, std::min(reconcile.due, release.due),
                           [this] { return stopping_; })) {
    const auto now = Clock::now();
    const bool reconcile_due = now >= reconcile.due;
    const bool release_due = now >= release.due;
    hold.unlock();
    if (reconcile_due) RunRound();
    if (release_due && !stop_requested_) RunReleaseRound();
    hold.lock();
    // The next beat counts from the round's end, so a long round is not followed at once
    // by another.
    const auto end = Clock::now();
    if (reconcile_due) reconcile.due = end + reconcile.interval;
    if (release_due) release.due = end + release.interval;
  }
  ended_ = true;
  ended_cv_.notify_all();
}

bool Reconciler::BeginRound(std::optional<PooledSession>& session,
                            std::optional<LeaseKeeper>& lease_keeper,
                            const char* held_elsewhere, std::string* skipped) {
  std::optional<PooledSession> acquired = databases_.Acquire(database_);
  if (!acquired) {
    *skipped = "database unreachable";
    return false;
  }
  session.emplace(std::move(*acquired));
  const auto taken_at = std::chrono::steady_clock::now();
  const LeaseTake lease = TakeLease(*session, kReconcileLease, holder_, LeaseLength());
  if (lease != LeaseTake::kTaken) {
    *skipped = lease == LeaseTake::kHeldElsewhere ? held_elsewhere : "database failed";
    return false;
  }
  // A call to WeChat Pay starts only while the lease outlasts it by half the margin;
  // before one that could outlast it, the lease is renewed, and a round that cannot renew
  // it leaves the rest to whoever holds it now.
  lease_keeper.emplace(*session, kReconcileLease, holder_, LeaseLength(), CallRoom(), taken_at);
  return true;
}

ReconcileRound Reconciler::RunRound() {
  ReconcileRound round;
  std::optional<PooledSession> session;
  std::optional<LeaseKeeper> lease_keeper;
  if (!BeginRound(session, lease_keeper, "another server is reconciling", &round.skipped)) {
    log_.LogNote(round.Line());
    return round;
  }

  const auto window = std::chrono::hours(pay_.reconcile_window_h);
  const std::string oldest_id = MillisecondStampAt(std::chrono::system_clock::now() - window);
  const int batch = pay_.reconcile_batch;
  ForgetAskedBefore(*session, pay_.reconcile_window_h);
  const std::optional<std::vector<OpenTrade>> trades =
      FindOpenTrades(*session, oldest_id, batch);
  if (!trades) {
    round.skipped = "database failed";
  } else {
    round.open = static_cast<int>(trades->size());
    for (const OpenTrade& trade : *trades) {
      // A trade is asked about whole, with each app it may have been ordered under; one
      // that does not fit in what is left of the batch waits at the head of the turn for
      // the next round, unless it is the round's first.
      const std::vector<std::string> apps = AppsToAsk(wechat_, trade);
      if (round.asked > 0 && round.asked + static_cast<int>(apps.size()) > batch) break;
      if (stop_requested_ || !lease_keeper->Keep()) break;
      // Noted before it is asked, so that a trade whose query fails, or never ends, still
      // goes to the end of the turn and cannot hold up the others.
      NoteAsked(*session, trade);
      std::optional<PaidOrder> paid;
      for (const std::string& app : apps) {
        if (stop_requested_ || !lease_keeper->Keep()) break;  // a stop waits for one query at most
        ++round.asked;
        paid = pay_client_.QueryPaidOrder(trade.api, app, trade.trade_no);
        if (paid) break;
      }
      if (!paid) continue;
      const ConfirmResult result = ConfirmPayment(*session, *paid, PaymentSource::kQuery);
      switch (result) {
        case ConfirmResult::kConfirmed: ++round.paid; break;
        case ConfirmResult::kAlreadyConfirmed: break;
        case ConfirmResult::kRefundDue: ++round.refund_due; break;
        case ConfirmResult::kDatabaseFailed: ++round.failed; break;
        default: ++round.refused; break;
      }
      if (result != ConfirmResult::kConfirmed && result != ConfirmResult::kAlreadyConfirmed) {
        log_.LogFailure("支付错误", "对账：",
                        std::string("not confirmed (") + ConfirmResultText(result) +
                            "), out_trade_no " + trade.trade_no);
      }
    }
  }
  ReleaseLease(*session, kReconcileLease, holder_);
  log_.LogNote(round.Line());
  return round;
}

}  // namespace ludora
