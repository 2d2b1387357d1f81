// A bare window for the page benchmarks to compare the program with: the shell with one hidden
// window on the test page and nothing else. Prints "ready" once the page's script has run, then
// runs until it is ended by a signal. Run it on a display; bench/page_bench.mjs starts it.

#include <cstdio>

#include "test_app.hpp"

int main() {
  auto shell = shell::testing::start_on_test_page();
  if (!shell) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
