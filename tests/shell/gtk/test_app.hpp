#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/core/app_builder.hpp"
#include "shell/core/app_context.hpp"
#include "shell/gtk/app_runner.hpp"
#include "tests/shell/assets/test_assets.hpp"

namespace shell::testing {

// Runs the main context until `done` holds or the deadline passes; answers `done()`.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// A context with one window "main" (hidden) whose page is the test page, and the grants of
// a single-window application for `granted` keys.
AppContext test_context(const TestAssets& assets, const std::vector<std::string>& granted);

// The test page: reports "ready" once its module script ran. Its reports (the arguments of
// the application command "report") are collected by the command handler that
// `with_reports` installs.
TestAssets test_page_assets();

class Reports {
 public:
  // Installs a command handler that collects "report" calls and answers "echo" with its
  // arguments; other commands are left to `next`.
  void install(AppBuilder& builder, CommandHandler next = nullptr);
  std::vector<nlohmann::json> all();
  // Waits for a report that has `key`, and answers it.
  nlohmann::json wait_for_key(const std::string& key);

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> reports_;
};

// The shell with the one hidden window on the test page, its reports installed and no grants:
// what the benchmark programs run.
struct TestPageShell {
  TestAssets assets;
  Reports reports;
  std::unique_ptr<gtk::AppRunner> runner;  // declared last: goes first
};

// Starts a TestPageShell and waits until the page's script has run. Prints why and answers null
// when it could not start.
std::unique_ptr<TestPageShell> start_on_test_page();

// Runs `script` in the page of the window.
void run_script(gtk::WebviewWindow& window, const std::string& script);

}  // namespace shell::testing
