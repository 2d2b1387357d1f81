// A bare window for the page benchmarks to compare the program with: the shell with one hidden
// window on the test page and nothing else. Prints "ready" once the page's script has run, then
// runs until it is ended by a signal. Run it on a display; bench/page_bench.mjs starts it.

#include <cstdio>

#include "test_app.hpp"

int main() {
  using namespace shell;
  testing::TestAssets assets = testing::test_page_assets();
  testing::Reports reports;
  AppBuilder builder;
  reports.install(builder);
  gtk::AppRunner runner(std::move(builder), testing::test_context(assets, {}));
  if (Status started = runner.start(); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  if (!reports.wait_for_key("ready").is_string()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
