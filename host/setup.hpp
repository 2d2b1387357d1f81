#pragma once

#include <memory>

#include "intake/server_state.hpp"
#include "shell/core/app.hpp"

namespace host {

// Called once on the main thread after the window `main` exists: hands the application to the
// managed ClipDelivery, if there is one (its clips go to the page, and each one taken brings the
// window forward), starts the intake server on the stored port with the state's keeper without
// waiting for the bind, stores its sender, and builds the tray. A failure is fatal to the
// application.
shell::Expected<void> setup_app(shell::App& app, std::shared_ptr<intake::ServerState> state);

}  // namespace host
