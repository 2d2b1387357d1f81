#include "host/end_program.hpp"

#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <optional>

#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"

namespace host {
namespace {

// Stops the intake, which answers every connection it has and those still in its listener's
// queue, and exits once it is done. May be called from any thread.
void stop_intake_then_exit(const std::weak_ptr<shell::AppHandle>& weak_app,
                           const std::shared_ptr<intake::ServerState>& state) {
  auto exit = [weak_app] {
    if (auto app = weak_app.lock()) app->exit(0);
  };
  std::optional<intake::ShutdownSender> sender;
  if (state) sender = state->take_sender();
  // No instance runs (its bind failed), or it has ended already.
  if (!sender || !sender->send_for_exit(exit)) exit();
}

}  // namespace

void end_program(shell::AppHandle& app) {
  auto state = app.state<intake::ServerState>();
  auto delivery = app.state<intake::ClipDelivery>();
  if (!delivery) return stop_intake_then_exit(app.weak_from_this(), state);
  // The intake goes on meanwhile and answers new clips that the program is stopping.
  const bool waiting = delivery->stop(kStopWait, [weak_app = app.weak_from_this(), state] {
    stop_intake_then_exit(weak_app, state);
  });
  // A stop under way already: this is the second request.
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
