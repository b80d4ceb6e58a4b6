#pragma once
// Waiting in a test for something another thread or process brings about,
// with a deadline, so that a fault fails the test instead of hanging it.
#include <chrono>
#include <functional>
#include <thread>

namespace KestravaTest {

// Whether `condition` held within `limit`, looking every 20 ms.
inline bool HoldsWithin(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace KestravaTest
