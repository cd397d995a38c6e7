// The monitor on the console: what the original window's list would show, printed line
// by line on standard output, or nothing at all.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "server/server_log.h"

namespace ludora {

// Prints every added line on out and flushes it. A clear becomes a screen clear when out
// is a terminal, and a separator line otherwise (a pipe or a file cannot be cleared).
class ConsoleMonitor : public MonitorList {
 public:
  explicit ConsoleMonitor(std::FILE* out);
  void Clear() override;
  void Add(const std::string& line) override;

 private:
  std::mutex mutex_;
  std::FILE* out_;
  bool is_terminal_;
};

// A monitor that shows nothing.
class SilentMonitor : public MonitorList {
 public:
  void Clear() override {}
  void Add(const std::string&) override {}
};

}  // namespace ludora
