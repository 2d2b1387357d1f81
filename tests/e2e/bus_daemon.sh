#!/usr/bin/env bash
# Stands in for dbus-daemon under dbus-run-session: records the daemon's pid, then becomes it.
# The daemon's messages, and those of the services it starts, go to a log in the scratch folder.
echo $$ >"$SNIPFOLD_E2E_PIDS/bus"
exec dbus-daemon "$@" 2>>"$SNIPFOLD_E2E_SCRATCH/bus.log"
