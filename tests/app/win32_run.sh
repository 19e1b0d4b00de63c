#!/usr/bin/env bash
# Runs a Windows test program under Wine on the X server xvfb-run started,
# with a window manager, as a user's desktop has one, and the font link
# the window needs for Japanese menus.
#
#   xvfb-run -a tests/app/win32_run.sh PROGRAM.exe [ARGUMENTS]
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null 2>&1
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 1
wine "$@"
