// WorkerPool: a fixed set of threads that run jobs, with bulkheads. Jobs that wait on
// the database or on WeChat may together occupy only part of the threads, and WeChat's
// alone a smaller part, so while either stalls the jobs that need neither still find a
// free thread. Within those limits the oldest job runs first.
//
// Thread-safe. The threads start in Start and end in Stop, after the jobs already
// queued have run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/route_table.h"

namespace ludora {

class WorkerPool {
 public:
  // A job: run(context, item) on one of the threads.
  struct Job {
    void (*run)(void* context, void* item) = nullptr;
    void* context = nullptr;
    void* item = nullptr;
  };

  // threads in all; upstream jobs (database or WeChat) hold at most upstream_limit of
  // them at once, WeChat jobs at most wechat_limit.
  WorkerPool(int threads, int upstream_limit, int wechat_limit);
  ~WorkerPool();  // Stop
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the threads. Returns 0, or the error number when a thread could not be
  // started (the threads already started are stopped again).
  int Start();
  // Runs every queued job, then ends and joins the threads. Safe to call twice.
  void Stop();

  // Queues job; false, with nothing queued, once Stop has begun: no thread would run it,
  // and what it would serve is the caller's to close.
  bool Submit(Upstream upstream, Job job);

  // The limits a pool of max_workers threads gets: a quarter of the threads (at least
  // one) is kept from upstream jobs, and WeChat jobs get at most half.
  static int UpstreamLimit(int max_workers);
  static int WechatLimit(int max_workers);

 private:
  struct Queued {
    Job job;
    uint64_t sequence;
    std::chrono::steady_clock::time_point queued_at;
  };
  // A sleeping thread's own wake-up.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;  // guarded by mutex_
  };
  static constexpr int kKinds = 3;  // indexed by Upstream

  void Run(Sleeper* me);
  // The kind of the oldest job that may run now, or -1. Called with mutex_ held.
  int RunnableKind() const;
  bool MayRun(int kind) const;
  // The oldest job that waits on nothing has waited long enough to say that the threads
  // running such jobs are held up (a slow disk). Called with mutex_ held.
  bool LocalJobsHeldUp(std::chrono::steady_clock::time_point now) const;
  // Marks the thread that went to sleep last as woken and returns it, or null when none
  // sleeps. Called with mutex_ held; notify it after letting go of mutex_, so that it
  // does not wake only to wait for the mutex.
  Sleeper* TakeSleeper();
  // TakeSleeper and its notification in one, with mutex_ held: for the rare paths.
  void WakeOne();

  const int threads_wanted_;
  const int upstream_limit_;
  const int wechat_limit_;
  const int busy_threads_wanted_;  // the cores: threads worth keeping awake for short jobs
  std::mutex mutex_;
  std::vector<Sleeper*> idle_;  // sleeping threads, the latest last
  std::deque<Queued> queues_[kKinds];
  int running_[kKinds] = {0, 0, 0};
  int waking_ = 0;  // threads woken that have not yet taken the mutex back
  uint64_t next_sequence_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one per thread, kept until the pool ends
};

}  // namespace ludora
