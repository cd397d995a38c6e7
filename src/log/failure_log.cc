// The installed sink and the once-a-second rule for repeats.
#include "log/failure_log.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace ludora {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietPeriod = std::chrono::seconds(1);

struct Repeats {
  Clock::time_point last_logged;
  long held_back = 0;
};

std::atomic<FailureSink*> installed{nullptr};
thread_local unsigned long failures_on_this_thread = 0;
std::mutex repeats_mutex;
std::map<std::pair<std::string, std::string>, Repeats>& RepeatsByPlace() {
  static auto* repeats = new std::map<std::pair<std::string, std::string>, Repeats>();
  return *repeats;
}

}  // namespace

FailureSink* InstallFailureSink(FailureSink* sink) { return installed.exchange(sink); }

unsigned long FailuresOnThisThread() { return failures_on_this_thread; }

void ReportFailure(std::string_view label, std::string_view where, std::string message) {
  ++failures_on_this_thread;
  FailureSink* sink = installed;
  if (sink == nullptr) return;
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> hold(repeats_mutex);
    Repeats& repeats = RepeatsByPlace()[{std::string(label), std::string(where)}];
    if (repeats.last_logged != Clock::time_point() && now - repeats.last_logged < kQuietPeriod) {
      ++repeats.held_back;
      return;
    }
    if (repeats.held_back > 0) {
      message += " (" + std::to_string(repeats.held_back) + " more since the last entry)";
    }
    repeats.last_logged = now;
    repeats.held_back = 0;
  }
  sink->LogFailure(label, where, message);
}

}  // namespace ludora
