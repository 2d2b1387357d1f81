#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `predicate` until it holds or `deadline` has passed; returns its last answer.
template <typename Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > until) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
