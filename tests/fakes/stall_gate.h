// Holds requests that ask to stall until their time is up or the fake stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ludora::fake {

class StallGate {
 public:
  // Waits for duration; true when the time ran out, false when Release() ended the wait
  // (or had already been called).
  bool Wait(std::chrono::seconds duration);
  // Ends every wait, now and later.
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

}  // namespace ludora::fake
