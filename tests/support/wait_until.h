// Waiting in a test for the state the code under test brings about, instead of sleeping
// for a guessed time: a sleep long enough for a loaded machine slows every run, and one
// that is too short lets the test go on before its precondition holds.
#pragma once

#include <chrono>
#include <thread>

namespace ludora::testing {

// Asks condition every few milliseconds until it answers true or timeout has passed (a
// bound for hangs, not for speed); returns its last answer. Holds no state: callable
// from any thread.
template <typename Condition>
bool WaitUntil(Condition condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ludora::testing
