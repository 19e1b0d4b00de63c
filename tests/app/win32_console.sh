#!/usr/bin/env bash
# nomvex.com as cmd meets it, under Wine: a typed `nomvex` runs in the
# console, with the console's standard handles (redirections included), and
# %ERRORLEVEL% is the program's status; without arguments, or for
# --annotate-dialog, it starts the window and returns at once.
#
#   xvfb-run -a tests/app/win32_console.sh BUILD_DIR
#
# BUILD_DIR holds nomvex.exe, nomvex.com and Nomvex.dat; WINEPREFIX names
# the Wine prefix to use.
set -euo pipefail
build=$(realpath "$1")
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "win32_console: $*" >&2; exit 1; }
sj() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
# Runs a cmd line in the scratch folder, as typed at its prompt, and then
# shows %ERRORLEVEL%.  (From a batch file: Wine quotes a command line handed
# to it with \" escapes that cmd does not read.)
in_cmd() {
  printf '@echo off\r\n%s\r\necho status=%%ERRORLEVEL%%\r\n' "$1" >"$work/line.bat"
  (cd "$work" && wine cmd /c line.bat 2>&1 | tr -d '\r') || true
}

cp "$build/nomvex.exe" "$build/nomvex.com" "$build/Nomvex.dat" "$work/"

# The command line: output through, status to %ERRORLEVEL%.
out=$(in_cmd 'nomvex --bogus')
[[ $out == *"unknown option --bogus"* && $out == *"status=64"* ]] || fail "a bad option: $out"
out=$(in_cmd 'nomvex --version')
[[ $out == "nomvex 1."*"status=0" ]] || fail "--version: $out"
# Arguments as typed, quotes and blanks included; one file annotated in place.
sj $'山田,090-1234-5678\r\n' >"$work/a b.csv"
out=$(in_cmd 'nomvex "a b.csv"')
[[ $out == *"status=0" ]] || fail "in place: $out"
cmp -s "$work/a b.csv" <(sj $'山田,090-1234-5678,au,全国\r\n') || fail "a b.csv: $(od -c "$work/a b.csv" | head -3)"
# Standard input and output redirected by cmd reach nomvex.exe.
sj $'鈴木,080-1234-5678\r\n' >"$work/in.csv"
out=$(in_cmd 'nomvex - - < in.csv > out.csv')
[[ $out == *"status=0" ]] || fail "- -: $out"
grep -qaF "$(sj '鈴木,080-1234-5678,')" "$work/out.csv" || fail "out.csv: $(od -c "$work/out.csv" | head -3)"
# A failure's status comes back too.
out=$(in_cmd 'nomvex missing.csv out2.csv')
[[ $out != *"status=0" && $out == *"status="* ]] || fail "a missing file: $out"

# No arguments: the window opens, and cmd has its prompt back at once.
# (Into a file: the window's process keeps Wine's end of a pipe open.)
printf '@echo off\r\nnomvex\r\necho status=%%ERRORLEVEL%%\r\n' >"$work/line.bat"
(cd "$work" && timeout 30 wine cmd /c line.bat >"$work/window.out" 2>&1) ||
  fail "no arguments: cmd waited for the window"
out=$(tr -d '\r' <"$work/window.out")
[[ $out == *"status=0" ]] || fail "no arguments: $out"
end=$((SECONDS + 60))
until xdotool search --name '^Nomvex$' >/dev/null 2>&1; do
  ((SECONDS < end)) || fail "no arguments: no window titled Nomvex"
  sleep 0.2
done
echo "win32_console: nomvex.com runs the command line and waits, and starts the window at once"
