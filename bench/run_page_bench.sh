#!/usr/bin/env bash
# The page's benchmarks in the real program (snipfold-e2e, the build WebDriver can attach to),
# inside the end-to-end environment of tests/e2e/run.sh: end-to-end intake into clips.db beside
# plain SQLite INSERTs (rate and latency), start-up with stored clips, kills while clips arrive,
# a burst of clips, the page's web process killed or stopped during bursts, more senders at
# once than the intake has connections, and what storing large clips leaves in memory. See README.md.
#
# Usage: bench/run_page_bench.sh [all|intake|startup|kill|burst|crash|stall|reload|exit|cap|large|stored]
# Settings (environment): ROUNDS=2 INTAKE_CLIPS=5000 INTAKE_CONNECTIONS=16
#   STARTUP_CLIPS=10000,100000 TARGET_RATIO=0.8 SNIPFOLD_BUILD_DIR=build
#   STARTUP_TIMEOUT=300 (seconds per start) SNIPFOLD_E2E_TIMEOUT=1800 (seconds for the whole run)
#   KILL_ROUNDS=20 KILL_CONNECTIONS=16 BURST_CLIPS=50000 BURST_CONNECTIONS=16 TARGET_PEAK=2
#   CRASH_ROUNDS=20 CRASH_CLIPS=1500 CRASH_CONNECTIONS=64 STALL_ROUNDS=2 STALL_SECONDS=40
#   STALL_CONNECTIONS=64 RELOAD_ROUNDS=10 RELOAD_CLIPS=1500 RELOAD_CONNECTIONS=64 RELOADS=2
#   EXIT_ROUNDS=10 EXIT_CONNECTIONS=64 LARGE_CLIPS=10000,100000 CARD_CLIPS=200 CARD_SPACING_MS=300
#   STORED_ROUNDS=7 STORED_CLIPS=60 STORED_CLIP_BYTES=1400000 STORED_CONNECTIONS=4
#   STORED_IDLE_SECONDS=10 TARGET_GROWTH=64
#   CAP_RUNS=600:3000,2000:4000 CAP_DESCRIPTOR_LIMIT=1024 CAP_ANSWER_TIMEOUT=60
set -euo pipefail
cd "$(dirname "$0")/.."

export PAGE_BENCH="${1:-all}"
case "$PAGE_BENCH" in
  all) files=(bench/page_bench.mjs bench/delivery_bench.mjs bench/cap_bench.mjs) ;;
  intake | startup | large) files=(bench/page_bench.mjs) ;;
  kill | burst | crash | stall | reload | exit) files=(bench/delivery_bench.mjs) ;;
  cap) files=(bench/cap_bench.mjs) ;;
  stored) files=(bench/stored_volume_bench.mjs) ;;
  *)
    echo "usage: $0 [all|intake|startup|kill|burst|crash|stall|reload|exit|cap|large|stored]" >&2
    exit 2
    ;;
esac
build_dir=$(scripts/build-dir.sh)

if [[ -f $build_dir/CMakeCache.txt ]]; then
  cmake --build "$build_dir" --parallel 4 --target snipfold-e2e clips_db_bench bare_window_bench \
    e2e_npm_packages \
    >/dev/null
else
  scripts/build.sh >/dev/null
fi

export SNIPFOLD_BENCH_DB_TOOL="$PWD/$build_dir/bench/clips_db_bench"
export SNIPFOLD_BENCH_BARE="$PWD/$build_dir/bench/bare_window_bench"
export SNIPFOLD_E2E_TIMEOUT="${SNIPFOLD_E2E_TIMEOUT:-1800}"
# Under Xvfb the page is drawn blank with WebKit's compositing on.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec tests/e2e/run.sh "$PWD/$build_dir/host/snipfold-e2e" "${files[@]}"
