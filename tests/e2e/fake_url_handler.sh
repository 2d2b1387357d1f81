#!/usr/bin/env bash
# The default handler for http, https and mailto addresses during the end-to-end tests:
# appends each address it is asked to open to the file the runner names, one a line.
for address in "$@"; do
  printf '%s\n' "$address" >>"$SNIPFOLD_E2E_OPENED"
done
