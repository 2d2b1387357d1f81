#pragma once

#include <mutex>
#include <vector>

#include "shell/core/command_answer.hpp"

namespace shell::testing {

// Collects every answer that reaches the end of a responder.
struct Answers {
  std::mutex mutex;
  std::vector<CommandResult> results;

  Responder sink() {
    return [this](CommandResult result) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(result));
    };
  }
};

}  // namespace shell::testing
