#pragma once
// Waiting in tests for a state another thread or process brings about. Tests run on loaded
// two-core machines and in the sanitizers' builds, several times slower than alone: a wait ends
// when its state comes, and its bound only catches a state that never comes.

#include <chrono>
#include <thread>

namespace zel::test {

// The bound of every such wait.
inline constexpr std::chrono::seconds kStateDeadline{120};
// The same bound for the waits that take milliseconds (Qt's, the events', the test clock's).
inline constexpr int kStateDeadlineMs = static_cast<int>(std::chrono::milliseconds(kStateDeadline).count());

// Polls done every poll until it holds or the bound passed; whether it held.
template <class F>
bool WaitUntil(F&& done, std::chrono::microseconds poll = std::chrono::microseconds(200),
               std::chrono::milliseconds bound = kStateDeadline) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace zel::test
