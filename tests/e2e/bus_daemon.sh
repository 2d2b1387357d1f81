#!/usr/bin/env bash
# Stands in for dbus-daemon under dbus-run-session: records the daemon's pid, then becomes it.
echo $$ >"$SNIPFOLD_E2E_PIDS/bus"
exec dbus-daemon "$@"
