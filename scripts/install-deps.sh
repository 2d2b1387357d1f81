#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Snipfold need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libsqlite3-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev libdbusmenu-gtk3-dev libx11-dev
  libglib2.0-dev libgtk-3-bin
  googletest libgtest-dev libgmock-dev
  xvfb xauth trayer dbus dbus-x11 webkit2gtk-driver xdotool x11-utils python3-xlib python3-gi iproute2
  wrk nginx-light curl
  fonts-noto-color-emoji fonts-noto-cjk
  libxml2-dev imagemagick icoutils icnsutils librsvg2-bin binutils-mingw-w64-x86-64
)

# The machine may already carry Node.js with its own npm; Debian's are the fallback.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build and tests (Vite 6, Vitest 3, ESLint 9) need Node.js 18.18 or newer, which
# Debian 12's own package is; with an older one they fail with errors that do not say so.
required_node=18.18
found_node="$(node --version 2>/dev/null || true)"
if [[ ! "$found_node" =~ ^v([0-9]+)\.([0-9]+)\. ]] ||
  ((BASH_REMATCH[1] < ${required_node%.*} ||
    (BASH_REMATCH[1] == ${required_node%.*} && BASH_REMATCH[2] < ${required_node#*.}))); then
  echo "The page's build and tests need Node.js ${required_node} or newer; found ${found_node:-none}." >&2
  exit 1
fi
