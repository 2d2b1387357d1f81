// Measures the page-to-host round trip: the test page makes 1,000 sequential calls of a
// command that answers at once, and the time per call is printed. Run it on a display, e.g.
//   tests/shell/gtk/with_display.sh build/bench/shell_ipc_roundtrip_bench

#include <cstdio>

#include "test_app.hpp"

int main() {
  auto shell = shell::testing::start_on_test_page();
  if (!shell) return 1;
  shell::testing::run_script(*shell->runner->find_window("main"), R"((async () => {
    for (let i = 0; i < 100; ++i) await ipc.invoke('echo', { i });  // warm-up
    const runs = [];
    for (let run = 0; run < 5; ++run) {
      const start = performance.now();
      for (let i = 0; i < 1000; ++i) await ipc.invoke('echo', { i });
      runs.push(performance.now() - start);
    }
    report({ runs });
  })())");
  const nlohmann::json runs = shell->reports.wait_for_key("runs");
  if (!runs.is_array()) return 1;
  for (const auto& ms : runs) {
    std::printf("1000 sequential calls: %.1f ms (%.1f us per call)\n", ms.get<double>(),
                ms.get<double>());
  }
  return 0;
}
