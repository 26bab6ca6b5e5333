// Polling a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace bowline::test {

// Polls `done` every 2 ms until it holds (true) or `ms` have passed.
template <class Pred>
bool WaitUntil(Pred done, int ms = 3000) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace bowline::test
