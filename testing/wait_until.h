// Waiting in a test for a condition that another thread or process makes
// true.
#pragma once

#include <chrono>
#include <thread>

namespace q4700_test {

// Polls `done` every `every` until it holds (true) or `ms` have passed.
template <class Pred>
bool WaitUntil(Pred done, int ms, std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace q4700_test
