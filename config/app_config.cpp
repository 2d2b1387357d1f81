#include "config/app_config.hpp"

namespace config {

shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = "main";
  window.title = "Snipfold";
  window.width = 1000;
  window.height = 800;
  // The tray or an arriving clip shows it; the page loads while it is still hidden.
  window.visible = false;
  return window;
}

}  // namespace config
