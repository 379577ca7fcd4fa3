// Polls a condition in real time: for what another thread does soon, never
// as a measure of how fast it does it.
#pragma once

#include <chrono>
#include <thread>

namespace support {

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(poll);
  }
  return cond();
}

}  // namespace support
