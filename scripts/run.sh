#!/usr/bin/env bash
# Installs what is missing, builds Snipfold and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
exec "${SNIPFOLD_BUILD_DIR:-build}/host/snipfold"
