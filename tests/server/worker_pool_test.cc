// The worker pool's bulkheads: jobs that wait on an upstream never hold more threads than
// their share, jobs that wait on nothing still run while those block, and a stop runs
// every queued job before the threads end and refuses later ones.
#include "server/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ludora {
namespace {

struct Probe {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  int running[3] = {0, 0, 0};
  int most_upstream = 0;  // database and WeChat jobs running at once, at most
  int most_wechat = 0;
  std::atomic<int> local_done{0};
  std::atomic<int> done{0};
};

struct Task {
  Probe* probe;
  Upstream kind;
};

void Block(void* context, void* item) {
  auto& probe = *static_cast<Probe*>(context);
  const Upstream kind = static_cast<Task*>(item)->kind;
  std::unique_lock<std::mutex> hold(probe.mutex);
  ++probe.running[static_cast<int>(kind)];
  probe.most_upstream = std::max(probe.most_upstream, probe.running[1] + probe.running[2]);
  probe.most_wechat = std::max(probe.most_wechat, probe.running[2]);
  probe.released_cv.wait(hold, [&] { return probe.released; });
  --probe.running[static_cast<int>(kind)];
  ++probe.done;
}

void Quick(void* context, void*) {
  auto& probe = *static_cast<Probe*>(context);
  ++probe.local_done;
  ++probe.done;
}

TEST(WorkerPool, UpstreamJobsKeepToTheirShareWhileLocalJobsRun) {
  Probe probe;
  WorkerPool pool(4, 2, 1);
  ASSERT_EQ(pool.Start(), 0);
  Task wechat{&probe, Upstream::kWechat};
  Task database{&probe, Upstream::kDatabase};
  for (int i = 0; i < 3; ++i) pool.Submit(Upstream::kWechat, {Block, &probe, &wechat});
  for (int i = 0; i < 3; ++i) pool.Submit(Upstream::kDatabase, {Block, &probe, &database});
  for (int i = 0; i < 20; ++i) pool.Submit(Upstream::kNone, {Quick, &probe, nullptr});

  // Every local job runs although six upstream jobs are blocked or waiting.
  for (int i = 0; i < 500 && probe.local_done < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(probe.local_done, 20);
  {
    std::lock_guard<std::mutex> hold(probe.mutex);
    EXPECT_EQ(probe.most_upstream, 2);
    EXPECT_EQ(probe.most_wechat, 1);
    probe.released = true;
  }
  probe.released_cv.notify_all();
  pool.Stop();  // runs the upstream jobs still queued behind the bulkheads
  EXPECT_EQ(probe.done, 26);
  EXPECT_LE(probe.most_upstream, 2);
  EXPECT_LE(probe.most_wechat, 1);
}

// Stop wakes the sleeping threads, which find the bulkhead still closed and sleep again;
// when the last held-back job has run, every one of them must still end.
TEST(WorkerPool, StopEndsThreadsThatSleptBehindABulkhead) {
  Probe probe;
  WorkerPool pool(4, 1, 1);
  ASSERT_EQ(pool.Start(), 0);
  Task database{&probe, Upstream::kDatabase};
  for (int i = 0; i < 3; ++i) pool.Submit(Upstream::kDatabase, {Block, &probe, &database});
  std::thread stopper([&pool] { pool.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> hold(probe.mutex);
    probe.released = true;
  }
  probe.released_cv.notify_all();
  stopper.join();  // hangs when a sleeper is forgotten
  EXPECT_EQ(probe.done, 3);
  EXPECT_EQ(probe.most_upstream, 1);
}

// A job submitted once the stop has begun is refused, not queued where no thread would
// ever run it: its submitter must close what it would have served.
TEST(WorkerPool, AJobSubmittedAfterTheStopIsRefused) {
  Probe probe;
  WorkerPool pool(2, 1, 1);
  ASSERT_EQ(pool.Start(), 0);
  EXPECT_TRUE(pool.Submit(Upstream::kNone, {Quick, &probe, nullptr}));
  pool.Stop();
  EXPECT_EQ(probe.done, 1);
  EXPECT_FALSE(pool.Submit(Upstream::kNone, {Quick, &probe, nullptr}));
  EXPECT_EQ(probe.done, 1);
}

// Local jobs normally wake no extra thread while as many run as there are cores; when
// those are stuck (a slow disk), the jobs queued behind them must still be taken.
TEST(WorkerPool, LocalJobsGetPastStuckOnes) {
  Probe probe;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  WorkerPool pool(cores + 2, 1, 1);
  ASSERT_EQ(pool.Start(), 0);
  Task local{&probe, Upstream::kNone};
  for (int i = 0; i < cores; ++i) pool.Submit(Upstream::kNone, {Block, &probe, &local});
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> hold(probe.mutex);
      if (probe.running[0] == cores) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others fall asleep
  for (int i = 0; i < 500 && probe.local_done == 0; ++i) {
    pool.Submit(Upstream::kNone, {Quick, &probe, nullptr});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(probe.local_done, 0);
  {
    std::lock_guard<std::mutex> hold(probe.mutex);
    EXPECT_EQ(probe.running[0], cores);  // the stuck ones are still stuck
    probe.released = true;
  }
  probe.released_cv.notify_all();
  pool.Stop();
}

// Whatever the pool's size, upstream jobs can never take every thread (but one thread
// must still serve them), and WeChat's share lies within theirs.
TEST(WorkerPool, LimitsLeaveAShareForLocalJobs) {
  for (int workers : {1, 2, 3, 4, 7, 64, 256, 4096}) {
    const int upstream = WorkerPool::UpstreamLimit(workers);
    EXPECT_GE(upstream, 1) << workers;
    if (workers > 1) {
      EXPECT_LT(upstream, workers) << workers;
    }
    EXPECT_GE(WorkerPool::WechatLimit(workers), 1) << workers;
    EXPECT_LE(WorkerPool::WechatLimit(workers), upstream) << workers;
  }
}

}  // namespace
}  // namespace ludora
