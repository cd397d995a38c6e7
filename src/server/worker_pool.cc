// The worker pool: one mutex, a queue per kind of job, and the sleeping threads on a
// stack. The thread that went to sleep last is woken first: the few threads that keep
// busy under load stay warm in the caches, while the rest sleep on.
#include "server/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ludora {
namespace {

constexpr int kNone = static_cast<int>(Upstream::kNone);
constexpr int kDatabase = static_cast<int>(Upstream::kDatabase);
constexpr int kWechat = static_cast<int>(Upstream::kWechat);

// A job that waits on nothing takes tens of microseconds; one left in the queue this long
// means the threads running such jobs are stuck.
constexpr auto kLocalHoldUp = std::chrono::milliseconds(5);

}  // namespace

int WorkerPool::UpstreamLimit(int max_workers) {
  return std::max(1, max_workers - std::max(1, max_workers / 4));
}

int WorkerPool::WechatLimit(int max_workers) { return std::max(1, max_workers / 2); }

WorkerPool::WorkerPool(int threads, int upstream_limit, int wechat_limit)
    : threads_wanted_(threads),
      upstream_limit_(upstream_limit),
      wechat_limit_(wechat_limit),
      busy_threads_wanted_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

WorkerPool::~WorkerPool() { Stop(); }

int WorkerPool::Start() {
  for (int i = 0; i < threads_wanted_; ++i) {
    try {
      sleepers_.push_back(std::make_unique<Sleeper>());
      threads_.emplace_back(&WorkerPool::Run, this, sleepers_.back().get());
    } catch (const std::system_error& failure) {
      Stop();
      return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    }
  }
  return 0;
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    while (!idle_.empty()) WakeOne();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

bool WorkerPool::Submit(Upstream upstream, Job job) {
  const int kind = static_cast<int>(upstream);
  const auto now = std::chrono::steady_clock::now();
  Sleeper* woken = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    queues_[kind].push_back({job, next_sequence_++, now});
    // Jobs that wait on nothing are short: the threads already running them take the
    // next one as they finish, which is far cheaper than waking a sleeping thread for
    // each (on a loaded machine every extra thread awake costs context switches). A
    // sleeper is woken when fewer of them run than there are cores, counting those
    // already woken, or when they are held up.
    const bool wake = kind != kNone || running_[kNone] + waking_ < busy_threads_wanted_ ||
                      LocalJobsHeldUp(now);
    if (wake) woken = TakeSleeper();
  }
  if (woken != nullptr) woken->wake.notify_one();
  return true;
}

WorkerPool::Sleeper* WorkerPool::TakeSleeper() {
  if (idle_.empty()) return nullptr;
  Sleeper* sleeper = idle_.back();
  idle_.pop_back();
  sleeper->woken = true;
  ++waking_;
  return sleeper;
}

void WorkerPool::WakeOne() {
  if (Sleeper* sleeper = TakeSleeper()) sleeper->wake.notify_one();
}

bool WorkerPool::MayRun(int kind) const {
  if (kind == kNone) return true;
  if (running_[kDatabase] + running_[kWechat] >= upstream_limit_) return false;
  return kind != kWechat || running_[kWechat] < wechat_limit_;
}

bool WorkerPool::LocalJobsHeldUp(std::chrono::steady_clock::time_point now) const {
  return !queues_[kNone].empty() && now - queues_[kNone].front().queued_at > kLocalHoldUp;
}

int WorkerPool::RunnableKind() const {
  int oldest = -1;
  for (int kind = 0; kind < kKinds; ++kind) {
    if (queues_[kind].empty() || !MayRun(kind)) continue;
    if (oldest < 0 || queues_[kind].front().sequence < queues_[oldest].front().sequence) {
      oldest = kind;
    }
  }
  return oldest;
}

void WorkerPool::Run(Sleeper* sleeper) {
  Sleeper& me = *sleeper;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    int kind = RunnableKind();
    if (kind < 0) {
      bool queued = false;
      for (const auto& queue : queues_) queued = queued || !queue.empty();
      // Jobs held back by a bulkhead wait for a running one to end, even when stopping.
      if (stopping_ && !queued) {
        // Threads that went back to sleep behind a bulkhead after Stop woke them would
        // otherwise sleep on once the last job has run.
        while (!idle_.empty()) WakeOne();
        return;
      }
      me.woken = false;
      idle_.push_back(&me);
      me.wake.wait(hold, [&me] { return me.woken; });
      --waking_;
      continue;
    }
    Job job = queues_[kind].front().job;
    queues_[kind].pop_front();
    ++running_[kind];
    hold.unlock();
    job.run(job.context, job.item);
    hold.lock();
    --running_[kind];
    // A bulkhead may have opened for a job another thread passed over.
    if (kind != kNone && (!queues_[kDatabase].empty() || !queues_[kWechat].empty())) {
      WakeOne();
    }
    // Local jobs pile up behind threads that are stuck: this one takes the next, and
    // another thread joins in.
    if (LocalJobsHeldUp(std::chrono::steady_clock::now())) WakeOne();
  }
}

}  // namespace ludora
