#include "host/stop_signals.hpp"

#include <glib-unix.h>

#include <csignal>

#include "host/stop.hpp"

namespace host {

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
