#pragma once

#include <filesystem>

#include "shell/core/app_context.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/folders.hpp"
#include "shell/core/tray.hpp"

namespace shell {

// The running application as its setup hook and its plugins see it. Main thread only.
class App {
 public:
  virtual ~App() = default;

  virtual AppHandlePtr handle() = 0;
  virtual const AppContext& context() const = 0;
  // The windows' default icon from the context (empty when there is none).
  virtual IconRgba default_window_icon() const { return context().default_window_icon; }
  // The per-user configuration folder named after the application's identifier.
  virtual std::filesystem::path config_dir() const {
    return app_config_dir(context().config.identifier);
  }
  // Puts an icon into the notification area. The shell keeps it until the application ends.
  virtual Expected<void> create_tray(TrayIcon tray) = 0;
};

}  // namespace shell
