#include "host/setup.hpp"

#include "host/window_and_tray.hpp"
#include "intake/clip_delivery.hpp"
#include "intake/intake_server.hpp"

namespace host {

shell::Expected<void> setup_app(shell::App& app, std::shared_ptr<intake::ServerState> state) {
  shell::AppHandlePtr handle = app.handle();
  // The clips go to the window's page from here on, and each one taken brings the window
  // forward; the clip's answer tells what became of it, whether or not the window comes.
  if (auto delivery = handle->state<intake::ClipDelivery>()) {
    delivery->attach(handle, [weak = std::weak_ptr<shell::AppHandle>(handle)] {
      if (auto app = weak.lock()) (void)show_main_window(*app);
    });
  }

  state->install(intake::start_intake_server(state->executor(), state->keeper(), state->port()));

  return build_tray(app);
}

}  // namespace host
