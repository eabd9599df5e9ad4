// Waiting in a test for something another thread or process brings about,
// when there is no event to wait on: look again every few milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tovrane::testing {

// True once check() holds; false if it still does not after `within`.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds within = std::chrono::seconds(30),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  for (auto deadline = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(step))
    if (check()) return true;
  return check();
}

}  // namespace tovrane::testing
