#!/usr/bin/env bash
# Configures and builds the project with the CMake preset $SNIPFOLD_PRESET (default: "default")
# in the folder scripts/build-dir.sh names: the preset's own, or $SNIPFOLD_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${SNIPFOLD_PRESET:-default}"
build_dir="$(scripts/build-dir.sh)"
cmake --preset "$preset" -B "$build_dir" "$@"
# A build preset always builds in its configure preset's folder, which -B cannot move, so the
# build step names the folder itself; everything it needs was set when configuring.
cmake --build "$build_dir" --parallel "$(nproc)"
