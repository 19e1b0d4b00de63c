#!/usr/bin/env bash
# The Japanese texts against docs/glossary.md: none of them holds a form the
# glossary's "Not" column names, once the texts the glossary keeps as they
# stand (the window's own) are taken out.  Looks at the catalogue's
# translations, the desktop entry's and AppStream's Japanese, the Japanese
# literals of the command line's code and the Japanese man pages; fails
# naming each file, line and form.
#   glossary.sh [SOURCE-FOLDER]
set -uo pipefail
cd "${1:-$(dirname "$0")/../..}" || exit 1
export LC_ALL=C  # bytes: a UTF-8 form is found as its bytes
glossary=docs/glossary.md
forms=$(mktemp) kept=$(mktemp)
trap 'rm -f "$forms" "$kept"' EXIT

# The "Not" cells of the tables before the kept texts, one form a line.
awk -F'|' '/^## Texts kept/ { exit }
           /^\| / && $4 !~ /^ *(Not|-+) *$/ {
             n = split($4, f, ","); for (i = 1; i <= n; i++) { gsub(/^ +| +$/, "", f[i]); if (f[i] != "") print f[i] } }' \
  "$glossary" >"$forms"
sed -n '/^## Texts kept/,$p' "$glossary" | LC_ALL=C.UTF-8 grep -o '「[^」]*」' | sed 's/^「//; s/」$//' >"$kept"
[ -s "$forms" ] && [ -s "$kept" ] || { echo "glossary: $glossary has no forms or no kept texts" >&2; exit 1; }

texts() {  # FILE:LINE:TEXT for every Japanese text looked at
  # The catalogue: the translations only.
  awk '/^msgstr/ { on = 1 } /^$/ || /^msgid/ { on = 0 } on { print FILENAME ":" FNR ":" $0 }' po/*.po
  # The package's texts for the desktop (not the search keywords, which may
  # hold any word a user might type).
  grep -Hn -e '^[A-Za-z]*\[ja\]=' data/nomvex.desktop | grep -v ':Keywords\[ja\]='
  grep -Hn 'xml:lang="ja"' data/nomvex.metainfo.xml.in
  # The man pages, comments left out.
  grep -sHn -v '^\.\\"' docs/ja/*.1
  # The command line's literals: what stands in double quotes on a line that
  # is not a comment (the window's code, app/qt and app/win32, is the
  # window's own wording).
  grep -rHn --include='*.cpp' --include='*.h' '"' annotate app/cli app/main.cpp platform |
    grep -v '^[^:]*:[0-9]*: *//' |
    awk -F: '{ p = $1 ":" $2 ":"; s = substr($0, length(p) + 1)
               while (match(s, /"([^"\\]|\\.)*"/)) { print p substr(s, RSTART, RLENGTH); s = substr(s, RSTART + RLENGTH) } }'
}

found=$(texts | awk -v forms="$forms" -v kept="$kept" '
  BEGIN { while ((getline l < forms) > 0) form[++nf] = l
          while ((getline l < kept) > 0) keep[++nk] = l }
  { t = $0
    for (k = 1; k <= nk; k++)
      while ((i = index(t, keep[k])) > 0) t = substr(t, 1, i - 1) " " substr(t, i + length(keep[k]))
    for (f = 1; f <= nf; f++) if (index(t, form[f])) print form[f] " in " $0 }')
if [ -n "$found" ]; then
  echo "glossary: these texts use a form that $glossary rules out:" >&2
  echo "$found" >&2
  exit 1
fi
