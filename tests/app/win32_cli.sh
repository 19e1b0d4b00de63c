#!/usr/bin/env bash
# The Windows command line as Windows users meet it, under Wine: a file held
# open as Excel holds it, a read-only file, output redirected to a file,
# started with no console at all, and a Japanese display language.
#
#   tests/app/win32_cli.sh BUILD_DIR
#
# BUILD_DIR holds nomvex.exe and win32_helper.exe; WINEPREFIX names the
# Wine prefix to use.  Wine takes its display language and its code pages
# from LANG.
set -euo pipefail
build=$(realpath "$1")
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
cleanup() {
  touch "$work/stop"
  wait || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "win32_cli: $*" >&2; exit 1; }
within() {  # SECONDS COMMAND...: until the command succeeds
  local end=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < end)) || return 1; sleep 0.2; done
}
sj() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
has() { grep -qaF -- "$2" "$1"; }  # FILE TEXT
ja() { LC_ALL= LC_CTYPE= LC_MESSAGES= LANG=ja_JP.UTF-8 "$@"; }
en() { LC_ALL= LC_CTYPE= LC_MESSAGES= LANG=en_US.UTF-8 "$@"; }
nomvex() { (cd "$work" && wine ./nomvex.exe "$@"); }

cp "$build/nomvex.exe" "$build/win32_helper.exe" "$work/"
# A key byte "A" keeps a line's text as it is.
sj $'AVERSION=test 1\nAHDR=x\nA0901234=DoCoMo 関東\n' >"$work/Nomvex.dat"
original=$(sj $'山田,090-1234-5678\r\n'; echo x)
annotated=$(sj $'山田,090-1234-5678,DoCoMo,関東\r\n'; echo x)
content() { cat "$work/$1"; echo x; }
leftovers() { (cd "$work" && ls -A | grep -v -e '^nomvex.exe$' -e '^win32_helper.exe$' \
  -e '^Nomvex.dat$' -e '^list.csv$' -e '^err.txt$' -e '^out.txt$' -e '^list.csv.bak$' \
  -e '^ready$' -e '^stop$') || true; }

# 1. A file held open as Excel holds it: refused with status 6 and the
# reason, nothing left beside it; once let go, a second run annotates.
printf '%s' "${original%x}" >"$work/list.csv"
(cd "$work" && exec wine ./win32_helper.exe hold list.csv ready stop) &
within 60 test -e "$work/ready" || fail "the helper did not take the file"
status=0
ja nomvex list.csv 2>"$work/err.txt" || status=$?
[[ $status == 6 ]] || fail "held: status $status: $(iconv -f CP932 -t UTF-8 "$work/err.txt")"
has "$work/err.txt" "$(sj 'list.csv: バックアップファイルを作成できませんでした。 (ほかのプログラムが開いています)')" ||
  fail "held: $(iconv -f CP932 -t UTF-8 "$work/err.txt")"
[[ ! -e $work/list.csv.bak ]] || fail "held: list.csv.bak left behind"
[[ -z $(leftovers) ]] || fail "held: left behind: $(leftovers)"
[[ $(content list.csv) == "$original" ]] || fail "held: list.csv changed"
touch "$work/stop"
wait
rm -f "$work/ready" "$work/stop"
# Wine's server lets the holder's handle go a moment after the holder has
# exited: until then a run is refused as before, without a trace.
within 20 nomvex list.csv 2>"$work/err.txt" ||
  fail "after the file was let go: $(iconv -f CP932 -t UTF-8 "$work/err.txt")"
[[ $(content list.csv) == "$annotated" ]] || fail "second run: list.csv: $(od -c "$work/list.csv")"
[[ $(content list.csv.bak) == "$original" ]] || fail "second run: list.csv.bak"

