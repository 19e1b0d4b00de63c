#!/usr/bin/env bash
# The README's Wine recipe, as written there, in prefixes made under an
# English and under a Japanese locale: the menu's Japanese titles are drawn,
# whichever locale Wine runs under afterwards.  (Wine resets its font links
# when the locale's code page changes, so a recipe that adds a font link
# works only until the user switches locale.)
#
#   xvfb-run -a tests/app/win32_fonts.sh BUILD-DIR README.md
set -euo pipefail
build=$1 readme=$2
recipe=$(grep -E "^WINEPREFIX=[^ ]+ wine reg add 'HKCU.*Fonts.*Replacements'" "$readme" |
  sed -E 's/^WINEPREFIX=[^ ]+ //')
[ "$(wc -l <<<"$recipe")" = 1 ] || { echo "no one-line font recipe in $readme" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
helper="$build/win32_helper.exe"
status=0
glyphs() {  # locale expectation
  local got=0
  LANG=$1 LC_ALL= wine "$helper" menuglyphs >"$work/out" 2>&1 || got=$?
  if [ "$got" != "$2" ]; then
    echo "prefix made under $made, run under $1: status $got, expected $2: $(cat "$work/out")" >&2
    status=1
  fi
}
for made in C.UTF-8 ja_JP.UTF-8; do
  export WINEPREFIX="$work/$made"
  LANG=$made LC_ALL= wineboot -i >/dev/null 2>&1
  # Without the recipe an English Wine draws boxes: the check can fail.
  [ "$made" = C.UTF-8 ] && glyphs C.UTF-8 1
  (export LANG=$made LC_ALL=; eval "$recipe") >/dev/null 2>&1
  for run in ja_JP.UTF-8 C.UTF-8 ja_JP.UTF-8; do glyphs "$run" 0; done
  wineserver -w
done
exit $status
