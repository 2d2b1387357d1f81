#!/usr/bin/env bash
# Runs scripts/install-deps.sh against a fake `node` of each version below, on a PATH where every
# Debian package counts as installed and apt-get must not be called, and checks that it stops
# with one line naming both versions exactly when Node.js is older than 18.18.
#   install_deps_node_test.sh <install-deps.sh> <scratch folder>
set -uo pipefail
script="$1"
scratch="$2"

# version given by `node --version` ("" for no node at all) | expected exit code
cases=(
  "v16.20.2|1"
  "v18.17.1|1"
  "v17.99.0|1"
  "|1"
  "v18.18.0|0"
  "v18.20.4|0"
  "v19.0.0|0"
  "v20.19.0|0"
)

rm -rf "$scratch" && mkdir -p "$scratch/bin"
ln -s "$(command -v grep)" "$scratch/bin/grep"
printf '#!/bin/sh\necho "install ok installed"\n' >"$scratch/bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >&2\nexit 99\n' >"$scratch/bin/apt-get"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/npm"
chmod +x "$scratch/bin/"*

failures=0
for case in "${cases[@]}"; do
  version="${case%|*}"
  expected="${case#*|}"
  rm -f "$scratch/bin/node"
  if [[ -n "$version" ]]; then
    printf '#!/bin/sh\necho %s\n' "$version" >"$scratch/bin/node"
    chmod +x "$scratch/bin/node"
  fi

  stderr="$(PATH="$scratch/bin" "$BASH" "$script" 2>&1 >/dev/null)"
  status=$?

  wanted_stderr=""
  if ((expected)); then
    wanted_stderr="The page's build and tests need Node.js 18.18 or newer; found ${version:-none}."
  fi
  if [[ "$status" != "$expected" || "$stderr" != "$wanted_stderr" ]]; then
    echo "node '${version}': exit $status (wanted $expected), stderr: '$stderr'"
    failures=$((failures + 1))
  fi
done

((failures == 0)) && echo "every Node.js version is judged as expected"
exit $((failures > 0))
