/*
 * Death tests of gtk::run and gtk::AppRunner that run the shell on its test page inside a child
 * process and check how the process ends. The three tests cover an exit called from a detached
 * thread, which must end the process with that code; a tray menu item whose handler exits, which
 * ends run() with its code and removes the tray; and a setup hook that fails, which must end with
 * code 101 and print the hook's message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "gtk_shell_fixture.hpp"

namespace shell {
namespace {

using testing::kGrants;

// Runs the shell on its test page with `setup` as gtk::run does in a program, which ends the
// process; for death tests.
void run_with_setup(std::function<Expected<void>(App&)> setup) {
  testing::TestAssets assets = testing::test_page_assets();
  AppBuilder builder;
  builder.setup(std::move(setup));
  gtk::run(std::move(builder), testing::test_context(assets, kGrants));
}

TEST(GtkShellRun, ExitFromAnyThreadEndsTheProcessWithItsCode) {
  // The "threadsafe" style re-executes the test binary for the death test, so the child starts GTK
  // from a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_setup([](App& app) {
                // The detached thread calls exit on the handle while the loop runs, and the
                // expected exit code 7 is the one passed here.
                std::thread([handle = app.handle()] { handle->exit(7); }).detach();
                return Expected<void>{};
              }),
              ::testing::ExitedWithCode(7), "");
}

TEST(GtkShellRun, QuitFromTheTrayMenuEndsTheLoopWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TestAssets assets = testing::test_page_assets();
  EXPECT_EXIT(
      {
        AppBuilder builder;
        builder.setup([](App& app) {
          const std::uint8_t pixel[] = {0, 0, 0, 255};
          TrayIcon tray;
          tray.picture = {pixel, 1, 1};
          tray.menu = {{"quit", "終了", true}};
          tray.on_menu_event = [](AppHandle& handle, const std::string&) { handle.exit(0); };
          return app.create_tray(std::move(tray));
        });
        gtk::AppRunner runner(std::move(builder), testing::test_context(assets, kGrants));
        if (!runner.start().has_value()) _exit(50);
        GList* items = gtk_container_get_children(GTK_CONTAINER(runner.trays().front()->menu()));
        gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
        g_list_free(items);
        const int code = runner.run();
        _exit(runner.trays().empty() ? code : 51);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GtkShellRun, FailingSetupEndsTheProcessWith101AndAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_setup([](App& app) {
                TrayIcon broken;  // no picture
                return app.create_tray(std::move(broken));
              }),
              ::testing::ExitedWithCode(101), "setup hook failed: the tray icon's picture");
}

}  // namespace
}  // namespace shell
