#!/usr/bin/env bash
# The zip as a Windows user unpacks it: the two programs, the tables, the
# example settings, the README and the licences as text Notepad shows (CR
# LF); the programs carry their icon, version information and manifest.
#
#   tests/app/win32_zip.sh ZIP
set -euo pipefail
zip=$(realpath "$1")
fail() { echo "win32_zip: $*" >&2; exit 1; }
[[ -f $zip ]] || fail "$zip missing (cmake --build --preset windows --target zip)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
listed=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[[ $listed == "LICENSE.txt NOTICE.txt Nomvex.dat NomvexKinds.dat README.txt nomvex.com nomvex.exe sstp.ini " ]] ||
  fail "contents: $listed"
for text in README.txt LICENSE.txt NOTICE.txt; do
  ! grep -q $'[^\r]$' "$text" || fail "$text has a line without CR LF"
done
grep -q 'Apache License' LICENSE.txt || fail "LICENSE.txt is not the licence"
grep -q 'libphonenumber' NOTICE.txt || fail "NOTICE.txt does not name the table's source"
grep -q '%APPDATA%' README.txt || fail "README.txt does not say where sstp.ini goes"
for program in nomvex.exe nomvex.com; do
  rc=$(x86_64-w64-mingw32-windres -i "$program" -O rc)
  for want in RT_GROUP_ICON '"CompanyName"' '"LegalCopyright", "Copyright' '"FileDescription", "Nomvex'; do
    grep -qF "$want" <<<"$rc" || fail "$program: no $want in its resources"
  done
done
grep -qF 'PerMonitorV2' <(x86_64-w64-mingw32-windres -i nomvex.exe -O rc) ||
  fail "nomvex.exe: its manifest declares no per-monitor DPI awareness"
echo "win32_zip: contents, text files and resources as expected"
