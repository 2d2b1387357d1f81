/*
 * Exits with code 0 at once without a clip delivery; otherwise it exits once the delivery's stop
 * completes.
 */
#include "host/stop.hpp"

#include "intake/clip_delivery.hpp"

namespace host {

void end_program(shell::AppHandle& app) {
  auto delivery = app.state<intake::ClipDelivery>();
  if (!delivery) return app.exit(0);
  const bool waiting = delivery->stop(kStopWait, [weak = app.weak_from_this()] {
    if (auto app = weak.lock()) app->exit(0);
  });
  // stop returns false when a stop is already under way, so a repeated request exits immediately.
  if (!waiting) app.exit(0);
}

}  // namespace host
