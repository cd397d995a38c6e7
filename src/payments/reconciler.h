// Reconciliation: every pay.reconcile_interval_s the server asks WeChat Pay about the
// enrollments that have a trade number but are not yet paid, stored within the last
// pay.reconcile_window_h hours, and confirms those WeChat Pay reports paid with the fee
// ordered. It catches payments whose notification and confirmation word were both lost.
//
// A round sends at most pay.reconcile_batch order queries and takes the trades in turn:
// those asked about least recently first, each noted in the database as it is asked,
// whatever comes of the query. However many trades come after one, it is asked about
// again once those ahead of it have been. (A trade from before payment records is asked
// about with each app, all in one round; only a round's first trade may take it past a
// batch smaller than that.)
//
// The same thread runs the release round every enroll.release_interval_s: it closes at
// WeChat Pay the orders of unpaid enrollments whose hold on places of a limited group has
// lapsed, at most enroll.release_batch a round, and gives their places back once WeChat
// Pay confirms that the order can no longer be paid (closed, or an order query answering
// NOTPAY, CLOSED or that there is no such order). An order found paid just in time is
// confirmed as a notification would confirm it. Anything else keeps the places until a
// later round. The round then moves the refunds of late payments along (refunds.h).
//
// When several servers share the database, a lease (payments/lease.h) lets one of them
// reconcile or release at a time. Each round writes one line with its counts to the
// request log.
//
// Reconciler owns its thread. Start and Stop are called from one thread; RunRound may be
// called from any thread, though rounds are meant to run one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "data/db_pool.h"
#include "log/server_log.h"
#include "payments/lease.h"
#include "wechat/pay_client.h"

namespace ludora {

// What one round did.
struct ReconcileRound {
  std::string skipped;  // why the round did not run ("" when it ran)
  int open = 0;         // unpaid trades found
  int asked = 0;        // order queries sent
  int paid = 0;         // trades confirmed
  int refused = 0;      // reported paid, but not with the fee or app ordered
  int failed = 0;       // confirmations the database did not take
  int refund_due = 0;   // paid after their places went to others

  // "reconcile: 3 open, 3 asked, 1 paid, 0 refused, 0 failed" (then ", N refund due"
  // when some were), or "reconcile: skipped, " + skipped.
  std::string Line() const;
};

// What one release round did.
struct ReleaseRound {
  std::string skipped;  // why the round did not run ("" when it ran)
  int lapsed = 0;       // unpaid holds found lapsed
  int released = 0;     // their places given back
  int paid = 0;         // found paid at the close: confirmed
  int kept = 0;         // nothing known yet: kept for the next round
  int refunds = 0;      // refunds moved along
  int refunds_failed = 0;

  // "release: 2 lapsed, 1 released, 1 paid, 0 kept; refunds: 1 asked, 0 failed", or
  // "release: skipped, " + skipped.
  std::string Line() const;
};

// The lease that makes one server at a time reconcile.
inline constexpr const char* kReconcileLease = "reconcile";

class Reconciler {
 public:
  // database holds the enrollments, the payment records and the lease: "sporters", or a
  // test's own copy of its tables. WeChat Pay is asked through pay_client, under the API
  // that placed each order. Everything given by reference must outlive the reconciler.
  Reconciler(const PayClient& pay_client, const WechatConfig& wechat, const EnrollConfig& enroll,
             DbPool& databases, ServerLog& log, std::string database = "sporters");
  ~Reconciler();  // Stop
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Starts the thread that runs a reconciliation round every pay.reconcile_interval_s and
  // a release round every enroll.release_interval_s, the first of each an interval after
  // the start; an interval of 0 runs none of that kind, and two of 0 start nothing.
  void Start();
  // Ends the thread once the order query in flight, if any, has ended. Safe to call twice.
  void Stop();
  // A stop in two steps, for a stop that must end by a deadline: RequestStop starts no
  // further round or query and returns at once; WaitStopped waits until the thread has
  // ended or deadline has passed and says which. A query to a WeChat Pay that does not
  // answer may outlast the deadline by up to pay.timeout_s.
  void RequestStop();
  bool WaitStopped(std::chrono::steady_clock::time_point deadline);

  // One round, now, on the calling thread; also logged.
  ReconcileRound RunRound();
  ReleaseRound RunReleaseRound();

  // This reconciler's holder id for the lease, unique to it.
  const std::string& LeaseHolder() const { return holder_; }
  // How long the lease is taken or renewed for: two order queries (each within
  // pay.timeout_s) and a margin for the database work. A round renews it before an order
  // query that could outlast it, so a server that dies mid-round holds up the others'
  // rounds by this long at most.
  std::chrono::seconds LeaseLength() const;
  // What a call to WeChat Pay may take, with room for the database work around it.
  std::chrono::seconds CallRoom() const;

 private:
  void Loop();
  // The start of either round: a session on the database and the lease, kept by
  // lease_keeper for the round. False, with *skipped saying why (held_elsewhere when
  // another server holds the lease), when the round cannot run.
  bool BeginRound(std::optional<PooledSession>& session, std::optional<LeaseKeeper>& lease_keeper,
                  const char* held_elsewhere, std::string* skipped);
  // The lapsed hold trade_no, ordered under app_id: closed and given back, confirmed, or
  // kept; counted in round.
  void Release(PooledSession& session, const std::string& trade_no, const std::string& app_id,
               PayApi api, ReleaseRound& round);
  // Gives trade_no's places back; false when the database failed.
  bool GiveBack(PooledSession& session, const std::string& trade_no);

  const PayClient& pay_client_;
  const PayConfig& pay_;
  const WechatConfig& wechat_;
  const EnrollConfig& enroll_;
  DbPool& databases_;
  ServerLog& log_;
  const std::string database_;
  const std::string holder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_cv_;
  bool stopping_ = false;  // guarded by mutex_
  bool ended_ = false;     // the thread has left its loop; guarded by mutex_
  std::atomic<bool> stop_requested_ = false;  // stopping_, seen without the lock
  std::thread thread_;
};

}  // namespace ludora
