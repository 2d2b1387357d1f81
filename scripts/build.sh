#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $SNIPFOLD_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${SNIPFOLD_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
