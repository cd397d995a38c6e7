// LiveFeed: the monitor's lines as the status page streams them. It stands in front of
// the console's monitor, passes every call on, and keeps the latest kKept lines, each
// with its sequence number, for pages that watch.
//
// Thread-safe. Adding never waits on a watcher: it takes the feed's lock only to store
// the line and wake those waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "log/server_log.h"

namespace ludora {

class LiveFeed : public MonitorList {
 public:
  static constexpr size_t kKept = 500;

  // next: the monitor every call is passed on to; it must outlive the feed.
  explicit LiveFeed(MonitorList& next) : next_(next) {}

  // Passed on; the feed keeps its lines (a page shows a running history).
  void Clear() override { next_.Clear(); }
  void Add(const std::string& line) override;

  struct Line {
    uint64_t sequence;  // 1 for the first line added, then one more for each
    std::string text;
  };
  // The kept lines numbered above after, oldest first. When there are none yet, waits up
  // to wait for one; empty after the wait, or at once once the feed is stopped.
  std::vector<Line> After(uint64_t after, std::chrono::milliseconds wait);
  // The sequence number of the latest line added; 0 before the first.
  uint64_t Newest() const;
  // Ends every wait, now and later: the listener is going away.
  void Stop();
  bool Stopped() const;

 private:
  MonitorList& next_;
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Line> lines_;  // guarded by mutex_
  uint64_t last_ = 0;       // guarded by mutex_
  bool stopped_ = false;    // guarded by mutex_
};

}  // namespace ludora
