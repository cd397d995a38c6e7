// WorkerGate: one mutex and one condition variable guard every count, so each wait
// sees a consistent picture.
#include "server/worker_gate.h"

namespace ludora {

void WorkerGate::ThreadStarting() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++running_threads_;
}

void WorkerGate::ThreadEnded() {
  // Notify while holding the lock: a waiter may destroy the gate as soon as it sees 0.
  std::lock_guard<std::mutex> hold(mutex_);
  --running_threads_;
  changed_.notify_all();
}

bool WorkerGate::AcquireSlot() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return stopping_ || free_slots_ > 0; });
  if (stopping_) return false;
  --free_slots_;
  return true;
}

void WorkerGate::ReleaseSlot() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++free_slots_;
  changed_.notify_all();
}

bool WorkerGate::EnterAccept() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return false;
  accepting_ = true;
  return true;
}

void WorkerGate::LeaveAccept() {
  std::lock_guard<std::mutex> hold(mutex_);
  accepting_ = false;
  changed_.notify_all();
}

void WorkerGate::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

bool WorkerGate::Stopping() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopping_;
}

bool WorkerGate::WaitAcceptLeft(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return !accepting_; });
}

bool WorkerGate::WaitAllEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return running_threads_ == 0; });
}

int WorkerGate::RunningThreads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_threads_;
}

}  // namespace ludora
