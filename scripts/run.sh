#!/usr/bin/env bash
# Installs what is missing, builds Snipfold and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
exec "$(scripts/build-dir.sh)/host/snipfold"