# A read-only file is annotated, as in a folder the user may write on
# Linux; the annotation and the backup stay read-only.  (Wine keeps the
# attribute as the file's lack of write permission.)
rm -f "$work/list.csv.bak"
printf '%s' "${original%x}" >"$work/list.csv"
chmod a-w "$work/list.csv"
nomvex list.csv 2>"$work/err.txt" || fail "read-only: status $?: $(cat "$work/err.txt")"
[[ $(content list.csv) == "$annotated" ]] || fail "read-only: list.csv not annotated"
[[ $(content list.csv.bak) == "$original" ]] || fail "read-only: list.csv.bak"
[[ $(stat -c %A "$work/list.csv") != *w* ]] ||
  fail "read-only: list.csv lost its read-only attribute: $(stat -c %A "$work/list.csv")"
[[ $(stat -c %A "$work/list.csv.bak") != *w* ]] || fail "read-only: list.csv.bak is writable"
[[ -z $(leftovers) ]] || fail "read-only: left behind: $(leftovers)"
chmod u+w "$work/list.csv" "$work/list.csv.bak"
rm -f "$work/list.csv.bak"

# 2. Output to a file is in the code page and ends its lines with CR LF, as
# Windows programs write: Shift-JIS under a Japanese Windows.
status=0
ja nomvex missing.csv out.csv 2>"$work/err.txt" || status=$?
[[ $status == 1 ]] || fail "missing: status $status"
has "$work/err.txt" "$(sj 'missing.csv: ファイルをロードできませんでした。 (ファイルまたはフォルダーが見つかりません)')"$'\r' ||
  fail "missing: stderr: $(od -c "$work/err.txt" | head)"
ja nomvex --version >"$work/out.txt"
[[ $(content out.txt) == "nomvex "[0-9.]*$'\r\n'"$(sj 'データ : test 1')"$'\r\n'"$(sj '番号表 : ')"*$'\r\nx' ]] ||
  fail "--version: $(od -c "$work/out.txt" | head)"

# 3. The help in the user's display language, with Windows' words for where
# the table lies and what stops a run.
ja nomvex --help >"$work/out.txt"
has "$work/out.txt" "$(sj '番号表 Nomvex.dat はプログラムと同じフォルダーから読み込みます。')"$'\r' ||
  fail "Japanese help: $(iconv -f CP932 -t UTF-8 "$work/out.txt" | head)"
has "$work/out.txt" "$(sj '130 Ctrl+C か Ctrl+Break で中断')" || fail "Japanese help: no Ctrl+C"
en nomvex --help >"$work/out.txt"
has "$work/out.txt" "Usage: nomvex" || fail "English help: $(head -3 "$work/out.txt")"
has "$work/out.txt" "143 by closing the console" || fail "English help: no console"
# An English Windows' code page lacks the Japanese words of the help (the
# fields' names): they go out in UTF-8, never as "?".
has "$work/out.txt" "事業者名 and 地方" || fail "English help lost its Japanese: $(grep -a 'appended' "$work/out.txt")"
! grep -q '?' "$work/out.txt" || fail "English help has '?': $(grep -a '?' "$work/out.txt" | head -3)"
for linux in share/nomvex SIGTERM XDG; do
  ! has "$work/out.txt" "$linux" || fail "help: $linux"
done

# With no console (started from Explorer), the help in a box that scrolls,
# the version and errors in a message box; the status is kept.
box() {  # ARGS...: what the box showed, as UTF-8 without CRs
  rm -f "$work/box.txt"
  local status=0
  (cd "$work" && NOMVEX_TEST_BOX="$work/box.txt" ja wine ./win32_helper.exe detached "nomvex.exe $*") ||
    status=$?
  tr -d '\r' <"$work/box.txt" 2>/dev/null
  echo "status $status"
}
shown=$(box --help)
[[ $shown == scrolling$'\n'*'番号表 Nomvex.dat はプログラムと同じフォルダーから読み込みます。'*'status 0' ]] ||
  fail "box --help: $shown"
shown=$(box --version)
[[ $shown == $'message\nnomvex '[0-9.]*$'\nデータ : test 1\n番号表 : '*'status 0' ]] || fail "box --version: $shown"
shown=$(box missing.csv out.csv)
[[ $shown == $'message\nmissing.csv: ファイルをロードできませんでした。'*'status 1' ]] ||
  fail "box error: $shown"
echo "win32_cli: held and read-only in place, redirected output, boxes and Japanese as expected"
