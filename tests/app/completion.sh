#!/usr/bin/env bash
# The bash completion: options as the program's help lists them, their
# values, the header's field names after --column, and file names.
#   completion.sh COMPLETION-SCRIPT BUILD-DIR
# No set -e: a completion function runs in the user's shell, where a failing
# command inside it is no error.
source "$1"
PATH=$(cd "$2" && pwd):$PATH
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# A Google-shaped export: a BOM, quoted names with blanks, CR LF.
printf '\xEF\xBB\xBF"Name","Phone 1 - Value",Mobile\r\nA,090-1234-5678,x\r\n' >contacts.csv
printf 'Name;Tel\n' >semi.csv
failed=0
check() {  # EXPECTED WORD...: the words of the line, the last being completed
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _nomvex
  local got
  got=$(printf '%s|' "${COMPREPLY[@]}")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $*: got '$got', expected '$expected'" >&2
    failed=1
  fi
}
check '--all|--all-numbers|' nomvex --al
check '--normalize|' nomvex --no
check 'utf-8|' nomvex --encoding u
check 'tab|' nomvex --delimiter t
check 'Name|Phone\ 1\ -\ Value|Mobile|' nomvex contacts.csv --column ''
check 'Phone\ 1\ -\ Value|' nomvex --header contacts.csv --column P
check 'Tel|' nomvex semi.csv --column T
check '|' nomvex --column ''   # no file named yet: nothing to offer
check 'contacts.csv|' nomvex cont
[ "$failed" = 0 ] && echo "completion: all cases pass"
exit "$failed"
