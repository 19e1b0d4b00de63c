#!/usr/bin/env bash
# Runs the window tests offscreen, every test function but those that need
# an X server (names ending in AtX), which the runs at X take.
#   offscreen.sh WINDOW-TESTS
set -euo pipefail
mapfile -t functions < <("$1" -functions | sed -n 's/()$//p' | grep -v 'AtX$')
[ "${#functions[@]}" -gt 0 ] || { echo "offscreen.sh: no test functions listed" >&2; exit 1; }
exec "$1" "${functions[@]}"
