// WorkerGate: the bound on workers and the bookkeeping that lets the server stop cleanly.
// A worker takes a slot before it accepts and keeps it until its connection is closed,
// so at most max_slots connections are served at once; further clients wait in the
// kernel's backlog. The gate also counts every worker thread, so the program can wait
// until none runs before it releases what they share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ludora {

class WorkerGate {
 public:
  explicit WorkerGate(int max_slots) : free_slots_(max_slots) {}

  // Counts a worker thread about to start; ThreadEnded must follow when it ends (or
  // when it could not be started).
  void ThreadStarting();
  // The worker's last touch of anything shared.
  void ThreadEnded();

  // Waits for a free slot and takes it; false (no slot) once Stop has been called.
  bool AcquireSlot();
  void ReleaseSlot();

  // Marks the caller as about to accept; false once Stop has been called, in which case
  // it must not touch the listener. LeaveAccept follows every successful call.
  bool EnterAccept();
  void LeaveAccept();

  // No slot is handed out and no accept entered from now on; waiting workers give up.
  void Stop();
  bool Stopping() const;

  // Waits at most timeout until no worker is inside EnterAccept/LeaveAccept, so that
  // the listener can be closed without a racing accept. True when none is.
  bool WaitAcceptLeft(std::chrono::milliseconds timeout);
  // Waits at most timeout until no worker thread runs. True when none does.
  bool WaitAllEnded(std::chrono::milliseconds timeout);
  int RunningThreads() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int free_slots_;
  int running_threads_ = 0;
  bool accepting_ = false;
  bool stopping_ = false;
};

// Holds one slot of a gate and gives it back when it goes out of scope.
class SlotHolder {
 public:
  explicit SlotHolder(WorkerGate& gate) : gate_(gate) {}
  ~SlotHolder() { gate_.ReleaseSlot(); }
  SlotHolder(const SlotHolder&) = delete;
  SlotHolder& operator=(const SlotHolder&) = delete;

 private:
  WorkerGate& gate_;
};

}  // namespace ludora
