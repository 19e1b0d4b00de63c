#!/usr/bin/env bash
# The Japanese man pages against the English ones they translate: every
# option and every exit status of one page is in the other, so that an
# option added to docs/nomvex.1 fails here until docs/ja/nomvex.1 has it.
# Each page must also format without a warning from groff, as lintian and
# man show it.
#   ja_man_pages.sh ENGLISH JAPANESE [ENGLISH JAPANESE]...
set -uo pipefail
status=0
fail() { echo "ja_man_pages: $*" >&2; status=1; }

options() {  # PAGE: the options it names (--long, -s), one a line
  grep -v '^\.\\"' "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' |
    grep -oE -- '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[^-]*//' | sort -u
}
statuses() {  # PAGE: the exit statuses it lists (.TP, then .B N), one a line
  awk 'prev == ".TP" && /^\.BI? [0-9]/ { print $2 } { prev = $0 }' "$1" | sort -u
}
missing() {  # WHAT FROM TO LIST-FROM LIST-TO
  local m
  m=$(comm -23 <(printf '%s\n' "$4") <(printf '%s\n' "$5") | grep . | tr '\n' ' ')
  [ -z "$m" ] || fail "$3 lacks the $1 that $2 has: $m"
}

if ! command -v man >/dev/null; then
  [ "${CI:-}" = true ] && { echo "ja_man_pages: man is not installed (scripts/deps installs man-db)" >&2; exit 1; }
  echo "ja_man_pages: man is not installed: the pages' formatting is not checked" >&2
fi
while (($# >= 2)); do
  en=$1 ja=$2
  shift 2
  for page in "$en" "$ja"; do [ -r "$page" ] || { fail "$page cannot be read"; continue 2; }; done
  en_options=$(options "$en") ja_options=$(options "$ja")
  missing options "$en" "$ja" "$en_options" "$ja_options"
  missing options "$ja" "$en" "$ja_options" "$en_options"
  en_statuses=$(statuses "$en") ja_statuses=$(statuses "$ja")
  [ -n "$en_statuses" ] || fail "$en lists no exit status"
  missing "exit statuses" "$en" "$ja" "$en_statuses" "$ja_statuses"
  missing "exit statuses" "$ja" "$en" "$ja_statuses" "$en_statuses"
  if command -v man >/dev/null; then
    for page in "$en" "$ja"; do
      # As lintian runs it: any line on standard error is a fault, such
      # as a line of Japanese that groff cannot break.
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "$page does not format cleanly: $warnings"
    done
  fi
done
(($# == 0)) || fail "usage: ja_man_pages.sh ENGLISH JAPANESE [ENGLISH JAPANESE]..."
exit $status
