// A released flag under a mutex, waited on with a deadline.
#include "stall_gate.h"

namespace ludora::fake {

bool StallGate::Wait(std::chrono::seconds duration) {
  std::unique_lock lock(mutex_);
  return !released_cv_.wait_for(lock, duration, [this] { return released_; });
}

void StallGate::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace ludora::fake
