#include "host/end_program.hpp"

#include <glib-unix.h>

#include <csignal>

#include "intake/clip_delivery.hpp"

namespace host {

void end_program(shell::AppHandle& app) {
  auto delivery = app.state<intake::ClipDelivery>();
  if (!delivery) return app.exit(0);
  const bool waiting = delivery->stop(kStopWait, [weak = app.weak_from_this()] {
    if (auto app = weak.lock()) app->exit(0);
  });
  if (!waiting) app.exit(0);
}

void end_program_on_signals(shell::AppHandlePtr app) {
  // The handle lives as long as the program; the sources are never removed.
  auto* handle = new shell::AppHandlePtr(std::move(app));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          end_program(**static_cast<shell::AppHandlePtr*>(data));
          return G_SOURCE_CONTINUE;
        },
        handle);
  }
}

}  // namespace host
