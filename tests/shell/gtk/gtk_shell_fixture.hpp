#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/app_runner.hpp"
#include "test_app.hpp"

namespace shell::testing {

// The commands that the test page's window is granted.
inline const std::vector<std::string> kGrants = {
    "plugin:event|listen",      "plugin:event|unlisten",  "plugin:window|is_visible",
    "plugin:window|is_focused", "plugin:opener|open_url", "plugin:sql|load",
    "plugin:sql|execute",       "plugin:sql|select"};

// The shell on its test page in the real webview, for the tests of its parts: started with the
// grants above, it collects the test page's reports, and makes a tray where a test asks for one.
class GtkShell : public ::testing::Test {
 protected:
  void start(AppBuilder builder = {}, CommandHandler extra = nullptr) {
    reports_.install(builder, std::move(extra));
    runner_ = std::make_unique<gtk::AppRunner>(std::move(builder),
                                               testing::test_context(assets_, kGrants));
    Expected<void> started = runner_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(reports_.wait_for_key("ready").is_string()) << "the test page did not load";
  }

  // Starts the shell with one tray icon of the given picture and the menu "toggle", "quit"; its
  // icon and menu events are noted in icon_events_ and menu_events_.
  void start_with_tray(int width, int height, std::vector<std::uint8_t> rgba) {
    AppBuilder builder;
    builder.setup([this, width, height, rgba = std::move(rgba)](App& app) {
      TrayIcon tray;
      tray.picture.width = width;
      tray.picture.height = height;
      tray.picture.rgba = rgba;
      tray.menu = {{"toggle", "表示 / 非表示 ウィンドウ", true}, {"quit", "終了", true}};
      tray.on_icon_event = [this](AppHandle&, const TrayIconEvent& event) {
        icon_events_.push_back(event);
      };
      tray.on_menu_event = [this](AppHandle&, const std::string& id) {
        menu_events_.push_back(id);
      };
      return app.create_tray(std::move(tray));
    });
    start(std::move(builder));
  }

  // A builder whose window listener cancels every close request and hides the window instead.
  static AppBuilder hiding_on_close() {
    AppBuilder builder;
    builder.on_window_event([](Window& window, WindowEvent& event) {
      if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
      event.prevent_close();
      ASSERT_TRUE(window.hide().has_value());
    });
    return builder;
  }

  gtk::WebviewWindow& main_window() { return *runner_->find_window("main"); }
  void script(const std::string& code) { testing::run_script(main_window(), code); }

  testing::TestAssets assets_ = testing::test_page_assets();
  std::vector<TrayIconEvent> icon_events_;
  std::vector<std::string> menu_events_;
  testing::Reports reports_;
  std::unique_ptr<gtk::AppRunner> runner_;
};

}  // namespace shell::testing
