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
// When several servers share the database, a lease (payments/lease.h) lets one of them
// reconcile at a time. Each round writes one line with its counts to the request log.
//
// Reconciler owns its thread. Start and Stop are called from one thread; RunRound may be
// called from any thread, though rounds are meant to run one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "data/db_pool.h"
#include "log/server_log.h"

namespace ludora {

// What one round did.
struct ReconcileRound {
  std::string skipped;  // why the round did not run ("" when it ran)
  int open = 0;         // unpaid trades found
  int asked = 0;        // order queries sent
  int paid = 0;         // trades confirmed
  int refused = 0;      // reported paid, but not with the fee or app ordered
  int failed = 0;       // confirmations the database did not take

  // "reconcile: 3 open, 3 asked, 1 paid, 0 refused, 0 failed", or
  // "reconcile: skipped, " + skipped.
  std::string Line() const;
};

// The lease that makes one server at a time reconcile.
inline constexpr const char* kReconcileLease = "reconcile";

class Reconciler {
 public:
  // database holds the enrollments, the payment records and the lease: "sporters", or a
  // test's own copy of its tables.
  // Everything given by reference must outlive the reconciler.
  Reconciler(const PayConfig& pay, const WechatConfig& wechat, const TlsConfig& tls,
             DbPool& databases, ServerLog& log, std::string database = "sporters");
  ~Reconciler();  // Stop
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Starts the thread that runs a round every pay.reconcile_interval_s, the first one an
  // interval after the start; with an interval of 0 nothing is started.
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

  // This reconciler's holder id for the lease, unique to it.
  const std::string& LeaseHolder() const { return holder_; }
  // How long the lease is taken or renewed for: two order queries (each within
  // pay.timeout_s) and a margin for the database work. A round renews it before an order
  // query that could outlast it, so a server that dies mid-round holds up the others'
  // rounds by this long at most.
  std::chrono::seconds LeaseLength() const;

 private:
  void Loop();

  const PayConfig& pay_;
  const WechatConfig& wechat_;
  const TlsConfig& tls_;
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
