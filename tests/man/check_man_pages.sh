#!/usr/bin/env bash
# Checks of the manual pages in man/.
#
#   check_man_pages.sh lint PAGE...
#     Each page is clean for mandoc -T lint and groff -ww (whichever of them
#     is installed) and renders with man -l where man-db is there. Exit
#     status 77 (a skip) when neither mandoc nor groff is installed.
#
#   check_man_pages.sh options PAGE PROGRAM [EMULATOR...]
#     The options the page's OPTIONS section names are those the program's
#     --help names, no more and no fewer.
set -uo pipefail
SKIP=77

lint() {
  local checked=0 status=0 page out
  if command -v mandoc >/dev/null; then
    checked=1
    for page in "$@"; do
      out=$(mandoc -T lint -W style "$page" 2>&1)
      if [ -n "$out" ]; then
        echo "mandoc -T lint finds fault with $page:"; echo "$out"; status=1
      fi
    done
  fi
  if command -v groff >/dev/null; then
    checked=1
    for page in "$@"; do
      out=$(groff -ww -z -man "$page" 2>&1)
      if [ -n "$out" ]; then
        echo "groff -ww finds fault with $page:"; echo "$out"; status=1
      fi
    done
  fi
  if [ $checked = 0 ]; then
    echo "skipped: neither mandoc (Debian's mandoc) nor groff is installed to check the manual pages"
    exit $SKIP
  fi
  if command -v man >/dev/null; then
    for page in "$@"; do
      # The page's name, as its NAME section begins.
      local name
      name=$(basename "$page" .1)
      out=$(MANWIDTH=80 man -l "$page" 2>&1)
      if ! grep -q "^ *$name - " <<<"$out"; then
        echo "man -l $page does not render its NAME line ($name - ...):"; echo "$out" | head -20
        status=1
      fi
    done
  fi
  [ $status = 0 ] && echo "$# pages clean"
  return $status
}

# The option names of an option line: its leading words that begin with a
# hyphen ("-d, --device PATH  the ..." gives -d and --device).
option_words() {
  awk '{
    for (i = 1; i <= NF; ++i) {
      w = $i
      sub(/,$/, "", w)
      sub(/=.*/, "", w)
      if (w !~ /^--?[A-Za-z0-9]/) break
      print w
    }
  }'
}

options() {
  local page=$1 program=$2
  shift 2
  local help from_help from_page
  if ! help=$("$@" "$program" --help 2>&1); then
    echo "$program --help failed:"; echo "$help"; return 1
  fi
  # In the help, an option line is one whose first non-blank is a hyphen.
  from_help=$(grep -E '^[[:space:]]+-' <<<"$help" | option_words | sort -u)
  # In the page, the tag line after each .TP of the OPTIONS section, with
  # its font escapes dropped and \- read as a hyphen.
  from_page=$(awk '
    /^\.SH/ { in_options = ($0 ~ /^\.SH +"?OPTIONS"?$/); next }
    in_options && /^\.TP/ { tag = 1; next }
    in_options && tag { print; tag = 0 }
  ' "$page" | sed -E 's/\\f[BIRP]//g; s/\\f\[[A-Z]*\]//g; s/\\-/-/g; s/^\.[A-Z]+ +//; s/"//g' |
    option_words | sort -u)
  if [ -z "$from_help" ]; then
    echo "$program --help names no option:"; echo "$help"; return 1
  fi
  if [ "$from_help" = "$from_page" ]; then
    echo "$(basename "$page") and $(basename "$program") --help name the same options:" $from_help
    return 0
  fi
  echo "$(basename "$page") and $(basename "$program") --help name different options"
  local only
  only=$(comm -23 <(echo "$from_help") <(echo "$from_page"))
  [ -n "$only" ] && echo "  in --help, not in the page:" $only
  only=$(comm -13 <(echo "$from_help") <(echo "$from_page"))
  [ -n "$only" ] && echo "  in the page, not in --help:" $only
  return 1
}

case "${1:-}" in
  lint) shift; lint "$@" ;;
  options) shift; [ $# -ge 2 ] || { echo "usage: $0 options PAGE PROGRAM [EMULATOR...]" >&2; exit 2; }
    options "$@" ;;
  *) echo "usage: $0 lint PAGE... | options PAGE PROGRAM [EMULATOR...]" >&2; exit 2 ;;
esac
