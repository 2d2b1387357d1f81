/*
 * Helpers that feed clips to an intake::ClipDelivery on the shared runtime's executor and turn its
 * callback answer into a std::future a test can wait on.
 */
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "intake/clip_delivery.hpp"
#include "shell/core/runtime.hpp"

namespace testing_support {

inline std::shared_ptr<intake::ClipDelivery> make_delivery() {
  return std::make_shared<intake::ClipDelivery>(shell::Runtime::shared().executor());
}

// Takes a clip and answers its outcome once it has one.
inline std::future<intake::ClipOutcome> take(intake::ClipDelivery& delivery,
                                             const std::string& text) {
  // The promise is shared because the callback may run after take returns.
  auto promise = std::make_shared<std::promise<intake::ClipOutcome>>();
  auto outcome = promise->get_future();
  delivery.take({text, "u"},
                [promise](intake::ClipOutcome o) { promise->set_value(std::move(o)); });
  return outcome;
}

}  // namespace testing_support
