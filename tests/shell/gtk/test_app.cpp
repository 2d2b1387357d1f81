/*
 * Test helpers for the GTK shell. They pump the GLib main context until a condition holds, and
 * build a test page together with its app context. They also collect the page's reports through a
 * command handler. `start_on_test_page` ties these together: it fills the assets first, because
 * the context keeps a pointer into their table, and it installs the reports before the builder
 * moves into the runner.
 */
#include "test_app.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "shell/gtk/page_runtime.hpp"

namespace shell::testing {

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source, so that a blocking iteration wakes up to look at the deadline.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  // `done()` is checked once more, so a condition met on the last iteration still counts as
  // success.
  return done();
}

TestAssets test_page_assets() {
  TestAssets assets;
  assets.add("/index.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title>
<script type="module" src="/assets/app.js"></script></head>
<body>
<a id="blank" href="https://example.invalid/blank" target="_blank">new window</a>
<a id="plain" href="https://example.invalid/plain">same window</a>
<a id="file" href="file:///etc/hostname" target="_blank">file</a>
<input id="field" value="field text">
</body></html>)");
  // `ipc` is the shell's page runtime, under a short name for the tests' scripts.
  std::string app = "window.ipc = window." + std::string(gtk::kPageRuntimeGlobal) + ";\n";
  // The first report is `ready` with the page's URL, which `start_on_test_page` waits for.
  app += R"(window.report = (value) => ipc.invoke('report', value);
window.report({ ready: location.href });
)";
  assets.add("/assets/app.js", app);
  assets.add("/data.json", R"({"served":true})");
  assets.add("/tool.sh", "#!/bin/sh\n");  // a type the view cannot show
  return assets;
}

AppContext test_context(const TestAssets& assets, const std::vector<std::string>& granted) {
  AppContext context;
  context.config.product_name = "shelltest";
  context.config.version = "0.0.1";
  context.config.identifier = "org.example.shelltest";
  WindowConfig window;
  window.label = "main";
  window.title = "Shell test";
  window.width = 640;
  window.height = 480;
  window.visible = false;
  context.config.windows.push_back(window);
  // The context keeps a pointer, not a copy, so `assets` must outlive whatever uses the context.
  context.assets = &assets.table();
  for (const auto& key : granted) {
    CommandGrant grant;
    grant.window_patterns = {"main"};
    // Each granted key allows only the window labelled `main`.
    context.access.granted_commands[key].push_back(grant);
  }
  // `file:` is not among the opener schemes allowed here.
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    context.access.plugin_scopes["opener"].allow.push_back(nlohmann::json{{"url", pattern}});
  }
  return context;
}

void Reports::install(AppBuilder& builder, CommandHandler next) {
  builder.invoke_handler([this, next](CommandCall& call) {
    // The report is stored under the mutex, then resolved with no value.
    if (call.name() == "report") {
      std::lock_guard lock(mutex_);
      reports_.push_back(call.args());
      call.resolve();
      return true;
    }
    if (call.name() == "echo") {
      call.resolve(call.args());
      return true;
    }
    // Returning false leaves the call to the handlers after this one.
    return next ? next(call) : false;
  });
}

// The copy is taken under the lock, so callers can read it while reports still arrive.
std::vector<nlohmann::json> Reports::all() {
  std::lock_guard lock(mutex_);
  return reports_;
}

// Answers the first report, in arrival order, that is an object with `key`. It answers JSON null
// if none comes within the default 30 seconds, which is why callers check `is_object` or
// `is_string`.
nlohmann::json Reports::wait_for_key(const std::string& key) {
  nlohmann::json found;
  wait_for([&] {
    std::lock_guard lock(mutex_);
    for (const auto& report : reports_) {
      if (report.is_object() && report.contains(key)) {
        found = report[key];
        return true;
      }
    }
    return false;
  });
  return found;
}

void run_script(gtk::WebviewWindow& window, const std::string& script) {
  // The result and any errors are discarded, so callers learn the outcome only through reports.
  webkit_web_view_evaluate_javascript(window.web_view(), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::unique_ptr<TestPageShell> start_on_test_page() {
  auto shell = std::make_unique<TestPageShell>();
  shell->assets = test_page_assets();
  AppBuilder builder;
  shell->reports.install(builder);
  shell->runner =
      std::make_unique<gtk::AppRunner>(std::move(builder), test_context(shell->assets, {}));
  if (Expected<void> started = shell->runner->start(); !started.has_value()) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return nullptr;
  }
  // A missing or non-string `ready` report also answers null, but nothing is printed.
  if (!shell->reports.wait_for_key("ready").is_string()) return nullptr;
  return shell;
}

}  // namespace shell::testing
