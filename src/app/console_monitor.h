// The monitor on the console: what the original window's list would show, printed line
// by line on standard output, or nothing at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "log/server_log.h"

namespace ludora {

// Prints every added line on out. A clear becomes a screen clear when out is a terminal,
// and a separator line otherwise (a pipe or a file cannot be cleared).
//
// Serving never waits on the console: lines are queued and a thread of the monitor's own
// prints them. When the console does not keep up (a pipe nobody reads), the queue fills
// and further lines are dropped and counted; once printing resumes, one line tells how
// many were dropped. Thread-safe.
class ConsoleMonitor : public MonitorList {
 public:
  static constexpr size_t kQueueCapacity = 10000;

  explicit ConsoleMonitor(std::FILE* out);
  // Prints what is still queued, waiting at most a second for a console that does not
  // take it.
  ~ConsoleMonitor() override;
  ConsoleMonitor(const ConsoleMonitor&) = delete;
  ConsoleMonitor& operator=(const ConsoleMonitor&) = delete;

  void Clear() override;
  void Add(const std::string& line) override;
  // Lines dropped since the start.
  uint64_t Dropped() const;

 private:
  void Enqueue(std::string text);
  void Print();
  // Writes text whole unless the monitor stops and the console stays blocked.
  bool WriteOut(const std::string& text);

  const int fd_;
  const bool is_terminal_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::string> queue_;  // guarded by mutex_
  uint64_t dropped_ = 0;           // guarded by mutex_
  uint64_t dropped_unreported_ = 0;
  bool stopping_ = false;
  std::thread printer_;
};

// A monitor that shows nothing.
class SilentMonitor : public MonitorList {
 public:
  void Clear() override {}
  void Add(const std::string&) override {}
};

}  // namespace ludora
