#!/usr/bin/env bash
# Prints the folder that scripts/build.sh builds the CMake preset $SNIPFOLD_PRESET (default:
# "default") in: $SNIPFOLD_BUILD_DIR when it is set, else the preset's own binary folder
# (CMakePresets.json), build/ for "default" and build-<name>/ for every other preset, so that
# presets with different settings never rebuild each other's files.
set -euo pipefail

preset="${SNIPFOLD_PRESET:-default}"
if [[ -n "${SNIPFOLD_BUILD_DIR:-}" ]]; then
  echo "$SNIPFOLD_BUILD_DIR"
elif [[ "$preset" == default ]]; then
  echo build
else
  echo "build-$preset"
fi
