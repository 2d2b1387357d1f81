#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, with the CMake preset
# $SNIPFOLD_PRESET (default: "ci", which turns compiler warnings into errors) in its own folder
# (build-ci/ for "ci") or $SNIPFOLD_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
export SNIPFOLD_PRESET="${SNIPFOLD_PRESET:-ci}"

scripts/install-deps.sh
# The C++ as .clang-format says, before the build: a drift fails at once, with the file names.
scripts/check-format.sh
scripts/build.sh
ctest --preset "$SNIPFOLD_PRESET" --test-dir "$(scripts/build-dir.sh)" --parallel "$(nproc)"

# The page's own tests (Vitest); the build above has installed its npm packages.
(cd webapp && npm test)
