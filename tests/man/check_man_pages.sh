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
#     --help names, no more and no fewer; a program with --version has the
#     version its page's title line gives.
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

# A program with --version ("gsm-console (pigsm) 0.1.0") and its page's
# title line (.TH ... "pigsm 0.1.0") name the same version. help is the
# --help text that options() read.
check_version() {
  local page=$1 program=$2
  shift 2
  grep -qE '^[[:space:]]+(-V, )?--version' <<<"$help" || return 0
  local said titled
  said=$("$@" "$program" --version 2>&1 | awk '{print $NF}')
  titled=$(awk '/^\.TH/ { if (match($0, /"pigsm [^"]*"/)) print substr($0, RSTART + 7, RLENGTH - 8) }' "$page")
  if [ "$said" != "$titled" ]; then
    echo "$(basename "$page") says version '$titled', $(basename "$program") --version '$said'"
    return 1
  fi
  echo "both at version $said"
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
    check_version "$page" "$program" "$@"
    return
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
