#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with a tray host (trayer) and its own session
# bus, with HOME and the XDG folders inside a temporary folder, and cleans all of it up.
set -euo pipefail

# A mount namespace with a private /tmp/.X11-unix keeps the command's X clients on this
# display, never on the display of a run beside it. Where none can be made, it runs as it is.
if [[ -z "${SNIPFOLD_DISPLAY_ISOLATED:-}" ]] && unshare --mount true 2>/dev/null; then
  export SNIPFOLD_DISPLAY_ISOLATED=1
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  exec unshare --mount -- bash -c \
    'mount -t tmpfs -o mode=1777 snipfold-x11 /tmp/.X11-unix && exec "$0" "$@"' "$0" "$@"
fi

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  # A web process of the command may still be finishing; it must not fail the run.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../support/private_home.sh" "$work"
export MESA_SHADER_CACHE_DISABLE=true

# Xvfb writes the display number it picked to the descriptor given with -displayfd.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 1 200); do
  [[ -s "$work/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The tray host and the command share the session bus; both end with the session.
status=0
dbus-run-session -- bash -c '
  trayer --edge top --align right --widthtype request --height 32 --transparent false \
    >"$0/trayer.log" 2>&1 &
  tray_pid=$!
  status=0
  "$@" || status=$?
  kill "$tray_pid" 2>/dev/null || true
  wait "$tray_pid" 2>/dev/null || true
  exit "$status"
' "$work" "$@" || status=$?
exit "$status"
