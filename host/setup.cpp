#include "host/setup.hpp"

#include "intake/clip_delivery.hpp"
#include "intake/intake_server.hpp"
#include "host/window_and_tray.hpp"

namespace host {

shell::Expected<void> setup_app(shell::App& app, std::shared_ptr<intake::ServerState> state) {
  shell::AppHandlePtr handle = app.handle();
  // The clips go to the window's page from here on.
  if (auto delivery = handle->state<intake::ClipDelivery>()) delivery->attach(handle);

  state->install(intake::start_intake_server(state->executor(), std::move(handle), state->port()));

  return build_tray(app);
}

}  // namespace host
