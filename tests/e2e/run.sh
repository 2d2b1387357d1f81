#!/usr/bin/env bash
# Runs the end-to-end suite against the automation-enabled executable given as $1.
#
# Everything runs on a private X display (Xvfb) with a tray host (trayer) and a private
# session bus (dbus-run-session); HOME and every XDG folder point into a temporary folder, where
# a fake handler for http, https and mailto addresses writes what it is asked to open. Every
# process started here or by the tests is recorded by pid and ended on the way out, failure or
# not: the programs under test first, then the bus, the display and the tray host.
#
# Exits 77 (skipped) when the executable has not been built.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
app="${1:-}"
shift || true
# Further arguments name test files to run instead of all of them.
tests=()
for file in "$@"; do tests+=("$(realpath "$file")"); done
suite_timeout="${SNIPFOLD_E2E_TIMEOUT:-600}"

if [[ -z "$app" || ! -x "$app" ]]; then
  echo "SKIP: the automation-enabled executable '${app:-<none>}' has not been built"
  exit 77
fi
app="$(realpath "$app")"

# The program always listens on 127.0.0.1:1234. In a network namespace of its own, with only a
# loopback interface, the suite neither meets nor disturbs another program on that port, and
# none of its traffic can leave the machine. A mount namespace with a private /tmp/.X11-unix
# keeps every X client of the suite (GTK, xdotool, python-xlib, which connects only through
# that folder's socket) on this run's display, never on the display of a run beside it. Where
# no namespaces can be made, it runs as it is.
if [[ -z "${SNIPFOLD_E2E_ISOLATED:-}" ]] && unshare --net --mount true 2>/dev/null; then
  export SNIPFOLD_E2E_ISOLATED=1
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  exec unshare --net --mount -- bash -c \
    'ip link set lo up && mount -t tmpfs -o mode=1777 snipfold-x11 /tmp/.X11-unix && exec "$0" "$@"' \
    "$0" "$app" "$@"
fi
[[ -n "${SNIPFOLD_E2E_ISOLATED:-}" ]] ||
  echo "note: running in the machine's own network namespace and /tmp/.X11-unix"
for tool in Xvfb trayer dbus-run-session dbus-daemon xdotool xprop WebKitWebDriver node /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh installs it)"; exit 1; }
done
if [[ ! -d "$here/node_modules/selenium-webdriver" ]]; then
  echo "missing npm packages in $here (the build installs them)"
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/snipfold-e2e.XXXXXX")"
pids_dir="$scratch/pids"
mkdir -p "$pids_dir"

xvfb_pid=""
trayer_pid=""
session_pid=""

kill_and_wait() {
  local pid="$1"
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # Programs the tests started (the app under test, WebKitWebDriver) that are still running.
  for file in "$pids_dir"/proc-*; do
    [[ -e "$file" ]] && kill_and_wait "$(cat "$file")"
  done
  kill_and_wait "$session_pid"
  [[ -e "$pids_dir/bus" ]] && kill_and_wait "$(cat "$pids_dir/bus")"
  kill_and_wait "$xvfb_pid"
  kill_and_wait "$trayer_pid"
  if [[ $status -ne 0 && -n "${SNIPFOLD_E2E_KEEP:-}" ]]; then
    echo "kept $scratch"
  else
    rm -rf "$scratch"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A home of its own for everything the program and its helpers start.
source "$(dirname "${BASH_SOURCE[0]}")/../support/private_home.sh" "$scratch"
# WebKit's accelerated compositing has no working path on Xvfb: the page would stay blank.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# The fake default handler for web and mail addresses.
export SNIPFOLD_E2E_OPENED="$scratch/opened-urls"
: >"$SNIPFOLD_E2E_OPENED"
cat >"$XDG_DATA_HOME/applications/snipfold-e2e-url-handler.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Snipfold e2e URL handler
Exec=$here/fake_url_handler.sh %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<MIMEAPPS
[Default Applications]
x-scheme-handler/http=snipfold-e2e-url-handler.desktop
x-scheme-handler/https=snipfold-e2e-url-handler.desktop
x-scheme-handler/mailto=snipfold-e2e-url-handler.desktop
MIMEAPPS

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
exec 3>"$scratch/display"
# Screen 1 has no tray host: a program there finds no XEmbed notification area.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -screen 1 640x480x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log"; exit 1; }
  sleep 0.1
done
[[ -s "$scratch/display" ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >"$scratch/trayer.log" 2>&1 &
trayer_pid=$!
# The tray host owns the tray selection of screen 0 once it is ready to embed icons.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTED >/dev/null 2>&1 &&
    xdotool search --classname '^panel$' >/dev/null 2>&1 && break
  sleep 0.1
done

export SNIPFOLD_E2E_APP="$app"
export SNIPFOLD_E2E_PIDS="$pids_dir"
export SNIPFOLD_E2E_SCRATCH="$scratch"

cd "$here"
((${#tests[@]})) || tests=("$here"/*.test.mjs)
# The bus daemon is started through a wrapper that records its pid, so that it can be ended
# by pid should the session outlive its test run.
set +e
timeout --kill-after=10 "$suite_timeout" \
  dbus-run-session --dbus-daemon="$here/bus_daemon.sh" -- \
  node --test --test-concurrency=1 --test-reporter=spec "${tests[@]}" &
session_pid=$!
wait "$session_pid"
status=$?
session_pid=""
set -e
exit "$status"
