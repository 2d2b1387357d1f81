#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
ctest --test-dir "${SNIPFOLD_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"

# The page's own tests (Vitest); the build above has installed its npm packages.
(cd webapp && npm test)
