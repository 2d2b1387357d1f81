/*
 * Connects the started application to the intake server. Clips start going to the window's page,
 * the server starts on the port held in the shared state, the server's shutdown sender is stored
 * in that state, and then the tray is built.
 */
#include "src/main/setup.hpp"

#include "intake/clip_delivery.hpp"
#include "intake/intake_server.hpp"
#include "shell/core/runtime.hpp"
#include "src/main/tray.hpp"

namespace host {

shell::Expected<void> setup_app(shell::App& app, std::shared_ptr<intake::ServerState> state) {
  shell::AppHandlePtr handle = app.handle();
  // The clips go to the window's page from here on.
  if (auto delivery = handle->state<intake::ClipDelivery>()) delivery->attach(handle);

  std::uint16_t port;
  {
    std::lock_guard lock(state->port_mutex);
    port = state->port;
  }
  // The handle is moved into the server here, so attaching the clip delivery above must come
  // first.
  intake::ShutdownSender sender =
      intake::start_intake_server(shell::Runtime::shared().executor(), std::move(handle), port);
  {
    std::lock_guard lock(state->shutdown_sender_mutex);
    state->shutdown_sender = std::move(sender);
  }

  return build_tray(app);
}

}  // namespace host
